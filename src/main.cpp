// Process entry: builds the engine, parses the command line and runs exactly one front end.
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

// Calls the front end for one parsed command and returns the process exit status.
struct Dispatch {
  kestrix::engine::FleetEngine& engine;

  int operator()(const CliCommand::Status&) const {
    kestrix::cli::print_status_report(engine);
    return 0;
  }
  int operator()(const CliCommand::Run& c) const {
    kestrix::cli::print_status_report(engine);
    kestrix::cli::print_run_banner(c.port);
    return kestrix::hud::start_hud_server(engine, c.port);
  }
  int operator()(const CliCommand::Ui& c) const {
    return kestrix::hud::start_hud_server(engine, c.port);
  }
  int operator()(const CliCommand::Waf& c) const {
    kestrix::cli::run_waf_command(engine, c.path, c.query, c.body);
    return 0;
  }
  int operator()(const CliCommand::Cache& c) const {
    kestrix::cli::run_cache_command(engine, c.domain, c.path);
    return 0;
  }
  int operator()(const CliCommand::Backup& c) const {
    kestrix::cli::run_backup_command(engine, c.domain, c.bucket);
    return 0;
  }
  int operator()(const CliCommand::Search& c) const {
    kestrix::cli::run_search_command(engine, c.query);
    return 0;
  }
  int operator()(const CliCommand::Mcp&) const {
    kestrix::mcp::run_mcp_server(engine);
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  kestrix::support::reserve_standard_streams();
  kestrix::support::ignore_sigpipe();

  // The one engine of the process; every front end borrows it until main returns.
  const std::string machine_id = kestrix::engine::read_machine_identifier();
  const std::unique_ptr<kestrix::engine::FleetEngine> engine =
      kestrix::engine::build_fleet_engine(machine_id);

  const kestrix::cli::ParseOutcome outcome = kestrix::cli::parse_command_line(argc, argv);
  if (const auto* exit = std::get_if<kestrix::cli::ParseExit>(&outcome)) {
    if (exit->to_stderr) {
      kestrix::support::write_stderr(exit->text);
    } else {
      // Like any parser output, help and version to a closed stdout are not an error.
      kestrix::support::write_stdout_best_effort(exit->text);
    }
    return exit->exit_status;
  }

  const kestrix::cli::Cli& cli = std::get<kestrix::cli::Cli>(outcome);
  if (!cli.command) {
    kestrix::cli::print_status_report(*engine);
    return 0;
  }
  return std::visit(Dispatch{*engine}, cli.command->value);
}
