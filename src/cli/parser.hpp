// Command-line parsing: turns the process arguments into a Cli, or into the text that ends the
// process (help, version or a usage error) together with its stream and exit status.
//
// Help texts use the "Usage:" / "Commands:" / "Options:" layout. A usage error is an "error: ..."
// line, a "tip:" line when Jaro similarity finds a close name, the usage line of the command
// concerned and a pointer to --help, on standard error with exit status 2.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command.hpp"
#include "cli/grammar.hpp"

namespace kestrix::cli {

/// A parse that ends the process: help or version (stdout, status 0) or a usage error (stderr,
/// status 2). `text` is complete, including its final line feed.
struct ParseExit {
  std::string text;
  bool to_stderr = false;
  int exit_status = 0;
  friend bool operator==(const ParseExit&, const ParseExit&) = default;
};

using ParseOutcome = std::variant<Cli, ParseExit>;

/// Parses `args` by the grammar `program` (the first element is the executable path; elements are
/// raw bytes and need not be valid UTF-8). Never fails: every input yields a Cli or a ParseExit.
ParseOutcome parse_command_line(const ProgramSpec& program, std::span<const std::string_view> args);

/// Same, from main's arguments.
ParseOutcome parse_command_line(const ProgramSpec& program, int argc, const char* const* argv);

/// The name shown in usage lines for a given first argument: its last path component, or
/// nothing when it has none (empty, "/", "..") or is not valid UTF-8.
std::optional<std::string> usage_bin_name(std::string_view argv0);

/// Jaro similarity of two UTF-8 texts, compared by code point (0 for no match, 1 for equal).
double jaro_similarity(std::string_view a, std::string_view b);

/// Candidates whose similarity to `typed` exceeds 0.7, least similar first (ties keep their
/// order), so the best suggestion is the last element.
std::vector<std::string> similar_names(std::string_view typed,
                                       std::span<const std::string_view> candidates);

}  // namespace kestrix::cli
