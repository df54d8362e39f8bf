// The command-line grammar as data: program name, version, description, the subcommands in help
// order and each one's options. The parser and the help renderer read only this table.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace kestrix::cli {

enum class ValueKind {
  kText,  // taken verbatim; must be valid UTF-8
  kPort,  // decimal integer in 0..=65535
};

/// One option of a subcommand: `-<short_name>` / `--<long_name>`, always taking exactly one value.
struct OptionSpec {
  char short_name;
  std::string_view long_name;
  std::string_view value_name;
  ValueKind kind;
  std::optional<std::string_view> default_value;  // absent: no default (shown nowhere)
  bool required;
};

struct SubcommandSpec {
  std::string_view name;
  std::string_view about;
  std::span<const OptionSpec> options;
};

struct ProgramSpec {
  std::string_view name;  // shown by --version
  std::string_view version;
  std::string_view about;                       // first line of the top-level help
  std::span<const SubcommandSpec> subcommands;  // in help order; `help` is added by the parser
};

/// The one grammar of this executable.
const ProgramSpec& program_grammar();

/// The subcommand called `name` (exact, case-sensitive), or nullptr.
const SubcommandSpec* find_subcommand(std::string_view name);

/// The built-in `help` subcommand's description, also used for its own help text.
inline constexpr std::string_view kHelpSubcommandAbout =
    "Print this message or the help of the given subcommand(s)";

}  // namespace kestrix::cli
