// Process entry: builds the engine, parses the command line and runs exactly one front end.
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "cli/parser.hpp"
#include "cli/reports.hpp"
#include "engine/fleet_engine.hpp"
#include "hud/server.hpp"
#include "mcp/server.hpp"
#include "support/output.hpp"

namespace {

using kestrix::cli::CliCommand;

// Help and version texts are best effort: like any parser output, a closed stdout is ignored.
void write_stdout_ignoring_errors(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Calls the front end for one parsed command.
struct Dispatch {
  const std::shared_ptr<kestrix::engine::FleetEngine>& engine;

  void operator()(const CliCommand::Status&) const { kestrix::cli::print_status_report(*engine); }
  void operator()(const CliCommand::Run& c) const {
    kestrix::cli::print_status_report(*engine);
    kestrix::cli::print_run_banner(c.port);
    kestrix::hud::start_hud_server(engine, c.port);
  }
  void operator()(const CliCommand::Ui& c) const { kestrix::hud::start_hud_server(engine, c.port); }
  void operator()(const CliCommand::Waf& c) const {
    kestrix::cli::run_waf_command(*engine, c.path, c.query, c.body);
  }
  void operator()(const CliCommand::Cache& c) const {
    kestrix::cli::run_cache_command(*engine, c.domain, c.path);
  }
  void operator()(const CliCommand::Backup& c) const {
    kestrix::cli::run_backup_command(*engine, c.domain, c.bucket);
  }
  void operator()(const CliCommand::Search& c) const {
    kestrix::cli::run_search_command(*engine, c.query);
  }
  void operator()(const CliCommand::Mcp&) const { kestrix::mcp::run_mcp_server(engine); }
};

}  // namespace

int main(int argc, char** argv) {
  kestrix::support::ignore_sigpipe();

  const std::string machine_id = kestrix::engine::read_machine_identifier();
  const std::shared_ptr<kestrix::engine::FleetEngine> engine =
      kestrix::engine::build_fleet_engine(machine_id);

  const kestrix::cli::ParseOutcome outcome = kestrix::cli::parse_command_line(argc, argv);
  if (const auto* exit = std::get_if<kestrix::cli::ParseExit>(&outcome)) {
    if (exit->to_stderr) {
      kestrix::support::write_stderr(exit->text);
    } else {
      write_stdout_ignoring_errors(exit->text);
    }
    return exit->exit_status;
  }

  const kestrix::cli::Cli& cli = std::get<kestrix::cli::Cli>(outcome);
  if (!cli.command) {
    kestrix::cli::print_status_report(*engine);
    return 0;
  }
  std::visit(Dispatch{engine}, cli.command->value);
  return 0;
}
