/*
 * Checks that the man page and the bash and zsh completion scripts rendered from the app's grammar
 * agree with the help text the parser prints and with the grammar's own subcommand and option
 * rows. Small helpers cut pieces out of the rendered text: a block between two lines, one
 * subcommand's manual section, or the words of a bash array assignment. They also turn roff's `\-`
 * back into `-` and split example command lines into words so the examples can be fed back through
 * parse_command_line. Every test renders from the one ProgramSpec returned by app::program(), so
 * the help, manual and completions are all compared against the same rows.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "cli/docs.hpp"
#include "cli/grammar.hpp"
#include "cli/parser.hpp"

namespace kestrix::cli {
namespace {

// Every test reads this one table, so rendered text and expected values come from the same rows.
const ProgramSpec& grammar() { return app::program(); }

// The text between the first line equal to `start_line` and the next line equal to `end_line`.
std::string block_between(const std::string& text, const std::string& start_line,
                          const std::string& end_line) {
  // The returned text starts just after the start line and its newline.
  const std::size_t start = text.find(start_line + "\n");
  if (start == std::string::npos) return {};
  const std::size_t body = start + start_line.size() + 1;
  // The search starts at the newline that ends the start line, so an end line directly below it
  // gives an empty block. For "A\nx\nB\n" with start "A" and end "B": start 0, body 2, "\nB\n"
  // found at 3, giving substr(2, 2) == "x\n".
  const std::size_t end = text.find("\n" + end_line + "\n", body - 1);
  // The length keeps the newline of the last body line. If no end line follows, the block runs to
  // the end of the text.
  return text.substr(body, end == std::string::npos ? std::string::npos : end - body + 1);
}

// roff's minus signs and escaped backslashes back to plain text.
std::string unroff(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the two characters backslash and minus are rewritten; any other backslash, such as the
    // one in `\fB`, is copied unchanged.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '-') {
      out += '-';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The help text the parser prints for `words`.
std::string help_text(std::vector<std::string_view> words) {
  // The parser expects the program name as the first word, as in argv.
  words.insert(words.begin(), "orvane-kestrix");
  const ParseOutcome outcome =
      parse_command_line(grammar(), std::span<const std::string_view>(words));
  const auto* exit = std::get_if<ParseExit>(&outcome);
  // Help must end the parse with a ParseExit of status 0. A parsed command or an error exit fails
  // the test, and the empty result makes the callers' later lookups fail instead of reading
  // garbage.
  if (exit == nullptr || exit->exit_status != 0) {
    ADD_FAILURE() << "no help for the given words";
    return {};
  }
  return exit->text;
}

// The manual's section for one subcommand: from its .SS heading to the next heading.
std::string man_section_of(const std::string& man, std::string_view sub) {
  // The heading is matched only up to the subcommand's name, so the quoted usage that follows the
  // name is not part of the search.
  const std::string heading = ".SS \"orvane\\-kestrix " + std::string(sub);
  const std::size_t start = man.find(heading);
  if (start == std::string::npos) return {};
  // "\n.S" finds the next .SS or .SH heading, and the section stops just before that newline.
  const std::size_t next = man.find("\n.S", start + 1);
  return man.substr(start, next == std::string::npos ? std::string::npos : next - start);
}

TEST(CliDocsTest, ManPageHasItsSectionsInOrder) {
  const std::string man = render_man_page(grammar());
  std::size_t at = man.find(".TH ORVANE\\-KESTRIX 1 ");
  ASSERT_NE(at, std::string::npos) << man.substr(0, 200);
  // Each heading is searched from where the previous one was found, which checks both presence and
  // order. A missing heading leaves `at` unchanged, so the headings after it are still checked.
  for (const char* section :
       {".SH NAME\n", ".SH SYNOPSIS\n", ".SH DESCRIPTION\n", ".SH COMMANDS\n", ".SH OPTIONS\n",
        ".SH \"EXIT STATUS\"\n", ".SH ENVIRONMENT\n", ".SH FILES\n", ".SH EXAMPLES\n"}) {
    const std::size_t next = man.find(section, at);
    EXPECT_NE(next, std::string::npos) << section << " missing or out of order";
    if (next != std::string::npos) at = next;
  }
  EXPECT_NE(man.find(".SH NAME\norvane\\-kestrix \\- Orvane Kestrix Core 8-in-1 - Enterprise Web, "
                     "WAF, Cache & Cloudless Hosting Fleet Suite\n"),
            std::string::npos);
}

TEST(CliDocsTest, ManPageUsageLinesAreTheHelpUsageLines) {
  const std::string man = render_man_page(grammar());
  for (const SubcommandSpec& sub : grammar().subcommands) {
    SCOPED_TRACE(sub.name);
    const std::string help = help_text({sub.name, "--help"});
    const std::size_t usage_at = help.find("Usage: ");
    ASSERT_NE(usage_at, std::string::npos);
    // Seven characters skip "Usage: ", leaving the rest of that line, e.g. "orvane-kestrix run
    // [OPTIONS]".
    const std::string usage = help.substr(
        usage_at + 7, help.find('\n', usage_at) - usage_at - 7);  // "orvane-kestrix ..."
    const std::string section = man_section_of(man, sub.name);
    ASSERT_FALSE(section.empty());
    // Offset 4 skips ".SS ". The rest of the heading line is the usage in double quotes, unrofled
    // so `orvane\-kestrix` compares equal to the help's plain "orvane-kestrix".
    EXPECT_EQ(unroff(section.substr(4, section.find('\n') - 4)), "\"" + usage + "\"");
    // The one-line about text must appear in the section as a sentence ending in a period.
    EXPECT_NE(section.find(std::string(sub.about) + ".\n"), std::string::npos);
    // The subcommand's help line also appears in the synopsis.
    EXPECT_NE(man.find(".B orvane\\-kestrix\n\\fB" + std::string(sub.name) + "\\fR"),
              std::string::npos);
  }
  // The help subcommand is not a grammar row, so its about text is checked here separately.
  EXPECT_NE(man.find(std::string(kHelpSubcommandAbout)), std::string::npos);
}

TEST(CliDocsTest, EveryOptionAppearsWithItsValueNameAndTheHelpDefault) {
  const std::string man = render_man_page(grammar());
  for (const SubcommandSpec& sub : grammar().subcommands) {
    const std::string section = man_section_of(man, sub.name);
    const std::string help = help_text({sub.name, "--help"});
    for (const OptionSpec& option : sub.options) {
      SCOPED_TRACE(std::string(sub.name) + " --" + std::string(option.long_name));
      // The roff form of an option's tag line, e.g. for short 'p', long "port" and value "PORT":
      // `\fB\-p\fR, \fB\-\-port\fR \fIPORT\fR` followed by a newline.
      const std::string form = std::string("\\fB\\-") + option.short_name + "\\fR, \\fB\\-\\-" +
                               std::string(option.long_name) + "\\fR \\fI" +
                               std::string(option.value_name) + "\\fR\n";
      const std::size_t at = section.find(".TP\n" + form);
      ASSERT_NE(at, std::string::npos) << section;
      // The option's text runs from its .TP to the next line that starts a roff request.
      const std::string text = section.substr(at, section.find("\n.", at + 4) - at);
      // The help shows "[default: X]" exactly when the manual gives a default.
      const std::string help_form = std::string("-") + option.short_name + ", --" +
                                    std::string(option.long_name) + " <" +
                                    std::string(option.value_name) + ">";
      const std::size_t help_line = help.find(help_form);
      ASSERT_NE(help_line, std::string::npos);
      // The single help line that introduces this option; its "[default: ...]" note, if any, is on
      // the same line.
      const std::string line = help.substr(help_line, help.find('\n', help_line) - help_line);
      const std::size_t default_at = line.find("[default: ");
      if (default_at == std::string::npos) {
        EXPECT_EQ(text.find("Default:"), std::string::npos) << text;
      } else {
        // The value lies between "[default: " (10 characters) and the line's last character, so
        // "[default: 8080]" gives "8080" and "[default: ]" gives the empty string.
        const std::string value = line.substr(default_at + 10, line.size() - default_at - 11);
        const std::string expected =
            value.empty() ? "Default: empty." : "Default: \\fB" + value + "\\fR.";
        EXPECT_NE(text.find(expected), std::string::npos) << text;
      }
    }
  }
}

// One expected default sentence for a given subcommand option.
struct DefaultCase {
  std::string_view subcommand;
  std::string_view option;
  std::string_view sentence;
};

TEST(CliDocsTest, DefaultSentences) {
  const std::string man = render_man_page(grammar());
  // Besides defaults, the manual words an absent default as "No default." and a required option as
  // "Required.".
  const std::vector<DefaultCase> cases = {
      {"run", "port", "Default: \\fB8080\\fR."},
      {"ui", "port", "Default: \\fB8080\\fR."},
      {"waf", "path", "Default: \\fB/\\fR."},
      {"waf", "query", "Default: empty."},
      {"waf", "body", "Default: empty."},
      {"cache", "domain", "Default: \\fBstore.example.com\\fR."},
      {"cache", "path", "No default."},
      {"backup", "bucket", "Default: \\fBtelmira\\-vault\\fR."},
      {"search", "query", "Required."},
  };
  for (const DefaultCase& c : cases) {
    SCOPED_TRACE(std::string(c.subcommand) + " " + std::string(c.option));
    const std::string section = man_section_of(man, c.subcommand);
    // The long name in roff form locates the option's tag line inside the section.
    const std::size_t at = section.find("\\fB\\-\\-" + std::string(c.option) + "\\fR");
    ASSERT_NE(at, std::string::npos);
    const std::string text = section.substr(at, section.find("\n.", at) - at);
    // Both sides are unrofled, so a case written with `\-` (as in `telmira\-vault`) matches
    // whichever way the manual escapes its minus signs.
    EXPECT_NE(unroff(text).find(unroff(std::string(c.sentence))), std::string::npos) << text;
  }
}

TEST(CliDocsTest, EverySubcommandAndOptionIsExplained) {
  const std::string man = render_man_page(grammar());
  for (const SubcommandSpec& sub : grammar().subcommands) {
    EXPECT_FALSE(sub.details.empty()) << sub.name;
    // The details paragraph must appear after a .PP exactly as roff_escape renders it.
    EXPECT_NE(man_section_of(man, sub.name).find(".PP\n" + roff_escape(sub.details) + "\n"),
              std::string::npos)
        << sub.name;
    for (const OptionSpec& option : sub.options) {
      // Options carry no separate section, so only a non-empty meaning is required of them here.
      EXPECT_FALSE(option.meaning.empty()) << sub.name << " --" << option.long_name;
    }
  }
}

TEST(CliDocsTest, ExitStatusAndColourVariables) {
  const std::string man = render_man_page(grammar());
  // Limits the later searches to the exit-status section, so text elsewhere in the manual cannot
  // satisfy them.
  const std::string exits = block_between(man, ".SH \"EXIT STATUS\"", ".SH ENVIRONMENT");
  // Each status with what leads to it; a bind failure is a failure, not a normal end.
  const std::vector<std::pair<std::string, std::string>> statuses = {
      {".B 0\n", "The command ran, or help or the version was printed.\n"},
      {".B 1\n", "The HUD server of run or ui could not bind its port"},
      {".B 2\n", "The command line was wrong"},
      {".B non-zero\n", "A report could not be written"},
  };
  for (const auto& [status, cause] : statuses) {
    // Each entry is a .TP, the bold status line, then text beginning with its cause.
    EXPECT_NE(exits.find(".TP\n" + status + cause), std::string::npos) << status;
  }
  const std::string env = block_between(man, ".SH ENVIRONMENT", ".SH FILES");
  for (const char* variable : {".B CLICOLOR\n", ".B CLICOLOR_FORCE\n", ".B NO_COLOR\n"}) {
    EXPECT_NE(env.find(variable), std::string::npos) << variable;
  }
  // The colouring rule, in its order of precedence.
  const std::size_t force = env.find("\\fBCLICOLOR_FORCE\\fR is set to anything but 0");
  const std::size_t no_color = env.find("\\fBNO_COLOR\\fR is set (to any value, 0 included)");
  const std::size_t terminal = env.find("standard output is a terminal and \\fBCLICOLOR\\fR");
  ASSERT_NE(force, std::string::npos);
  ASSERT_NE(no_color, std::string::npos);
  ASSERT_NE(terminal, std::string::npos);
  EXPECT_LT(force, no_color);
  EXPECT_LT(no_color, terminal);
}

// Splits a POSIX shell command line of plain and single-quoted words, up to a pipe.
std::vector<std::string> shell_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (char c : line) {
    if (quoted) {
      if (c == '\'') {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == '\'') {
      quoted = in_word = true;
    } else if (c == ' ') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else if (c == '|') {
      break;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

TEST(CliDocsTest, EveryExampleIsAValidCommandLine) {
  const std::string man = render_man_page(grammar());
  ASSERT_FALSE(man_examples().empty());
  for (const ManExample& example : man_examples()) {
    SCOPED_TRACE(example.arguments);
    // The example's words are parsed as if typed after the program name.
    std::vector<std::string> words = shell_words(example.arguments);
    words.insert(words.begin(), "orvane-kestrix");
    const std::vector<std::string_view> views(words.begin(), words.end());
    const ParseOutcome outcome =
        parse_command_line(grammar(), std::span<const std::string_view>(views));
    // A non-exit outcome, i.e. a parsed command, passes; an exit passes only with status 0.
    if (const auto* exit = std::get_if<ParseExit>(&outcome)) {
      EXPECT_EQ(exit->exit_status, 0) << exit->text;  // only help may end the parse
    }
    std::string shown = "orvane-kestrix";
    if (!example.arguments.empty()) shown += " " + std::string(example.arguments);
    // An example with no arguments shows the bare program name.
    EXPECT_NE(unroff(man).find(".TP\n\\fB" + shown + "\\fR\n"), std::string::npos);
  }
}

struct EscapeCase {
  std::string_view text;
  std::string_view roff;
};

TEST(CliDocsTest, RoffEscape) {
  // Only a dot or quote at the start of a line gets the `\&` guard; one in the middle does not. A
  // backslash becomes `\e`, and the empty string stays empty.
  const std::vector<EscapeCase> cases = {
      {"plain text", "plain text"},
      {".starts with a dot", "\\&.starts with a dot"},
      {"'starts with a quote", "\\&'starts with a quote"},
      {"a.b 'c'", "a.b 'c'"},
      {"back\\slash", "back\\eslash"},
      {"one\n.two\n'three", "one\n\\&.two\n\\&'three"},
      {"", ""},
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(roff_escape(c.text), c.roff) << c.text;
}

// The words of a bash array assignment "name=(a b c)" found in `text`.
std::set<std::string> bash_array(const std::string& text, const std::string& name) {
  std::set<std::string> words;
  const std::size_t at = text.find(name + "=(");
  // A marker word, so a missing array never compares equal to an empty set of names.
  if (at == std::string::npos) return {{"<missing>"}};
  const std::size_t begin = at + name.size() + 2;
  std::string word;
  // Words are read up to the first ')' and split on spaces; quote characters stay part of the
  // words.
  for (std::size_t i = begin; i < text.size() && text[i] != ')'; ++i) {
    if (text[i] == ' ') {
      if (!word.empty()) words.insert(word);
      word.clear();
    } else {
      word += text[i];
    }
  }
  if (!word.empty()) words.insert(word);
  return words;
}

std::set<std::string> grammar_long_options(const SubcommandSpec& sub) {
  std::set<std::string> names;
  // Stored with the leading "--", as the completion scripts spell them.
  for (const OptionSpec& option : sub.options) names.insert("--" + std::string(option.long_name));
  return names;
}

TEST(CliDocsTest, BashCompletionListsEachSubcommandsOwnOptions) {
  const std::string script = render_bash_completion(grammar());
  EXPECT_NE(script.find("\n_orvane_kestrix() {\n"), std::string::npos);
  EXPECT_TRUE(script.ends_with("complete -F _orvane_kestrix orvane-kestrix\n"));

  std::set<std::string> names;
  for (const SubcommandSpec& sub : grammar().subcommands) names.insert(std::string(sub.name));
  // The indentation is part of the name, so only the top-level subcommands array matches.
  EXPECT_EQ(bash_array(script, "    local -a subcommands"), names);
  EXPECT_NE(script.find("            candidates=(\"${subcommands[@]}\" help)\n"),
            std::string::npos);
  EXPECT_NE(
      script.find("        ((COMP_CWORD == sub_at + 1)) && candidates=(\"${subcommands[@]}\")\n"),
      std::string::npos);

  for (const SubcommandSpec& sub : grammar().subcommands) {
    SCOPED_TRACE(sub.name);
    // Each subcommand's case arm runs from its "name)" label to the ";;" that closes it.
    const std::string arm =
        block_between(script, "        " + std::string(sub.name) + ")", "            ;;");
    ASSERT_FALSE(arm.empty());
    const std::set<std::string> longs = bash_array(arm, "long_options");
    EXPECT_EQ(longs, grammar_long_options(sub));
    std::set<std::string> shorts;
    for (const OptionSpec& option : sub.options) {
      shorts.insert(std::string("-") + option.short_name);
      // Every option, with or without fixed values, has its own arm that marks the next word as a
      // value.
      const std::string value_arm = std::string("-") + option.short_name + " | --" +
                                    std::string(option.long_name) + ") in_value=1 values=(";
      EXPECT_NE(arm.find(value_arm), std::string::npos) << value_arm;
    }
    EXPECT_EQ(bash_array(arm, "short_options"), shorts);
  }
}

TEST(CliDocsTest, CacheCompletionOffersOnlyDomainAndPath) {
  const std::string script = render_bash_completion(grammar());
  const std::string arm = block_between(script, "        cache)", "            ;;");
  // Only the cache subcommand's own options are offered, not those of other subcommands.
  EXPECT_EQ(bash_array(arm, "long_options"), (std::set<std::string>{"--domain", "--path"}));
  EXPECT_NE(arm.find("-d | --domain) in_value=1 values=('store.example.com') ;;"),
            std::string::npos);
  // A path has no fixed values, so its values array is empty.
  EXPECT_NE(arm.find("-p | --path) in_value=1 values=() ;;"), std::string::npos);

  const std::string zsh = render_zsh_completion(grammar());
  const std::string zsh_arm = block_between(zsh, "        cache)", "          ;;");
  // The whole zsh arm is compared byte for byte, including the escaped colon in the default note
  // and the help spec.
  EXPECT_EQ(zsh_arm,
            "          _arguments \\\n"
            "            '(-d --domain)'{-d+,--domain=}'[domain whose entries are purged "
            "(default\\: store.example.com)]:DOMAIN:(store.example.com)' \\\n"
            "            '(-p --path)'{-p+,--path=}'[purge only the entry of this path]:PATH: ' "
            "\\\n"
            "            '(- *)'{-h,--help}'[Print help]' && ret=0\n");
}

TEST(CliDocsTest, ZshCompletionListsEachSubcommandsOwnOptions) {
  const std::string script = render_zsh_completion(grammar());
  EXPECT_TRUE(script.starts_with("#compdef orvane-kestrix\n"));
  EXPECT_TRUE(script.ends_with("\n_orvane-kestrix \"$@\"\n"));
  for (const SubcommandSpec& sub : grammar().subcommands) {
    SCOPED_TRACE(sub.name);
    EXPECT_NE(script.find("    '" + std::string(sub.name) + ":" + std::string(sub.about) + "'\n"),
              std::string::npos);
    const std::string arm =
        block_between(script, "        " + std::string(sub.name) + ")", "          ;;");
    ASSERT_FALSE(arm.empty());
    // Every "--name=" spec in the arm is one of the subcommand's own options, and all are there.
    std::set<std::string> specs;
    // Each ",--" starts the long form of a spec such as `{-d+,--domain=}`. The name ends at '='
    // for options that take a value, and at '}' for the help flag.
    for (std::size_t at = arm.find(",--"); at != std::string::npos; at = arm.find(",--", at + 1)) {
      const std::size_t end = arm.find_first_of("=}", at);
      specs.insert(arm.substr(at + 1, end - at - 1));
    }
    std::set<std::string> expected = grammar_long_options(sub);
    // The zsh arm also lists --help, which is not a grammar option.
    expected.insert("--help");
    EXPECT_EQ(specs, expected);
  }
  // The help subcommand's entry uses the same about text the manual checks.
  EXPECT_NE(script.find("'help:" + std::string(kHelpSubcommandAbout) + "'"), std::string::npos);
}

}  // namespace
}  // namespace kestrix::cli
