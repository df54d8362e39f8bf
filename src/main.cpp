// Process entry: builds the engine, parses the command line and runs exactly one front end.
#include <memory>
#include <string>
#include <variant>

#include "app/commands.hpp"
#include "cli/parser.hpp"
#include "engine/fleet_engine.hpp"
#include "support/output.hpp"

int main(int argc, char** argv) {
  kestrix::support::reserve_standard_streams();
  kestrix::support::ignore_sigpipe();

  // The one engine of the process; every front end borrows it until main returns.
  const std::string machine_id = kestrix::engine::read_machine_identifier();
  const std::unique_ptr<kestrix::engine::FleetEngine> engine =
      kestrix::engine::build_fleet_engine(machine_id);

  const kestrix::cli::ParseOutcome outcome =
      kestrix::cli::parse_command_line(kestrix::app::program(), argc, argv);
  if (const auto* exit = std::get_if<kestrix::cli::ParseExit>(&outcome)) {
    if (exit->to_stderr) {
      kestrix::support::write_stderr(exit->text);
    } else {
      // Like any parser output, help and version to a closed stdout are not an error.
      kestrix::support::write_stdout_best_effort(exit->text);
    }
    return exit->exit_status;
  }
  return kestrix::app::run_command(*engine, std::get<kestrix::cli::Cli>(outcome));
}
