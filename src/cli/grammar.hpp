// The shape of a command-line grammar as data: program name, version, description, and the
// subcommands in help order. A subcommand's row is everything about it: its description, its
// options with their defaults, the prose the manual page and completions show, which CliCommand
// alternative it builds and the handler that runs it. The parser, the help and error texts and the
// documentation generators read only such a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/command.hpp"

namespace kestrix::engine {
class FleetEngine;
}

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
  std::string_view meaning;  // what the value is, for the manual and zsh ("TCP port to ...")
};

class OptionValues;

struct SubcommandSpec {
  std::string_view name;
  std::string_view about;               // the line in the help listing, first line of its own help
  std::span<const OptionSpec> options;  // in help order
  std::string_view details;             // the manual's paragraph on what the command does
  std::size_t alternative;              // the CliCommand alternative `build` makes and `run` takes
  CliCommand (*build)(const OptionValues& values);
  int (*run)(engine::FleetEngine& engine, const CliCommand& command);  // returns the exit status
};

struct ProgramSpec {
  std::string_view name;  // shown by --version
  std::string_view version;
  std::string_view about;                       // first line of the top-level help
  std::span<const SubcommandSpec> subcommands;  // in help order; `help` is added by the parser
};

/// The built-in `help` subcommand's description, also used for its own help text.
inline constexpr std::string_view kHelpSubcommandAbout =
    "Print this message or the help of the given subcommand(s)";

/// The subcommand of `program` called `name` (exact, case-sensitive), or nullptr.
const SubcommandSpec* find_subcommand(const ProgramSpec& program, std::string_view name);

/// "--<long> <VALUE>", as errors, usage lines and the manual show an option.
std::string option_display(const OptionSpec& option);

/// The usage of a subcommand after the program name, as its help shows it: the name, then
/// "[OPTIONS]" when it has optional options, then each required option ("search --query <QUERY>").
std::string subcommand_usage(const SubcommandSpec& sub);

// ---- Port numbers -------------------------------------------------------------------------------

enum class PortError { kNone, kEmpty, kInvalidDigit, kTooLarge, kTooSmall, kOutOfRange };

/// A port text read as a signed 64-bit decimal with an optional sign, then range-checked, so a
/// failure says whether the text is no number at all, too large or too small for any integer, or
/// a number outside 0..=65535. `number` holds the value unless the text was no number.
struct PortReading {
  PortError error = PortError::kNone;
  std::int64_t number = 0;
};

constexpr PortReading read_port(std::string_view text) {
  if (text.empty()) return {PortError::kEmpty, 0};
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    if (text.size() == 1) return {PortError::kInvalidDigit, 0};
    negative = text[0] == '-';
    i = 1;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t number = 0;
  // The first character that fails decides: a non-digit, or the digit that overflows.
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return {PortError::kInvalidDigit, 0};
    const int digit = text[i] - '0';
    if (negative) {
      if (number < (kMin + digit) / 10) return {PortError::kTooSmall, 0};
      number = number * 10 - digit;
    } else {
      if (number > (kMax - digit) / 10) return {PortError::kTooLarge, 0};
      number = number * 10 + digit;
    }
  }
  if (number < 0 || number > 65535) return {PortError::kOutOfRange, number};
  return {PortError::kNone, number};
}

/// Why `reading` is no port: "invalid digit found in string", "70000 is not in 0..=65535", ...
/// REQUIRES: reading.error != PortError::kNone.
std::string port_error_text(const PortReading& reading);

// ---- Parsed values and table rows ---------------------------------------------------------------

/// The values of one parsed subcommand, for its row's `build`: per option what was given, else
/// its default. Options are named by their long name; naming one the row does not have is a
/// fault in the table and throws std::logic_error.
class OptionValues {
 public:
  /// `texts[i]` belongs to `sub.options[i]`.
  OptionValues(const SubcommandSpec& sub, std::vector<std::optional<std::string>> texts);

  /// The text of a text option that has a value or a default.
  std::string text(std::string_view long_name) const;
  /// The text of a text option, absent when it was not given and has no default.
  std::optional<std::string> optional_text(std::string_view long_name) const;
  /// The value of a port option (given values were checked by the parser, defaults by
  /// grammar_is_sound).
  std::uint16_t port(std::string_view long_name) const;

 private:
  const std::optional<std::string>& find(std::string_view long_name) const;

  const SubcommandSpec& sub_;
  std::vector<std::optional<std::string>> texts_;
};

/// The row of a subcommand whose parsed form is the CliCommand alternative `Build` returns;
/// `Run` runs that alternative and returns the process exit status. Both are plain functions:
///   CliCommand::Waf build(const OptionValues&);  int run(engine::FleetEngine&, const
///   CliCommand::Waf&);
template <auto Build, auto Run>
constexpr SubcommandSpec subcommand_row(std::string_view name, std::string_view about,
                                        std::span<const OptionSpec> options,
                                        std::string_view details) {
  using Command = decltype(Build(std::declval<const OptionValues&>()));
  static_assert(kCommandIndex<Command> < kCommandCount,
                "Build must return a CliCommand alternative");
  static_assert(
      std::is_same_v<
          decltype(Run(std::declval<engine::FleetEngine&>(), std::declval<const Command&>())), int>,
      "Run must take the alternative Build returns and give an exit status");
  return {name,
          about,
          options,
          details,
          kCommandIndex<Command>,
          [](const OptionValues& values) { return CliCommand{Build(values)}; },
          [](engine::FleetEngine& engine, const CliCommand& command) {
            return Run(engine, std::get<Command>(command.value));
          }};
}

/// Whether a program's table is one the parser and the dispatcher can rely on: exactly one row
/// per CliCommand alternative, in the alternatives' order (so a parsed command's index is its
/// row); option names unique within a row; a required option without a default; every port
/// default a valid port. Meant for a static_assert beside the table.
constexpr bool grammar_is_sound(const ProgramSpec& program) {
  if (program.subcommands.size() != kCommandCount) return false;
  for (std::size_t i = 0; i < program.subcommands.size(); ++i) {
    const SubcommandSpec& sub = program.subcommands[i];
    if (sub.alternative != i) return false;
    for (std::size_t j = 0; j < sub.options.size(); ++j) {
      const OptionSpec& option = sub.options[j];
      if (option.required && option.default_value) return false;
      if (option.kind == ValueKind::kPort && option.default_value &&
          read_port(*option.default_value).error != PortError::kNone) {
        return false;
      }
      for (std::size_t k = 0; k < j; ++k) {
        if (sub.options[k].short_name == option.short_name ||
            sub.options[k].long_name == option.long_name) {
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace kestrix::cli
