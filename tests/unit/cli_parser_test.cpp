#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/parser.hpp"

namespace kestrix::cli {
namespace {

ParseOutcome parse(const std::vector<std::string_view>& words) {
  std::vector<std::string_view> args = {"/usr/local/bin/orvane-kestrix"};
  args.insert(args.end(), words.begin(), words.end());
  return parse_command_line(std::span<const std::string_view>(args));
}

// The parsed command, or a printable description of the exit that happened instead.
CliCommand command_of(const std::vector<std::string_view>& words) {
  const ParseOutcome outcome = parse(words);
  if (const auto* exit = std::get_if<ParseExit>(&outcome)) {
    ADD_FAILURE() << "parse ended the process: " << exit->text;
    return {};
  }
  const Cli& cli = std::get<Cli>(outcome);
  if (!cli.command) {
    ADD_FAILURE() << "no subcommand parsed";
    return {};
  }
  return *cli.command;
}

ParseExit exit_of(const std::vector<std::string_view>& words) {
  const ParseOutcome outcome = parse(words);
  if (const auto* exit = std::get_if<ParseExit>(&outcome)) return *exit;
  ADD_FAILURE() << "parse succeeded";
  return {};
}

TEST(CliParserTest, NoArgumentsMeansNoSubcommand) {
  EXPECT_EQ(std::get<Cli>(parse({})), Cli{});
  // A lone "--" ends option parsing and names nothing.
  EXPECT_EQ(std::get<Cli>(parse({"--"})), Cli{});
}

struct ParsedCase {
  std::vector<std::string_view> args;
  CliCommand expected;
};

TEST(CliParserTest, DefaultsAndEveryValueForm) {
  const std::vector<ParsedCase> cases = {
      {{"status"}, {CliCommand::Status{}}},
      {{"mcp"}, {CliCommand::Mcp{}}},
      {{"run"}, {CliCommand::Run{8080}}},
      {{"ui"}, {CliCommand::Ui{8080}}},
      {{"run", "--port", "9000"}, {CliCommand::Run{9000}}},
      {{"run", "--port=9001"}, {CliCommand::Run{9001}}},
      {{"run", "-p", "9002"}, {CliCommand::Run{9002}}},
      {{"run", "-p=9003"}, {CliCommand::Run{9003}}},
      {{"ui", "-p9004"}, {CliCommand::Ui{9004}}},
      {{"ui", "--port", "0"}, {CliCommand::Ui{0}}},
      {{"ui", "--port", "65535"}, {CliCommand::Ui{65535}}},
      {{"ui", "--port=+80"}, {CliCommand::Ui{80}}},
      {{"run", "--port", "5", "--"}, {CliCommand::Run{5}}},
      {{"waf"}, {CliCommand::Waf{"/", "", ""}}},
      {{"waf", "-q", "id=1", "--body=x y", "-p/a"}, {CliCommand::Waf{"/a", "id=1", "x y"}}},
      {{"waf", "--query=-1", "-b-x"}, {CliCommand::Waf{"/", "-1", "-x"}}},
      {{"waf", "--path", "-"}, {CliCommand::Waf{"-", "", ""}}},
      {{"cache"}, {CliCommand::Cache{"store.example.com", std::nullopt}}},
      {{"cache", "-d", "example"}, {CliCommand::Cache{"example", std::nullopt}}},
      {{"cache", "--path", ""}, {CliCommand::Cache{"store.example.com", ""}}},
      {{"cache", "--path=/x", "--domain", "D.example"}, {CliCommand::Cache{"D.example", "/x"}}},
      {{"backup"}, {CliCommand::Backup{"store.example.com", "telmira-vault"}}},
      {{"backup", "-b", "b1", "-d=site"}, {CliCommand::Backup{"site", "b1"}}},
      {{"search", "--query", ""}, {CliCommand::Search{""}}},
      {{"search", "-q", "  Mixed Case  "}, {CliCommand::Search{"  Mixed Case  "}}},
      {{"search", "-q="}, {CliCommand::Search{""}}},
  };
  for (const ParsedCase& c : cases) {
    std::string shown;
    for (std::string_view a : c.args) shown += std::string(a) + " ";
    EXPECT_EQ(command_of(c.args), c.expected) << shown;
  }
}

struct ExitCase {
  std::vector<std::string_view> args;
  std::string text;
  bool to_stderr;
  int status;
};

TEST(CliParserTest, HelpVersionAndErrorTexts) {
  const std::string more = "\n\nFor more information, try '--help'.\n";
  const std::vector<ExitCase> cases = {
      {{"-V"}, "orvane-kestrix 1.0.0\n", false, 0},
      {{"--version"}, "orvane-kestrix 1.0.0\n", false, 0},
      {{"-Vh"}, "orvane-kestrix 1.0.0\n", false, 0},
      {{"status", "--help"},
       "Show live status of all 8 orvane fleet services\n\nUsage: orvane-kestrix status\n\n"
       "Options:\n  -h, --help  Print help\n",
       false,
       0},
      {{"help", "run"},
       "Start the 8-in-1 server daemon with Zero-Electron Web HUD & WordPress API\n\n"
       "Usage: orvane-kestrix run [OPTIONS]\n\nOptions:\n  -p, --port <PORT>  [default: 8080]\n"
       "  -h, --help         Print help\n",
       false,
       0},
      {{"search", "-h"},
       "Search product catalog with sub-millisecond typo tolerance\n\n"
       "Usage: orvane-kestrix search --query <QUERY>\n\nOptions:\n  -q, --query <QUERY>  \n"
       "  -h, --help           Print help\n",
       false,
       0},
      {{"help", "help"},
       "Print this message or the help of the given subcommand(s)\n\n"
       "Usage: orvane-kestrix help [COMMAND]...\n\nArguments:\n"
       "  [COMMAND]...  Print help for the subcommand(s)\n",
       false,
       0},
      {{"STATUS"},
       "error: unrecognized subcommand 'STATUS'\n\nUsage: orvane-kestrix [COMMAND]" + more,
       true,
       2},
      {{"serch"},
       "error: unrecognized subcommand 'serch'\n\n  tip: a similar subcommand exists: 'search'\n\n"
       "Usage: orvane-kestrix [COMMAND]" +
           more,
       true,
       2},
      {{"--", "status"},
       "error: unexpected argument 'status' found\n\n  tip: subcommand 'status' exists; to use "
       "it, remove the '--' before it\n\nUsage: orvane-kestrix [COMMAND]" +
           more,
       true,
       2},
      {{"--verison"},
       "error: unexpected argument '--verison' found\n\n  tip: a similar argument exists: "
       "'--version'\n\nUsage: orvane-kestrix --version" +
           more,
       true,
       2},
      {{"--version=2"},
       "error: unexpected value '2' for '--version' found; no more were expected\n\n"
       "Usage: orvane-kestrix --version" +
           more,
       true,
       2},
      {{"-x"},
       "error: unexpected argument '-x' found\n\nUsage: orvane-kestrix [COMMAND]" + more,
       true,
       2},
      {{"status", "--port", "1"},
       "error: unexpected argument '--port' found\n\nUsage: orvane-kestrix status" + more,
       true,
       2},
      {{"status", "-V"},
       "error: unexpected argument '-V' found\n\nUsage: orvane-kestrix status" + more,
       true,
       2},
      {{"run", "--port"},
       "error: a value is required for '--port <PORT>' but none was supplied" + more,
       true,
       2},
      {{"run", "--port", "-1"},
       "error: unexpected argument '-1' found\n\nUsage: orvane-kestrix run [OPTIONS]" + more,
       true,
       2},
      {{"run", "--port=-1"},
       "error: invalid value '-1' for '--port <PORT>': -1 is not in 0..=65535" + more,
       true,
       2},
      {{"ui", "-p", "65536"},
       "error: invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535" + more,
       true,
       2},
      {{"ui", "-p", "80x"},
       "error: invalid value '80x' for '--port <PORT>': invalid digit found in string" + more,
       true,
       2},
      {{"ui", "-p="},
       "error: invalid value '' for '--port <PORT>': cannot parse integer from empty string" + more,
       true,
       2},
      {{"ui", "-p", "99999999999999999999"},
       "error: invalid value '99999999999999999999' for '--port <PORT>': number too large to fit "
       "in target type" +
           more,
       true,
       2},
      {{"ui", "-p", "-99999999999999999999x"},
       "error: unexpected argument '-9' found\n\n"
       "Usage: orvane-kestrix ui [OPTIONS]" +
           more,
       true,
       2},
      {{"ui", "-p=-99999999999999999999"},
       "error: invalid value '-99999999999999999999' for '--port <PORT>': number too small to "
       "fit in target type" +
           more,
       true,
       2},
      {{"search", "-q", "x", "-q", "y"},
       "error: the argument '--query <QUERY>' cannot be used multiple times\n\n"
       "Usage: orvane-kestrix search --query <QUERY>" +
           more,
       true,
       2},
      {{"search"},
       "error: the following required arguments were not provided:\n  --query <QUERY>\n\n"
       "Usage: orvane-kestrix search --query <QUERY>" +
           more,
       true,
       2},
      {{"waf", "--path", "/a", "--qurey", "x"},
       "error: unexpected argument '--qurey' found\n\n  tip: a similar argument exists: "
       "'--query'\n\nUsage: orvane-kestrix waf --path <PATH> --query <QUERY>" +
           more,
       true,
       2},
      {{"help", "nope"},
       "error: unrecognized subcommand 'nope'\n\nUsage: orvane-kestrix [COMMAND]" + more,
       true,
       2},
      {{"help", "cache", "x"},
       "error: unrecognized subcommand 'x'\n\nUsage: orvane-kestrix cache [OPTIONS]" + more,
       true,
       2},
      {{"cache", "extra"},
       "error: unexpected argument 'extra' found\n\nUsage: orvane-kestrix cache [OPTIONS]" + more,
       true,
       2},
      // A waiting option is resolved before help is shown.
      {{"run", "--port", "-h"},
       "error: a value is required for '--port <PORT>' but none was supplied" + more,
       true,
       2},
  };
  for (const ExitCase& c : cases) {
    std::string shown;
    for (std::string_view a : c.args) shown += std::string(a) + " ";
    EXPECT_EQ(exit_of(c.args), (ParseExit{c.text, c.to_stderr, c.status})) << shown;
  }
}

TEST(CliParserTest, InvalidUtf8) {
  const std::string more = "\n\nFor more information, try '--help'.\n";
  EXPECT_EQ(exit_of({"search", "-q", "\xff"}).text,
            "error: invalid UTF-8 was detected in one or more arguments\n\n"
            "Usage: orvane-kestrix search --query <QUERY>" +
                more);
  EXPECT_EQ(exit_of({"waf", "--body=a\xc3"}).text,
            "error: invalid UTF-8 was detected in one or more arguments\n\n"
            "Usage: orvane-kestrix waf [OPTIONS]" +
                more);
  // Where the bytes were expected to name something, they are shown with U+FFFD.
  EXPECT_EQ(
      exit_of({"st\xff"}).text,
      "error: unrecognized subcommand 'st\xef\xbf\xbd'\n\nUsage: orvane-kestrix [COMMAND]" + more);
}

TEST(CliParserTest, UsageNameIsLastPathComponent) {
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"/usr/bin/orvane-kestrix", "orvane-kestrix"},
      {"./kx", "kx"},
      {"kx", "kx"},
      {"dir/kx/", "kx"},
      {"dir/kx/.", "kx"},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"a/..", std::nullopt},
      {"/bin/k\xff", std::nullopt},
  };
  for (const auto& [argv0, expected] : cases) EXPECT_EQ(usage_bin_name(argv0), expected) << argv0;

  const std::vector<std::string_view> args = {"/opt/tools/kx", "search"};
  const auto outcome = parse_command_line(std::span<const std::string_view>(args));
  EXPECT_NE(std::get<ParseExit>(outcome).text.find("\nUsage: kx search --query <QUERY>\n"),
            std::string::npos);
  // Without a usable name, the top level falls back to the program name and subcommands show
  // their own name only.
  const std::vector<std::string_view> nameless = {"", "search"};
  const auto fallback = parse_command_line(std::span<const std::string_view>(nameless));
  EXPECT_NE(std::get<ParseExit>(fallback).text.find("\nUsage: search --query <QUERY>\n"),
            std::string::npos);
}

TEST(CliParserTest, JaroSimilarityAndSuggestionOrder) {
  EXPECT_DOUBLE_EQ(jaro_similarity("abc", "abc"), 1.0);
  EXPECT_DOUBLE_EQ(jaro_similarity("", ""), 1.0);
  EXPECT_DOUBLE_EQ(jaro_similarity("abc", ""), 0.0);
  EXPECT_DOUBLE_EQ(jaro_similarity("abc", "xyz"), 0.0);
  EXPECT_NEAR(jaro_similarity("martha", "marhta"), 0.944444, 1e-6);
  EXPECT_NEAR(jaro_similarity("dixon", "dicksonx"), 0.766667, 1e-6);

  const std::vector<std::string_view> names = {"test", "temp", "possible", "values"};
  EXPECT_EQ(similar_names("te", names), (std::vector<std::string>{"test", "temp"}));
  EXPECT_EQ(similar_names("tst", names), (std::vector<std::string>{"test"}));
  EXPECT_TRUE(similar_names("hahaahahah", names).empty());
}

}  // namespace
}  // namespace kestrix::cli
