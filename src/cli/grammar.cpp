/*
 * Implements the grammar helpers: a subcommand lookup by name, the option and usage texts that
 * help and the manual show, the messages for a failed port reading, and OptionValues, which pairs
 * each option of a row with the text at the same index of its vector. Every OptionValues accessor
 * goes through find, so naming an option the row lacks throws std::logic_error.
 */
#include "cli/grammar.hpp"

#include <algorithm>
#include <stdexcept>

namespace kestrix::cli {

// Linear scan in table order; the first exact match wins.
const SubcommandSpec* find_subcommand(const ProgramSpec& program, std::string_view name) {
  for (const SubcommandSpec& sub : program.subcommands) {
    if (sub.name == name) return &sub;
  }
  return nullptr;
}

std::string option_display(const OptionSpec& option) {
  std::string s = "--";
  s += option.long_name;
  s += " <";
  s += option.value_name;
  s += '>';
  return s;
}

std::string subcommand_usage(const SubcommandSpec& sub) {
  std::string usage(sub.name);
  // "[OPTIONS]" comes once, before the required options, when any option is optional; e.g. a
  // required query and an optional limit give "search [OPTIONS] --query <QUERY>".
  if (std::any_of(sub.options.begin(), sub.options.end(),
                  [](const OptionSpec& o) { return !o.required; })) {
    usage += " [OPTIONS]";
  }
  for (const OptionSpec& option : sub.options) {
    if (option.required) usage += " " + option_display(option);
  }
  return usage;
}

std::string port_error_text(const PortReading& reading) {
  switch (reading.error) {
    case PortError::kEmpty:
      return "cannot parse integer from empty string";
    case PortError::kInvalidDigit:
      return "invalid digit found in string";
    case PortError::kTooLarge:
      return "number too large to fit in target type";
    case PortError::kTooSmall:
      return "number too small to fit in target type";
    case PortError::kOutOfRange:
      // Only kOutOfRange carries the parsed number, e.g. 70000 gives "70000 is not in 0..=65535".
      return std::to_string(reading.number) + " is not in 0..=65535";
    case PortError::kNone:
      break;
  }
  // kNone, or any value outside the enum, yields an empty text.
  return "";
}

OptionValues::OptionValues(const SubcommandSpec& sub, std::vector<std::optional<std::string>> texts)
    : sub_(sub), texts_(std::move(texts)) {}

const std::optional<std::string>& OptionValues::find(std::string_view long_name) const {
  // Bounded by both sizes, so if texts is shorter than the option list, the trailing options are
  // not found and throw like unknown names.
  for (std::size_t i = 0; i < sub_.options.size() && i < texts_.size(); ++i) {
    if (sub_.options[i].long_name == long_name) return texts_[i];
  }
  throw std::logic_error("the " + std::string(sub_.name) + " command has no option --" +
                         std::string(long_name));
}

std::string OptionValues::text(std::string_view long_name) const {
  const std::optional<std::string>& value = find(long_name);
  if (!value) {
    throw std::logic_error("option --" + std::string(long_name) + " has neither value nor default");
  }
  return *value;
}

std::optional<std::string> OptionValues::optional_text(std::string_view long_name) const {
  return find(long_name);
}

std::uint16_t OptionValues::port(std::string_view long_name) const {
  const PortReading reading = read_port(text(long_name));
  if (reading.error != PortError::kNone) {
    throw std::logic_error("option --" + std::string(long_name) + " holds no port");
  }
  // The cast cannot truncate: only a kNone reading, already checked to be in 0..=65535, reaches
  // it.
  return static_cast<std::uint16_t>(reading.number);
}

}  // namespace kestrix::cli
