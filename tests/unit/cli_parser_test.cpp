/*
 * Runs the command-line parser end to end and checks what it produces. Each case puts a fixed
 * program path in front of the words, calls parse_command_line with app::program(), and gets back
 * one of two results: the parsed Cli, or a ParseExit that holds the text, the stream and the
 * status of a process exit. The helpers command_of and exit_of record a failure and return a
 * default value when the other result comes back, so one bad case does not stop a table loop.
 * Tests cover successful parses, help and version texts, every usage-error layout, the usage name
 * taken from argv[0], and the Jaro-based suggestion helpers.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/commands.hpp"
#include "cli/parser.hpp"

namespace kestrix::cli {
namespace {

// The absolute path in front makes the usage name, which is its last path component,
// "orvane-kestrix". Every expected usage line below depends on that name.
ParseOutcome parse(const std::vector<std::string_view>& words) {
  std::vector<std::string_view> args = {"/usr/local/bin/orvane-kestrix"};
  args.insert(args.end(), words.begin(), words.end());
  return parse_command_line(app::program(), std::span<const std::string_view>(args));
}

// The parsed command, or a printable description of the exit that happened instead.
CliCommand command_of(const std::vector<std::string_view>& words) {
  const ParseOutcome outcome = parse(words);
  // An exit here means the words were rejected or asked for help or the version. Putting the exit
  // text in the failure message makes the failing case easy to identify.
  if (const auto* exit = std::get_if<ParseExit>(&outcome)) {
    ADD_FAILURE() << "parse ended the process: " << exit->text;
    return {};
  }
  const Cli& cli = std::get<Cli>(outcome);
  // A successful parse with no subcommand also counts as a failure for this helper.
  // NoArgumentsMeansNoSubcommand checks that outcome directly.
  if (!cli.command) {
    ADD_FAILURE() << "no subcommand parsed";
    return {};
  }
  return *cli.command;
}

// This is the mirror of command_of. On success it returns a default ParseExit, so the comparison
// that follows also fails and shows the input.
ParseExit exit_of(const std::vector<std::string_view>& words) {
  const ParseOutcome outcome = parse(words);
  if (const auto* exit = std::get_if<ParseExit>(&outcome)) return *exit;
  ADD_FAILURE() << "parse succeeded";
  return {};
}

// If parsing exits instead, std::get throws std::bad_variant_access, and the test fails.
TEST(CliParserTest, NoArgumentsMeansNoSubcommand) {
  EXPECT_EQ(std::get<Cli>(parse({})), Cli{});
  // A lone "--" ends option parsing and names nothing.
  EXPECT_EQ(std::get<Cli>(parse({"--"})), Cli{});
}

// A case holds the words after the program name and the command they must produce.
struct ParsedCase {
  std::vector<std::string_view> args;
  CliCommand expected;
};

// The table covers the defaults (port 8080, waf path "/", the cache and backup domain and bucket)
// and five value spellings: long with a separate value, long with '=', short with a separate
// value, short with '=', and short with the value attached.
TEST(CliParserTest, DefaultsAndEveryValueForm) {
  // Ports 0 and 65535 mark the accepted range ends, and a leading '+' is allowed. Values starting
  // with '-' are taken when attached (--query=-1, -b-x) or when they are a lone "-". An empty
  // --path gives an engaged empty optional, not nullopt. A trailing "--" after a complete command
  // changes nothing.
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
    // The words are joined with spaces so a failing case prints the input it came from.
    for (std::string_view a : c.args) shown += std::string(a) + " ";
    EXPECT_EQ(command_of(c.args), c.expected) << shown;
  }
}

// Help and version exits write to standard output with status 0, so to_stderr is false and status
// is 0 in every row here.
struct ExitCase {
  std::vector<std::string_view> args;
  std::string text;
  bool to_stderr;
  int status;
};

// "-Vh" prints only the version, so in a flag cluster the earlier -V decides. "help run" gives the
// same text as "run --help". A required option appears in the usage line itself, and an option
// with no description keeps its trailing padding before the newline.
TEST(CliParserTest, HelpAndVersionTexts) {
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
  };
  for (const ExitCase& c : cases) {
    std::string shown;
    for (std::string_view a : c.args) shown += std::string(a) + " ";
    EXPECT_EQ(exit_of(c.args), (ParseExit{c.text, c.to_stderr, c.status})) << shown;
  }
}

// The whole layout of a usage error, spelled out once.
TEST(CliParserTest, UsageErrorLayout) {
  // A value that fails to parse as a number is reported with the option's placeholder form,
  // "--port <PORT>". The message is followed by the subcommand's own usage line, exit status 2,
  // and output to standard error.
  EXPECT_EQ(exit_of({"run", "--port", "http"}),
            (ParseExit{"error: invalid value 'http' for '--port <PORT>': invalid digit found in "
                       "string\n\nUsage: orvane-kestrix run [OPTIONS]\n\nFor more information, "
                       "try '--help'.\n",
                       true, 2}));
  // "--pat" is not accepted as a shortened "--path". It is reported as unknown, with a tip naming
  // the close option.
  EXPECT_EQ(exit_of({"waf", "--pat", "x"}),
            (ParseExit{"error: unexpected argument '--pat' found\n\n  tip: a similar argument "
                       "exists: '--path'\n\nUsage: orvane-kestrix waf [OPTIONS]\n\nFor more "
                       "information, try '--help'.\n",
                       true, 2}));
}

// Each case gives only the parts that vary. The loop below builds the full text around them.
struct ErrorCase {
  std::vector<std::string_view> args;
  std::string message;  // after "error: "
  std::string tip;      // after "  tip: ", or empty
  std::string usage;    // after "Usage: orvane-kestrix"
};

// Every usage error: message, tip where one is close, and the usage line the command's help
// shows (never the options typed so far), then exit status 2 on standard error.
TEST(CliParserTest, UsageErrors) {
  // This is the top-level usage suffix. It is expected whenever the error comes before a
  // subcommand is settled, including when "help" cannot resolve a name.
  const std::string top = " [COMMAND]";
  // The same message is expected for bytes that are not UTF-8, wherever they appear.
  const std::string utf8 = "invalid UTF-8 was detected in one or more arguments";
  // Subcommand names are case-sensitive. A separate word starting with '-' is read as an option,
  // not as a value: "-1" is unexpected, and "-h" leaves --port without a value. A long dash-digit
  // word is reported by its first short flag, "-9". Repeats are rejected even across spellings
  // (-p1 then --port=2). A range failure reports the parsed number, while overflow and empty input
  // get their own messages.
  const std::vector<ErrorCase> cases = {
      // Unrecognised subcommands, with a tip when one is close.
      {{"STATUS"}, "unrecognized subcommand 'STATUS'", "", top},
      {{"serch"}, "unrecognized subcommand 'serch'", "a similar subcommand exists: 'search'", top},
      {{"help", "nope"}, "unrecognized subcommand 'nope'", "", top},
      {{"help", "cache", "x"}, "unrecognized subcommand 'x'", "", " cache [OPTIONS]"},
      {{"--", "status"},
       "unexpected argument 'status' found",
       "subcommand 'status' exists; to use it, remove the '--' before it",
       top},
      // Unknown options and stray words.
      {{"-x"}, "unexpected argument '-x' found", "", top},
      {{"--bogus"}, "unexpected argument '--bogus' found", "", top},
      {{"--prot", "run"}, "unexpected argument '--prot' found", "'run --port' exists", top},
      {{"status", "--port", "1"}, "unexpected argument '--port' found", "", " status"},
      {{"status", "-V"}, "unexpected argument '-V' found", "", " status"},
      {{"mcp", "extra"}, "unexpected argument 'extra' found", "", " mcp"},
      {{"cache", "extra"}, "unexpected argument 'extra' found", "", " cache [OPTIONS]"},
      {{"run", "--port", "-1"}, "unexpected argument '-1' found", "", " run [OPTIONS]"},
      {{"ui", "-p", "-99999999999999999999x"},
       "unexpected argument '-9' found",
       "",
       " ui [OPTIONS]"},
      // Close matches: the tip names the option, the usage stays the command's own.
      {{"--verison"},
       "unexpected argument '--verison' found",
       "a similar argument exists: '--version'",
       top},
      {{"--hlep"},
       "unexpected argument '--hlep' found",
       "a similar argument exists: '--help'",
       top},
      {{"waf", "--path", "/a", "--qurey", "x"},
       "unexpected argument '--qurey' found",
       "a similar argument exists: '--query'",
       " waf [OPTIONS]"},
      {{"cache", "-d", "x", "--pth", "y"},
       "unexpected argument '--pth' found",
       "a similar argument exists: '--path'",
       " cache [OPTIONS]"},
      {{"search", "--hlp"},
       "unexpected argument '--hlp' found",
       "a similar argument exists: '--help'",
       " search --query <QUERY>"},
      // Values given to flags that take none.
      {{"--version=2"},
       "unexpected value '2' for '--version' found; no more were expected",
       "",
       top},
      {{"--help=x"}, "unexpected value 'x' for '--help' found; no more were expected", "", top},
      {{"waf", "-p", "/a", "--help=x"},
       "unexpected value 'x' for '--help' found; no more were expected",
       "",
       " waf [OPTIONS]"},
      // Missing values, also when the next word is an option.
      {{"run", "--port"},
       "a value is required for '--port <PORT>' but none was supplied",
       "",
       " run [OPTIONS]"},
      {{"ui", "-p"},
       "a value is required for '--port <PORT>' but none was supplied",
       "",
       " ui [OPTIONS]"},
      {{"waf", "--path"},
       "a value is required for '--path <PATH>' but none was supplied",
       "",
       " waf [OPTIONS]"},
      {{"cache", "-d", "x", "-p"},
       "a value is required for '--path <PATH>' but none was supplied",
       "",
       " cache [OPTIONS]"},
      {{"search", "--query"},
       "a value is required for '--query <QUERY>' but none was supplied",
       "",
       " search --query <QUERY>"},
      {{"run", "--port", "-h"},
       "a value is required for '--port <PORT>' but none was supplied",
       "",
       " run [OPTIONS]"},
      // Port values that are not numbers or out of range.
      {{"run", "--port=-1"},
       "invalid value '-1' for '--port <PORT>': -1 is not in 0..=65535",
       "",
       " run [OPTIONS]"},
      {{"ui", "-p", "65536"},
       "invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535",
       "",
       " ui [OPTIONS]"},
      {{"ui", "-p", "80x"},
       "invalid value '80x' for '--port <PORT>': invalid digit found in string",
       "",
       " ui [OPTIONS]"},
      {{"ui", "-p="},
       "invalid value '' for '--port <PORT>': cannot parse integer from empty string",
       "",
       " ui [OPTIONS]"},
      {{"ui", "-p", "99999999999999999999"},
       "invalid value '99999999999999999999' for '--port <PORT>': number too large to fit in "
       "target type",
       "",
       " ui [OPTIONS]"},
      {{"ui", "-p=-99999999999999999999"},
       "invalid value '-99999999999999999999' for '--port <PORT>': number too small to fit in "
       "target type",
       "",
       " ui [OPTIONS]"},
      // Repeated and missing required options.
      {{"search", "-q", "x", "-q", "y"},
       "the argument '--query <QUERY>' cannot be used multiple times",
       "",
       " search --query <QUERY>"},
      {{"run", "-p1", "--port=2"},
       "the argument '--port <PORT>' cannot be used multiple times",
       "",
       " run [OPTIONS]"},
      {{"search"},
       "the following required arguments were not provided:\n  --query <QUERY>",
       "",
       " search --query <QUERY>"},
      // Bytes that are not UTF-8, as a value and where a subcommand name belongs.
      {{"search", "-q", "\xff"}, utf8, "", " search --query <QUERY>"},
      {{"waf", "--body=a\xc3"}, utf8, "", " waf [OPTIONS]"},
      {{"\xff"}, utf8, "", top},
      {{"st\xff"}, utf8, "", top},
      {{"--", "\xff"}, utf8, "", top},
      {{"help", "\xff"}, utf8, "", top},
      {{"help", "run", "\xff"}, utf8, "", " run [OPTIONS]"},
  };
  for (const ErrorCase& c : cases) {
    std::string shown;
    for (std::string_view a : c.args) shown += std::string(a) + " ";
    std::string text = "error: " + c.message + "\n\n";
    // The tip block, with its blank line, appears only when the case names a tip.
    if (!c.tip.empty()) text += "  tip: " + c.tip + "\n\n";
    text += "Usage: orvane-kestrix" + c.usage + "\n\nFor more information, try '--help'.\n";
    EXPECT_EQ(exit_of(c.args), (ParseExit{text, true, 2})) << shown;
  }
}

// `help help <word>`: the help command has no --help of its own to point at.
TEST(CliParserTest, HelpOfHelpErrorsEndAtTheUsageLine) {
  // Unlike other usage errors, the text stops after the usage line, with no "For more information"
  // line.
  EXPECT_EQ(exit_of({"help", "help", "x"}).text,
            "error: unrecognized subcommand 'x'\n\nUsage: orvane-kestrix help [COMMAND]...\n");
  EXPECT_EQ(exit_of({"help", "help", "\xff"}).text,
            "error: invalid UTF-8 was detected in one or more arguments\n\n"
            "Usage: orvane-kestrix help [COMMAND]...\n");
}

// Where bytes that are not UTF-8 were meant to name an option, they are shown with U+FFFD.
TEST(CliParserTest, OptionNamesThatAreNotUtf8AreShownReplaced) {
  // A name with a bad byte after "--pa" still earns the '--path' tip.
  EXPECT_EQ(exit_of({"waf", "--pa\xff"}).text,
            "error: unexpected argument '--pa\xef\xbf\xbd' found\n\n  tip: a similar argument "
            "exists: '--path'\n\nUsage: orvane-kestrix waf [OPTIONS]\n\nFor more information, "
            "try '--help'.\n");
}

// usage_bin_name returns the last path component and skips a trailing '/' or '.'. It returns
// nullopt for the root, an empty string, a path ending in "..", or a name that is not UTF-8.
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

  // "search" without --query fails, so the name taken from argv[0] appears in the usage line of
  // its error.
  const std::vector<std::string_view> args = {"/opt/tools/kx", "search"};
  const auto outcome = parse_command_line(app::program(), std::span<const std::string_view>(args));
  EXPECT_NE(std::get<ParseExit>(outcome).text.find("\nUsage: kx search --query <QUERY>\n"),
            std::string::npos);
  // Without a usable name, the top level falls back to the program name and subcommands show
  // their own name only.
  const std::vector<std::string_view> nameless = {"", "search"};
  const auto fallback =
      parse_command_line(app::program(), std::span<const std::string_view>(nameless));
  EXPECT_NE(std::get<ParseExit>(fallback).text.find("\nUsage: search --query <QUERY>\n"),
            std::string::npos);
}

// Jaro similarity is (m/|a| + m/|b| + (m−t)/m)/3, where m is the number of matched characters and
// t is half the out-of-order matches. For martha and marhta, m=6 and t=1, giving (1+1+5/6)/3 ≈
// 0.944444. For dixon and dicksonx, m=4 (d, i, o, n inside the match window of 3) and t=0, giving
// (0.8+0.5+1)/3 ≈ 0.766667.
TEST(CliParserTest, JaroSimilarityAndSuggestionOrder) {
  EXPECT_DOUBLE_EQ(jaro_similarity("abc", "abc"), 1.0);
  EXPECT_DOUBLE_EQ(jaro_similarity("", ""), 1.0);
  EXPECT_DOUBLE_EQ(jaro_similarity("abc", ""), 0.0);
  EXPECT_DOUBLE_EQ(jaro_similarity("abc", "xyz"), 0.0);
  EXPECT_NEAR(jaro_similarity("martha", "marhta"), 0.944444, 1e-6);
  EXPECT_NEAR(jaro_similarity("dixon", "dicksonx"), 0.766667, 1e-6);

  // "te" scores about 0.833 against both test and temp, and the two come back in the order given.
  // For "tst", test scores about 0.917 and is kept, while temp scores about 0.528 and is left out.
  const std::vector<std::string_view> names = {"test", "temp", "possible", "values"};
  EXPECT_EQ(similar_names("te", names), (std::vector<std::string>{"test", "temp"}));
  EXPECT_EQ(similar_names("tst", names), (std::vector<std::string>{"test"}));
  EXPECT_TRUE(similar_names("hahaahahah", names).empty());
}

}  // namespace
}  // namespace kestrix::cli
