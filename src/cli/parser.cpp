// The parser walks the arguments once:
//
// - At the top level the first word that is not an option must name a subcommand (or `help`);
//   `-h`/`--help` and `-V`/`--version` act as soon as they are seen.
// - Inside a subcommand an option either carries its value ("--name=v", "-nv", "-n=v") and is
//   applied at once, or waits for the next argument ("--name v", "-n v"). A waiting option is
//   applied ("resolved") when the next option or the end of the arguments is reached; only then
//   are a missing value, a repeated option or a bad number reported. An argument that looks like
//   an option is never taken as a value.
// - Errors met while reporting another error (an unknown option right after a waiting one) are
//   dropped: the unknown option is what gets reported.
//
// Every usage error ends with the usage line of the command it concerns, exactly as that
// command's help shows it, whatever options were typed before the error.
#include "cli/parser.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <variant>

#include "cli/grammar.hpp"
#include "support/unicode.hpp"

namespace kestrix::cli {
namespace {

// A "--name" or "--name=value" argument, split at its first "=".
struct LongArg {
  std::string_view name;
  std::optional<std::string_view> value;
};

// Splits after the two leading dashes: "--port=80=x" gives name "port" and value "80=x", while
// "--port=" gives an empty but present value, which differs from "--port" with no value at all.
LongArg split_long(std::string_view arg) {
  const std::string_view body = arg.substr(2);
  const std::size_t eq = body.find('=');
  if (eq == std::string_view::npos) return {body, std::nullopt};
  return {body.substr(0, eq), body.substr(eq + 1)};
}

// Turns raw argument bytes into showable text for messages: valid UTF-8 is kept as it is, anything
// else goes through the replacement helper.
std::string lossy(std::string_view bytes) {
  if (support::is_valid_utf8(bytes)) return std::string(bytes);
  return support::utf8_replace_invalid(bytes);
}

// ---- Texts ------------------------------------------------------------------------------------

constexpr std::string_view kInvalidUtf8 = "invalid UTF-8 was detected in one or more arguments";

// Wraps a value containing any ASCII whitespace in double quotes and escapes quotes and
// backslashes inside, so two words becomes "two words"; a value without whitespace is returned
// unchanged.
std::string quote_if_spaced(std::string_view value) {
  const bool spaced = std::any_of(value.begin(), value.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
  if (!spaced) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

/// One usage error: the message, any tips, then the usage line of the command concerned.
struct ErrorText {
  ErrorText(std::string msg, std::string usage_line)
      : message(std::move(msg)), usage(std::move(usage_line)) {}

  std::string message;
  std::string usage;                 // without the "Usage: " title
  std::vector<std::string> similar;  // close matches of one kind
  std::string_view similar_kind;     // "subcommand" or "argument"
  std::vector<std::string> tips;     // free-form tips
  bool help_hint = true;             // whether "--help" exists where the error happened

  // Builds the stderr text: for one similar name it is "error: MSG", a blank line, "  tip: a
  // similar argument exists: '--port'", a blank line, "Usage: USAGE", a blank line and the --help
  // pointer; several similar names share one comma-separated tip line.
  ParseExit render() const {
    std::string out = "error: " + message;
    bool suggested = false;
    if (!similar.empty()) {
      out += "\n\n";
      suggested = true;
      if (similar.size() == 1) {
        out += "  tip: a similar " + std::string(similar_kind) + " exists: '" + similar[0] + "'";
      } else {
        out += "  tip: some similar " + std::string(similar_kind) + "s exist: ";
        for (std::size_t i = 0; i < similar.size(); ++i) {
          if (i != 0) out += ", ";
          out += "'" + similar[i] + "'";
        }
      }
    }
    if (!tips.empty()) {
      // Without a similar-name tip, this extra line feed gives the free-form tips the same blank
      // line above them; after such a tip they follow on the very next line.
      if (!suggested) out += "\n";
      for (const std::string& tip : tips) out += "\n  tip: " + tip;
    }
    out += "\n\nUsage: " + usage;
    out += help_hint ? "\n\nFor more information, try '--help'.\n" : "\n";
    // Usage errors go to standard error with exit status 2.
    return ParseExit{std::move(out), true, 2};
  }
};

ParseExit help_exit(std::string text) {
  // Trailing blanks of the whole text go; the text ends with exactly one line feed.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  // Example: a text ending "Print help\n   \n" ends "Print help\n"; padding at the end of earlier
  // lines stays.
  text += '\n';
  return ParseExit{std::move(text), false, 0};
}

/// The grammar being parsed and the name its usage lines show, derived from the executable's
/// first argument (without a usable one, the program name at the top level and nothing before a
/// subcommand).
struct Names {
  const ProgramSpec& program;
  std::optional<std::string> bin;

  // Falls back to the grammar's program name when the first argument gave no usable name, in which
  // case with_bin adds nothing.
  std::string top() const { return bin ? *bin : std::string(program.name); }
  std::string with_bin(std::string_view usage) const {
    return bin ? *bin + " " + std::string(usage) : std::string(usage);
  }
  /// The usage line of `sub`, without the "Usage: " title.
  std::string usage(const SubcommandSpec& sub_spec) const {
    // The subcommand usage text comes from the grammar; only the leading executable name is added
    // here.
    return with_bin(subcommand_usage(sub_spec));
  }
};

std::string top_usage(const Names& names) { return names.top() + " [COMMAND]"; }

std::string help_subcommand_usage(const Names& names) {
  return names.with_bin("help [COMMAND]...");
}

// Lists every subcommand, then "help", in one aligned column, followed by the fixed -h and -V
// options.
ParseExit top_help(const Names& names) {
  const ProgramSpec& program = names.program;
  std::string text(program.about);
  text += "\n\nUsage: " + top_usage(names) + "\n\nCommands:\n";
  // The column starts at four so "help" always fits even when every subcommand name is shorter.
  std::size_t longest = 4;  // "help"
  for (const SubcommandSpec& sub : program.subcommands)
    longest = std::max(longest, sub.name.size());
  auto command_line = [&](std::string_view name, std::string_view about) {
    text += "  ";
    text += name;
    // Each name is padded to the longest plus two: with "cache" (5) as longest, "help" gets three
    // spaces and "cache" two before its description.
    text.append(longest + 2 - name.size(), ' ');
    text += about;
    text += '\n';
  };
  for (const SubcommandSpec& sub : program.subcommands) command_line(sub.name, sub.about);
  command_line("help", kHelpSubcommandAbout);
  text += "\nOptions:\n";
  text += "  -h, --help     Print help\n";
  text += "  -V, --version  Print version\n";
  return help_exit(std::move(text));
}

ParseExit help_subcommand_help(const Names& names) {
  std::string text(kHelpSubcommandAbout);
  text += "\n\nUsage: " + help_subcommand_usage(names) + "\n\nArguments:\n";
  text += "  [COMMAND]...  Print help for the subcommand(s)\n";
  return help_exit(std::move(text));
}

// Prints "NAME VERSION" and a line feed on standard output with status 0; the text is built
// complete, so no trimming is needed.
ParseExit version_exit(const ProgramSpec& program) {
  return ParseExit{std::string(program.name) + " " + std::string(program.version) + "\n", false, 0};
}

// ---- Suggestions --------------------------------------------------------------------------------

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(support::decode_utf8(text, pos));
  return out;
}

// "help" is appended last; because similar_names keeps ties in candidate order and callers take
// the last element, it wins a tie against an equally close subcommand.
std::vector<std::string_view> top_subcommand_names(const ProgramSpec& program) {
  std::vector<std::string_view> names;
  for (const SubcommandSpec& sub : program.subcommands) names.push_back(sub.name);
  names.push_back("help");
  return names;
}

// Options of sub in declaration order, then "help" last, which again wins a tie for the best
// suggestion.
std::vector<std::string_view> long_names(const SubcommandSpec& sub) {
  std::vector<std::string_view> names;
  for (const OptionSpec& opt : sub.options) names.push_back(opt.long_name);
  names.push_back("help");
  return names;
}

// ---- Subcommand parsing -------------------------------------------------------------------------

class SubcommandParser {
 public:
  // The usage line is computed once, so every error this parser reports shows the same line its
  // help shows.
  SubcommandParser(const Names& names, const SubcommandSpec& sub)
      : sub_(sub), usage_(names.usage(sub)) {}

  // Runs the walk, applies any option still waiting, checks required options, then fills one text
  // per declared option; each step returns the first error it meets.
  ParseOutcome parse(std::span<const std::string_view> args) {
    if (auto err = walk(args)) return *err;
    if (auto err = resolve_pending()) return *err;
    // Required options are checked in declaration order, so only the first missing one is named
    // even when several are absent.
    for (std::size_t i = 0; i < sub_.options.size(); ++i) {
      if (sub_.options[i].required && find_matched(i) == nullptr) return missing_required(i);
    }
    // texts is indexed like sub_.options: the typed value, else the declared default, else an
    // empty optional.
    std::vector<std::optional<std::string>> texts;
    for (std::size_t i = 0; i < sub_.options.size(); ++i) {
      if (const Matched* m = find_matched(i)) {
        texts.push_back(m->text);
      } else if (const auto& fallback = sub_.options[i].default_value) {
        texts.emplace_back(std::string(*fallback));
      } else {
        texts.emplace_back();
      }
    }
    return Cli{sub_.build(OptionValues(sub_, std::move(texts)))};
  }

  // Layout: about text, the usage line, then one "-s, --long" row per option padded to a common
  // column with an optional default, and a final -h, --help row.
  ParseExit help() const {
    std::string text(sub_.about);
    text += "\n\nUsage: " + usage_ + "\n\nOptions:\n";
    // At least six wide so the "--help" row lines up with the option rows.
    std::size_t longest = 6;  // "--help"
    for (const OptionSpec& opt : sub_.options) {
      longest = std::max(longest, option_display(opt).size());
    }
    for (const OptionSpec& opt : sub_.options) {
      const std::string shown = option_display(opt);
      text += "  -";
      text += opt.short_name;
      text += ", " + shown;
      // The padding is written even when nothing follows it.
      text.append(longest + 2 - shown.size(), ' ');
      // Defaults containing whitespace are shown quoted, e.g. [default: "two words"].
      if (opt.default_value) text += "[default: " + quote_if_spaced(*opt.default_value) + "]";
      text += '\n';
    }
    text += "  -h, --help";
    text.append(longest + 2 - 6, ' ');
    text += "Print help\n";
    return help_exit(std::move(text));
  }

 private:
  // One applied option occurrence: id indexes sub_.options and text holds the raw value bytes,
  // kept even when they are not valid UTF-8.
  struct Matched {
    std::size_t id;
    std::string text;
  };
  // An option seen without an attached value; raw stays empty until a following plain argument
  // supplies one.
  struct Pending {
    std::size_t opt;
    std::optional<std::string_view> raw;
  };

  // Consumes args in order, applying or parking options; returns the first error, or nothing when
  // all arguments were used, leaving a last parked option for parse to resolve.
  std::optional<ParseExit> walk(std::span<const std::string_view> args) {
    // Becomes true after "--": every later argument then skips the option handling below and is
    // reported as unexpected.
    bool trailing = false;
    // Example "--port 80 --port 81": 80 is stored with the parked port, the second --port resolves
    // it and parks again, 81 is stored, and the final resolve reports the repeat.
    bool awaiting_value = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string_view arg = args[i];
      if (!trailing) {
        if (arg == "--") {
          trailing = true;
          continue;
        }
        if (arg.starts_with("--")) {
          const auto [name, value] = split_long(arg);

          // Names that are not valid UTF-8 can match no option and are reported in their lossy
          // form.
          if (!support::is_valid_utf8(name)) {
            (void)resolve_pending();
            return unknown_long(lossy(name));
          }
          if (const auto opt = find_long(name)) {
            // An attached value is applied at once; react first resolves whatever was parked, so
            // reports follow command-line order.
            if (value) {
              if (auto err = react(*opt, *value)) return err;
              awaiting_value = false;
            } else {
              // Only one option can wait at a time, so a previously parked one is resolved before
              // the new one is parked.
              if (auto err = resolve_pending()) return err;
              pending_ = Pending{*opt, std::nullopt};
              awaiting_value = true;
            }
            continue;
          }
          // A declared option with the long name "help" would have matched above, so this branch
          // covers only the built-in help flag.
          if (name == "help") {
            if (value) {
              (void)resolve_pending();
              return ErrorText{"unexpected value '" + lossy(*value) +
                                   "' for '--help' found; no more were expected",
                               usage_}
                  .render();
            }
            // A parked option that never got its value still produces its error instead of the
            // help text.
            if (auto err = resolve_pending()) return err;
            return help();
          }
          (void)resolve_pending();
          return unknown_long(std::string(name));
        }
        // A lone "-" is not treated as an option and falls through as a plain word.
        if (arg.size() > 1 && arg[0] == '-') {
          if (auto err = walk_short(arg, awaiting_value)) return err;
          continue;
        }
        if (awaiting_value) {
          // awaiting_value is only set together with pending_, so pending_ is present here.
          pending_->raw = arg;
          awaiting_value = false;
          continue;
        }
      }
      (void)resolve_pending();
      return ErrorText{"unexpected argument '" + lossy(arg) + "' found", usage_}.render();
    }
    return std::nullopt;
  }

  // A cluster of short flags: "-h", "-pVALUE", "-p=VALUE", "-p" (value follows).
  std::optional<ParseExit> walk_short(std::string_view arg, bool& awaiting_value) {
    // Bytes from valid_end onward are not valid UTF-8; an invalid byte where a flag letter is
    // expected is reported together with the rest of the argument.
    const std::size_t valid_end = support::utf8_valid_prefix_length(arg);
    std::size_t pos = 1;
    // Only the first flag letter is ever examined, since every branch below returns, so "-xy" with
    // an unknown x reports "-x".
    while (pos < arg.size()) {
      if (pos >= valid_end) {
        (void)resolve_pending();
        return unknown_argument("-" + lossy(arg.substr(pos)));
      }
      const std::size_t start = pos;
      const char32_t c = support::decode_utf8(arg, pos);
      // The built-in 'h' is checked before declared short names, so an option declared with short
      // name h cannot be reached this way.
      if (c == U'h') {
        if (auto err = resolve_pending()) return err;
        return help();
      }
      if (const auto opt = find_short(c)) {
        std::string_view attached = arg.substr(pos);
        // "-p" alone parks the option, exactly like "--port" without "=".
        if (attached.empty()) {
          if (auto err = resolve_pending()) return err;
          pending_ = Pending{*opt, std::nullopt};
          awaiting_value = true;
          return std::nullopt;
        }
        // Only one "=" is dropped: "-p=80" and "-p80" give "80", while "-p==80" gives "=80".
        if (attached[0] == '=') attached.remove_prefix(1);
        if (auto err = react(*opt, attached)) return err;
        awaiting_value = false;
        return std::nullopt;
      }
      (void)resolve_pending();
      return unknown_argument("-" + std::string(arg.substr(start, pos - start)));
    }
    return std::nullopt;
  }

  // Applies one occurrence of an option with its value.
  std::optional<ParseExit> react(std::size_t opt_index, std::string_view raw) {
    // Resolving first keeps occurrences in command-line order, so a parked option is applied or
    // reported before this one.
    if (auto err = resolve_pending()) return err;
    const OptionSpec& opt = sub_.options[opt_index];
    const auto previous = std::find_if(matched_.begin(), matched_.end(),
                                       [&](const Matched& m) { return m.id == opt_index; });
    // A second occurrence of the same option is an error whichever way either value was given.
    if (previous != matched_.end()) {
      matched_.erase(previous);
      return ErrorText{"the argument '" + option_display(opt) + "' cannot be used multiple times",
                       usage_}
          .render();
    }
    // The value is recorded before it is checked, so the encoding and port checks below run on an
    // option already counted as used.
    matched_.push_back(Matched{opt_index, std::string(raw)});
    if (!support::is_valid_utf8(raw)) return ErrorText{std::string(kInvalidUtf8), usage_}.render();
    // Only port-kind options are validated here; read_port's error text follows the option's
    // display name in the message.
    if (opt.kind == ValueKind::kPort) {
      const PortReading reading = read_port(raw);
      if (reading.error != PortError::kNone) {
        return ErrorText{"invalid value '" + std::string(raw) + "' for '" + option_display(opt) +
                             "': " + port_error_text(reading),
                         usage_}
            .render();
      }
    }
    return std::nullopt;
  }

  // Applies the single parked option, if any; pending_ is cleared first so the react call below,
  // which itself resolves pending, cannot return to it.
  std::optional<ParseExit> resolve_pending() {
    if (!pending_) return std::nullopt;
    const Pending p = *pending_;
    pending_.reset();
    // A parked option with no following value, such as a final "--port", is reported as missing
    // its value.
    if (!p.raw) {
      return ErrorText{"a value is required for '" + option_display(sub_.options[p.opt]) +
                           "' but none was supplied",
                       usage_}
          .render();
    }
    return react(p.opt, *p.raw);
  }

  ParseExit unknown_argument(std::string shown) const {
    return ErrorText{"unexpected argument '" + shown + "' found", usage_}.render();
  }

  // An unknown "--name": suggest the closest option of this subcommand.
  ParseExit unknown_long(const std::string& name) const {
    // The typed name is shown with "--" restored; unknown short flags go through unknown_argument
    // instead.
    ErrorText err{"unexpected argument '--" + name + "' found", usage_};
    const auto candidates = long_names(sub_);
    const std::vector<std::string> similar = similar_names(name, candidates);
    if (!similar.empty()) {
      // Only the closest candidate, the last element of similar_names, is offered.
      err.similar = {"--" + similar.back()};
      err.similar_kind = "argument";
    }
    return err.render();
  }

  ParseExit missing_required(std::size_t opt_index) const {
    return ErrorText{"the following required arguments were not provided:\n  " +
                         option_display(sub_.options[opt_index]),
                     usage_}
        .render();
  }

  // Returns the index of the first option whose long name equals name exactly.
  std::optional<std::size_t> find_long(std::string_view name) const {
    for (std::size_t i = 0; i < sub_.options.size(); ++i) {
      if (sub_.options[i].long_name == name) return i;
    }
    return std::nullopt;
  }

  std::optional<std::size_t> find_short(char32_t c) const {
    for (std::size_t i = 0; i < sub_.options.size(); ++i) {
      // short_name is a single byte widened through unsigned char, so it can only match code
      // points up to 0xFF.
      if (static_cast<char32_t>(static_cast<unsigned char>(sub_.options[i].short_name)) == c) {
        return i;
      }
    }
    return std::nullopt;
  }

  // Linear scan; matched_ holds at most one entry per option because react rejects repeats.
  const Matched* find_matched(std::size_t id) const {
    for (const Matched& m : matched_) {
      if (m.id == id) return &m;
    }
    return nullptr;
  }

  // Held by reference: the grammar must outlive the parser.
  const SubcommandSpec& sub_;
  std::string usage_;             // as the help shows it
  std::vector<Matched> matched_;  // in order of first use
  std::optional<Pending> pending_;
};

// ---- Top level ---------------------------------------------------------------------------------

// The error for a word where a subcommand name was expected.
ErrorText not_a_subcommand(std::string_view word, std::string usage) {
  // Bytes that are not valid UTF-8 get the generic encoding message instead of being shown.
  if (!support::is_valid_utf8(word)) return ErrorText{std::string(kInvalidUtf8), std::move(usage)};
  return ErrorText{"unrecognized subcommand '" + std::string(word) + "'", std::move(usage)};
}

// Handles the words after "help": none shows the top help, a subcommand shows its help, "help"
// shows the help command's own help, and any further word is an error.
ParseOutcome parse_help_subcommand(const Names& names, std::span<const std::string_view> rest) {
  // kTop before any word, kSubcommand after a subcommand name, kHelp after a second "help".
  enum class Level { kTop, kSubcommand, kHelp } level = Level::kTop;
  const SubcommandSpec* sub = nullptr;
  for (const std::string_view word : rest) {
    if (level == Level::kTop) {
      if (word == "help") {
        level = Level::kHelp;
        continue;
      }
      if ((sub = find_subcommand(names.program, word)) != nullptr) {
        level = Level::kSubcommand;
        continue;
      }
      // For example "help bogus" reports with the top-level usage line.
      return not_a_subcommand(word, top_usage(names)).render();
    }
    if (level == Level::kSubcommand) {
      // No subcommand has subcommands of its own.
      return not_a_subcommand(word, names.usage(*sub)).render();
    }
    // `help help <word>`: the help command itself has no --help to point at.
    ErrorText err = not_a_subcommand(word, help_subcommand_usage(names));
    err.help_hint = false;
    return err.render();
  }
  if (level == Level::kHelp) return help_subcommand_help(names);
  if (level == Level::kSubcommand) {
    return SubcommandParser(names, *sub).help();
  }
  return top_help(names);
}

// An unknown "--name" at the top level: suggest --help/--version, else an option of a subcommand
// named later on the command line.
ParseExit top_unknown_long(const Names& names, const std::string& name,
                           std::span<const std::string_view> remaining) {
  // Suggestions come in two steps: first the top-level --help and --version, and only when neither
  // is close, the options of subcommands.
  ErrorText err{"unexpected argument '--" + name + "' found", top_usage(names)};
  const std::array<std::string_view, 2> own = {"help", "version"};
  const std::vector<std::string> similar = similar_names(name, own);
  if (!similar.empty()) {
    err.similar = {"--" + similar.back()};
    err.similar_kind = "argument";
    return err.render();
  }
  // Among subcommands that have a close option and whose name appears later on the line, the
  // earliest supplies the single tip, e.g. an unknown "--prt" before a subcommand with --port
  // yields "'NAME --port' exists".
  std::optional<std::size_t> best_position;
  for (const SubcommandSpec& sub : names.program.subcommands) {
    const auto candidates = long_names(sub);
    const std::vector<std::string> close = similar_names(name, candidates);
    if (close.empty()) continue;
    // Subcommands not named in the remaining arguments give no tip, however close their options
    // are.
    const auto at = std::find(remaining.begin(), remaining.end(), sub.name);
    if (at == remaining.end()) continue;
    const auto position = static_cast<std::size_t>(at - remaining.begin());
    // Only a strictly earlier position replaces the tip, so the first subcommand in declaration
    // order keeps a tie.
    if (!best_position || position < *best_position) {
      best_position = position;
      err.tips = {"'" + std::string(sub.name) + " --" + close.back() + "' exists"};
    }
  }
  return err.render();
}

// after_escape is true when the word followed "--"; then a word naming a subcommand or "help" gets
// a tip to remove the "--".
ParseExit top_word_error(const Names& names, std::string_view word, bool after_escape) {
  if (after_escape && support::is_valid_utf8(word) &&
      (word == "help" || find_subcommand(names.program, word) != nullptr)) {
    const std::string shown(word);
    ErrorText err{"unexpected argument '" + shown + "' found", top_usage(names)};
    err.tips = {"subcommand '" + shown + "' exists; to use it, remove the '--' before it"};
    return err.render();
  }
  ErrorText err = not_a_subcommand(word, top_usage(names));
  if (support::is_valid_utf8(word)) {
    const auto candidates = top_subcommand_names(names.program);
    // Every subcommand name above the threshold is listed, least similar first; none is shown when
    // nothing is close.
    err.similar = similar_names(word, candidates);
    err.similar_kind = "subcommand";
  }
  return err.render();
}

}  // namespace

// Examples: "/usr/bin/tool" and "./tool/" give "tool", "a/./" gives "a", while "", "/", "//" and
// "a/.." give nothing.
std::optional<std::string> usage_bin_name(std::string_view argv0) {
  // The last path component, as a path library names it: empty components and "." are skipped,
  // and a path ending in ".." (or naming only the root) has none.
  std::string_view last;
  std::size_t from = 0;
  // The loop runs once past the last slash, so a final component without a trailing slash is still
  // read; from ends at size plus one.
  while (from <= argv0.size()) {
    std::size_t slash = argv0.find('/', from);
    if (slash == std::string_view::npos) slash = argv0.size();
    const std::string_view part = argv0.substr(from, slash - from);
    if (!part.empty() && part != ".") last = part;
    from = slash + 1;
  }
  if (last.empty() || last == ".." || !support::is_valid_utf8(last)) return std::nullopt;
  return std::string(last);
}

// Jaro over code points: characters match within a window, then half the out-of-order matches
// count as transpositions.
double jaro_similarity(std::string_view a_text, std::string_view b_text) {
  const std::vector<char32_t> a = code_points(a_text);
  const std::vector<char32_t> b = code_points(b_text);
  // Two empty texts are equal (1); one empty text matches nothing (0).
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // The window is half the longer length minus one, floored at zero: lengths 6 and 6 give 2,
  // lengths 1 and 3 give 0, so only the same position matches.
  std::size_t range = std::max(a.size(), b.size()) / 2;
  range = range > 0 ? range - 1 : 0;
  std::vector<bool> a_flags(a.size(), false);
  std::vector<bool> b_flags(b.size(), false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > range ? i - range : 0;
    const std::size_t hi = std::min(b.size(), i + range + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      // Each character of b can be matched once; the first free equal one in the window is taken.
      if (!b_flags[j] && a[i] == b[j]) {
        a_flags[i] = b_flags[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  // Matched characters of a and of b are paired in order; each unequal pair counts, and the count
  // is then halved.
  std::size_t transpositions = 0;
  std::size_t k = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_flags[i]) continue;
    while (!b_flags[k]) ++k;
    if (a[i] != b[k]) ++transpositions;
    ++k;
  }
  transpositions /= 2;
  const double m = static_cast<double>(matches);
  // Example "MARTHA" against "MARHTA": 6 matches, T/H and H/T differ giving 1 transposition, so
  // (6/6 + 6/6 + 5/6) / 3 ≈ 0.944.
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          static_cast<double>(matches - transpositions) / m) /
         3.0;
}

std::vector<std::string> similar_names(std::string_view typed,
                                       std::span<const std::string_view> candidates) {
  std::vector<std::pair<double, std::string>> ranked;
  for (const std::string_view candidate : candidates) {
    const double confidence = jaro_similarity(typed, candidate);
    // The threshold is strict: a score of exactly 0.7 is left out.
    if (!(confidence > 0.7)) continue;
    // After every candidate that is at least as similar: equal scores keep their order.
    const auto at = std::find_if(ranked.begin(), ranked.end(),
                                 [&](const auto& r) { return r.first > confidence; });
    // Example: scores a 0.8, b 0.9, c 0.8 give a, c, b, so b is the suggestion.
    ranked.insert(at, {confidence, std::string(candidate)});
  }
  std::vector<std::string> names;
  for (auto& r : ranked) names.push_back(std::move(r.second));
  return names;
}

ParseOutcome parse_command_line(const ProgramSpec& program,
                                std::span<const std::string_view> args) {
  // With no arguments at all, bin stays empty and usage lines show the program name.
  Names names{program, std::nullopt};
  if (!args.empty()) names.bin = usage_bin_name(args[0]);
  bool trailing = false;
  // Index 0 is the executable; each iteration returns except for a first "--", so only the first
  // word after it is ever interpreted.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const auto rest = args.subspan(i + 1);
    if (!trailing) {
      // "help" and subcommand names are matched before "--" is seen, so they are honoured only
      // when not escaped.
      if (arg == "help") return parse_help_subcommand(names, rest);
      if (const SubcommandSpec* sub = find_subcommand(program, arg)) {
        return SubcommandParser(names, *sub).parse(rest);
      }
      if (arg == "--") {
        trailing = true;
        continue;
      }
      if (arg.starts_with("--")) {
        const auto [name, value] = split_long(arg);
        // Long names that are not valid UTF-8 are shown lossily and never match --help or
        // --version.
        if (!support::is_valid_utf8(name)) return top_unknown_long(names, lossy(name), rest);
        if (name == "help" || name == "version") {
          // "--help=x" or "--version=x" is an error, not help or version output.
          if (value) {
            return ErrorText{"unexpected value '" + lossy(*value) + "' for '--" +
                                 std::string(name) + "' found; no more were expected",
                             top_usage(names)}
                .render();
          }
          return name == "help" ? top_help(names) : version_exit(program);
        }
        return top_unknown_long(names, std::string(name), rest);
      }
      if (arg.size() > 1 && arg[0] == '-') {
        const std::size_t valid_end = support::utf8_valid_prefix_length(arg);
        std::size_t pos = 1;
        // A single pass: only the first flag letter decides, so "-hV" prints help and "-Vh" prints
        // the version.
        while (true) {
          if (pos >= valid_end) {
            return ErrorText{"unexpected argument '-" + lossy(arg.substr(pos)) + "' found",
                             top_usage(names)}
                .render();
          }
          const std::size_t start = pos;
          const char32_t c = support::decode_utf8(arg, pos);
          if (c == U'h') return top_help(names);
          if (c == U'V') return version_exit(program);
          return ErrorText{
              "unexpected argument '-" + std::string(arg.substr(start, pos - start)) + "' found",
              top_usage(names)}
              .render();
        }
      }
    }
    // Plain words that name no subcommand, and any word after "--", end here.
    return top_word_error(names, arg, trailing);
  }
  // No subcommand was given (only the executable, or it plus "--"), so an empty Cli is returned.
  return Cli{};
}

ParseOutcome parse_command_line(const ProgramSpec& program, int argc, const char* const* argv) {
  std::vector<std::string_view> args;
  // A negative argc is treated as zero arguments.
  args.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return parse_command_line(program, std::span<const std::string_view>(args));
}

}  // namespace kestrix::cli
