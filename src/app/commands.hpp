// The command table of the orvane-kestrix executable: every subcommand with its description, its
// options and defaults, its manual texts and the front end that runs it. The parser reads it, the
// dispatcher runs its handlers, and docgen renders the manual page and completions from it.
//
// This layer sits above the front ends (cli reports, the HUD server, the tool server), which know
// nothing of each other or of this table.
#pragma once

#include "cli/command.hpp"
#include "cli/grammar.hpp"
#include "engine/fleet_engine.hpp"

namespace kestrix::app {

/// The grammar of this executable.
const cli::ProgramSpec& program();

/// Runs the front end of a parsed command line (no subcommand means `status`) with the engine it
/// lends, and returns the process exit status.
int run_command(engine::FleetEngine& engine, const cli::Cli& cli);

}  // namespace kestrix::app
