// Documentation generated from the command-line grammar: the manual page and the bash and zsh
// completion scripts. The build runs these through the docgen tool, so the installed manual and
// completions always describe the same subcommands and options that the parser accepts.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/grammar.hpp"

namespace kestrix::cli {

/// One worked example of the manual: the arguments after the program name and what they do.
struct ManExample {
  std::string_view arguments;  // as typed in a POSIX shell
  std::string_view explanation;
};

/// The manual's EXAMPLES section, in order.
std::span<const ManExample> man_examples();

/// The manual page in roff (man macros): NAME, SYNOPSIS, DESCRIPTION, COMMANDS, OPTIONS,
/// EXIT STATUS, ENVIRONMENT, FILES, EXAMPLES.
std::string render_man_page(const ProgramSpec& program);

/// A bash completion script defining `_<program>` (non-identifier bytes as "_") and registering
/// it with `complete -F` for the program name. It needs nothing but bash itself.
///
/// Completion rules: before the subcommand, subcommand names (and `--help`/`--version` for a word
/// starting with "-"); after `help`, the subcommand names once; after a subcommand, a word starting
/// with "-" completes to that subcommand's own long options not yet on the line, or to `--help`
/// when none of them fits; the word after a value-taking option completes to its default, if any.
std::string render_bash_completion(const ProgramSpec& program);

/// A zsh completion script (`#compdef <program>`) for a vendor-completions directory, built on
/// `_arguments`: subcommands with their descriptions, each subcommand's options with value names
/// and defaults, and each option offered at most once.
std::string render_zsh_completion(const ProgramSpec& program);

/// The text roff prints literally for `text`: backslashes doubled as `\e`, and a leading "." or
/// "'" guarded with `\&` at the start of every line.
std::string roff_escape(std::string_view text);

}  // namespace kestrix::cli
