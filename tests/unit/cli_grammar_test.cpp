/*
 * Tests the CLI grammar's building blocks against the real table from app::program(). They cover
 * read_port's parsed numbers and error kinds, and grammar_is_sound refusing copies of the table
 * spoiled in one way each. They also cover OptionValues lookups by option name and the usage line
 * built for a subcommand.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "cli/grammar.hpp"

namespace kestrix::cli {
namespace {

struct PortCase {
  std::string_view text;
  PortError error;
  std::int64_t number;
};

TEST(CliGrammarTest, ReadPort) {
  // A sign and leading zeros are accepted. A number that fits in int64 but not in 0..65535 is
  // kOutOfRange and keeps its value. Numbers beyond int64 are kTooLarge or kTooSmall depending on
  // sign.
  const std::vector<PortCase> cases = {
      {"0", PortError::kNone, 0},
      {"8080", PortError::kNone, 8080},
      {"65535", PortError::kNone, 65535},
      {"+80", PortError::kNone, 80},
      {"-0", PortError::kNone, 0},
      {"007", PortError::kNone, 7},
      {"65536", PortError::kOutOfRange, 65536},
      {"-1", PortError::kOutOfRange, -1},
      {"9223372036854775807", PortError::kOutOfRange, 9223372036854775807},
      {"-9223372036854775808", PortError::kOutOfRange, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", PortError::kTooLarge, 0},
      {"-9223372036854775809", PortError::kTooSmall, 0},
      // The first character that fails decides.
      {"99999999999999999999x", PortError::kTooLarge, 0},
      {"8o80", PortError::kInvalidDigit, 0},
      {"", PortError::kEmpty, 0},
      {"+", PortError::kInvalidDigit, 0},
      {"-", PortError::kInvalidDigit, 0},
      {" 80", PortError::kInvalidDigit, 0},
      {"80 ", PortError::kInvalidDigit, 0},
      {"\xd9\xa1", PortError::kInvalidDigit, 0},  // ARABIC-INDIC DIGIT ONE is no digit here
  };
  for (const PortCase& c : cases) {
    const PortReading reading = read_port(c.text);
    EXPECT_EQ(reading.error, c.error) << c.text;
    // The number is compared only for these two kinds; for the others no value is expected.
    if (c.error == PortError::kNone || c.error == PortError::kOutOfRange) {
      EXPECT_EQ(reading.number, c.number) << c.text;
    }
  }
  // An out-of-range port is reported with its value and the allowed inclusive range.
  EXPECT_EQ(port_error_text(read_port("70000")), "70000 is not in 0..=65535");
  EXPECT_EQ(port_error_text(read_port("x")), "invalid digit found in string");
}

using Rows = std::vector<SubcommandSpec>;

// Broken copies of the real table, each of which grammar_is_sound must refuse.
struct TableFault {
  std::string_view what;
  // Changes a copy of the rows so that exactly one rule of a sound table is broken.
  void (*spoil)(Rows& rows);
};

// A port default containing a non-digit, which read_port cannot accept.
constexpr std::array<OptionSpec, 1> kBadPortDefault = {{
    {'p', "port", "PORT", ValueKind::kPort, "80x", false, "port"},
}};
constexpr std::array<OptionSpec, 1> kRequiredWithDefault = {{
    {'q', "query", "QUERY", ValueKind::kText, "x", true, "query"},
}};
constexpr std::array<OptionSpec, 2> kSameShortName = {{
    {'p', "path", "PATH", ValueKind::kText, "/", false, "path"},
    {'p', "port", "PORT", ValueKind::kPort, "1", false, "port"},
}};
constexpr std::array<OptionSpec, 2> kSameLongName = {{
    {'p', "path", "PATH", ValueKind::kText, "/", false, "path"},
    {'q', "path", "PATH", ValueKind::kText, "/", false, "path"},
}};

TEST(CliGrammarTest, SoundnessCheckRefusesBrokenTables) {
  const ProgramSpec& real = app::program();
  // A mutable copy; each fault below starts again from these rows.
  const std::vector<SubcommandSpec> rows(real.subcommands.begin(), real.subcommands.end());
  EXPECT_TRUE(grammar_is_sound(real));

  const std::vector<TableFault> faults = {
      {"a command without a row", [](Rows& r) { r.pop_back(); }},
      {"a command with two rows", [](Rows& r) { r.push_back(r.front()); }},
      {"rows out of order", [](Rows& r) { std::swap(r[1], r[6]); }},
      {"a port default that is no port", [](Rows& r) { r[1].options = kBadPortDefault; }},
      {"a required option with a default", [](Rows& r) { r[5].options = kRequiredWithDefault; }},
      {"two options with one short name", [](Rows& r) { r[2].options = kSameShortName; }},
      {"two options with one long name", [](Rows& r) { r[2].options = kSameLongName; }},
  };
  for (const TableFault& fault : faults) {
    std::vector<SubcommandSpec> spoilt = rows;
    fault.spoil(spoilt);
    // Name, version and about stay as in the real program; only the rows differ.
    const ProgramSpec program{real.name, real.version, real.about, spoilt};
    EXPECT_FALSE(grammar_is_sound(program)) << fault.what;
  }
}

TEST(CliGrammarTest, OptionValuesGiveTheirTextsAndRefuseUnknownNames) {
  const SubcommandSpec& cache = *find_subcommand(app::program(), "cache");
  // Values follow the order of the cache subcommand's options: domain, then path.
  const OptionValues given(cache, {std::string("d.example"), std::string("")});
  EXPECT_EQ(given.text("domain"), "d.example");
  // A path given as the empty string is present, unlike the absent one below.
  EXPECT_EQ(given.optional_text("path"), std::optional<std::string>(""));
  const OptionValues absent(cache, {std::string("d.example"), std::nullopt});
  EXPECT_EQ(absent.optional_text("path"), std::nullopt);
  // text() throws both for an option that has no value and for a name the subcommand lacks.
  EXPECT_THROW((void)absent.text("path"), std::logic_error);
  EXPECT_THROW((void)absent.text("bucket"), std::logic_error);

  const SubcommandSpec& run = *find_subcommand(app::program(), "run");
  EXPECT_EQ(OptionValues(run, {std::string("9090")}).port("port"), 9090);
  // A value that is no port makes port() throw rather than return a number.
  EXPECT_THROW((void)OptionValues(run, {std::string("x")}).port("port"), std::logic_error);
}

TEST(CliGrammarTest, UsageLinesAsTheHelpShowsThem) {
  // A subcommand with no options shows only its name, a required option is spelled out, and
  // optional ones are shown as "[OPTIONS]".
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"status", "status"},
      {"run", "run [OPTIONS]"},
      {"cache", "cache [OPTIONS]"},
      {"search", "search --query <QUERY>"},
      {"mcp", "mcp"},
  };
  for (const auto& [name, usage] : cases) {
    EXPECT_EQ(subcommand_usage(*find_subcommand(app::program(), name)), usage) << name;
  }
  // The lookup is case-sensitive, and "help" is not a row of the table.
  EXPECT_EQ(find_subcommand(app::program(), "STATUS"), nullptr);
  EXPECT_EQ(find_subcommand(app::program(), "help"), nullptr);
}

}  // namespace
}  // namespace kestrix::cli
