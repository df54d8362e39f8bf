#include "cli/docs.hpp"

#include <array>
#include <cctype>

#include <fmt/format.h>

namespace kestrix::cli {
namespace {

constexpr std::array<ManExample, 8> kExamples = {{
    {"", "Print the status report, the same as the status command."},
    {"waf --path /login --query 'id=1 UNION SELECT password'",
     "Inspect a request; this one is blocked as SqlInjection."},
    {"search -q 'woocomerce cart'",
     "Search the catalogue; the typo in the first word is corrected."},
    {"cache --domain store.example.com --path /checkout", "Purge one cached page."},
    {"backup -b nightly", "Snapshot the sample site into the bucket \"nightly\"."},
    {"run --port 9090", "Serve the web console at http://127.0.0.1:9090/."},
    {"help cache", "Print the help of the cache command."},
    {"status | less -R",
     "Page through the report. A pipe gets no colour; set CLICOLOR_FORCE=1 to keep it."},
}};

constexpr std::string_view kPrintHelp = "Print help";
constexpr std::string_view kPrintVersion = "Print version";

// roff for an option name: every "-" is a minus sign, which roff prints as an ASCII hyphen.
std::string roff_option(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '-') {
      out += "\\-";
    } else if (c == '\\') {
      out += "\\e";
    } else {
      out += c;
    }
  }
  return out;
}

// A bash or zsh function name built from the program name: letters, digits and "_".
std::string shell_identifier(std::string_view name) {
  std::string out;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    out += (std::isalnum(u) != 0 || c == '_') ? c : '_';
  }
  return out;
}

// A single-quoted word for bash or zsh.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

// Escapes the characters `_arguments` and `_describe` give a meaning to inside a description.
std::string zsh_spec_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ':' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string default_sentence(const OptionSpec& option) {
  if (option.required) return "Required.";
  if (!option.default_value) return "No default.";
  if (option.default_value->empty()) return "Default: empty.";
  return fmt::format("Default: \\fB{}\\fR.", roff_escape(*option.default_value));
}

void append_man_option(std::string& out, const OptionSpec& option) {
  out += fmt::format(".TP\n\\fB\\-{}\\fR, \\fB{}\\fR \\fI{}\\fR\n", option.short_name,
                     roff_option(fmt::format("--{}", option.long_name)), option.value_name);
  if (!option.meaning.empty()) {
    std::string sentence(option.meaning);
    sentence[0] = static_cast<char>(std::toupper(sentence[0]));
    out += roff_escape(sentence) + ". ";
  }
  out += default_sentence(option) + "\n";
}

void append_man_commands(std::string& out, const ProgramSpec& program) {
  out += ".SH COMMANDS\n";
  for (const SubcommandSpec& sub : program.subcommands) {
    out += fmt::format(".SS \"{} {}\"\n", roff_option(program.name),
                       roff_option(subcommand_usage(sub)));
    out += roff_escape(sub.about) + ".\n";
    if (!sub.details.empty()) out += ".PP\n" + roff_escape(sub.details) + "\n";
    for (const OptionSpec& option : sub.options) append_man_option(out, option);
    out += fmt::format(".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\n{}.\n", kPrintHelp);
  }
  out += fmt::format(".SS \"{} help [COMMAND]\"\n", roff_option(program.name));
  out += roff_escape(kHelpSubcommandAbout) +
         ". With a command, the same as that command's \\fB\\-\\-help\\fR.\n";
}

void append_man_synopsis(std::string& out, const ProgramSpec& program) {
  out += ".SH SYNOPSIS\n";
  out += fmt::format(".B {}\n[\\fB\\-h\\fR | \\fB\\-V\\fR] [\\fICOMMAND\\fR]\n",
                     roff_option(program.name));
  for (const SubcommandSpec& sub : program.subcommands) {
    out += fmt::format(".br\n.B {}\n\\fB{}\\fR", roff_option(program.name), sub.name);
    for (const OptionSpec& option : sub.options) {
      const std::string form =
          fmt::format("\\fB\\-{}\\fR \\fI{}\\fR", option.short_name, option.value_name);
      out += option.required ? " " + form : " [" + form + "]";
    }
    out += "\n";
  }
}

void append_man_environment(std::string& out) {
  out +=
      ".SH ENVIRONMENT\n"
      "Reports are coloured with ANSI escape sequences. Whether they are is decided once per "
      "process: colour is on when \\fBCLICOLOR_FORCE\\fR is set to anything but 0; otherwise it "
      "is off when \\fBNO_COLOR\\fR is set (to any value, 0 included); otherwise it is on exactly "
      "when standard output is a terminal and \\fBCLICOLOR\\fR is not 0. Widths and texts are "
      "the same either way. The HUD server's own start-up line always carries its colour "
      "sequences.\n"
      ".TP\n.B CLICOLOR\nSet to 0 to turn colour off on a terminal.\n"
      ".TP\n.B CLICOLOR_FORCE\nSet to anything but 0 to colour reports also when standard output "
      "is a pipe or a file. Wins over \\fBNO_COLOR\\fR.\n"
      ".TP\n.B NO_COLOR\nSet to any value to turn colour off, unless \\fBCLICOLOR_FORCE\\fR "
      "forces it.\n"
      ".PP\nNo other variable, and no configuration file, is read.\n";
}

void append_man_examples(std::string& out, const ProgramSpec& program) {
  out += ".SH EXAMPLES\n";
  for (const ManExample& example : man_examples()) {
    std::string line(program.name);
    if (!example.arguments.empty()) line += " " + std::string(example.arguments);
    out +=
        fmt::format(".TP\n\\fB{}\\fR\n{}\n", roff_option(line), roff_escape(example.explanation));
  }
}

// bash: one `case` arm per subcommand setting its long options, their short forms and, when the
// word being completed is an option's value, that option's default.
void append_bash_subcommand(std::string& out, const SubcommandSpec& sub) {
  out += fmt::format("        {})\n", sub.name);
  std::string longs;
  std::string shorts;
  for (const OptionSpec& option : sub.options) {
    longs += fmt::format(" --{}", option.long_name);
    shorts += fmt::format(" -{}", option.short_name);
  }
  out += fmt::format("            long_options=({})\n", longs.empty() ? "" : longs.substr(1));
  out += fmt::format("            short_options=({})\n", shorts.empty() ? "" : shorts.substr(1));
  if (!sub.options.empty()) {
    out += "            case $opt in\n";
    for (const OptionSpec& option : sub.options) {
      std::string values;
      if (option.default_value && !option.default_value->empty()) {
        values = shell_quote(*option.default_value);
      }
      out += fmt::format("                -{} | --{}) in_value=1 values=({}) ;;\n",
                         option.short_name, option.long_name, values);
    }
    out += "            esac\n";
  }
  out += "            ;;\n";
}

void append_zsh_subcommand(std::string& out, const SubcommandSpec& sub) {
  out += fmt::format("        {})\n          _arguments \\\n", sub.name);
  for (const OptionSpec& option : sub.options) {
    std::string description(option.meaning);
    if (option.required) {
      description += " (required)";
    } else if (option.default_value) {
      description +=
          fmt::format(" (default: {})", option.default_value->empty() ? std::string_view("empty")
                                                                      : *option.default_value);
    }
    std::string action = " ";
    if (option.default_value && !option.default_value->empty()) {
      action = "(" + zsh_spec_escape(*option.default_value) + ")";
    }
    const std::string tail =
        fmt::format("[{}]:{}:{}", zsh_spec_escape(description), option.value_name, action);
    out += fmt::format("            {}{{-{}+,--{}=}}{} \\\n",
                       shell_quote(fmt::format("(-{} --{})", option.short_name, option.long_name)),
                       option.short_name, option.long_name, shell_quote(tail));
  }
  out += fmt::format("            '(- *)'{{-h,--help}}'[{}]' && ret=0\n          ;;\n", kPrintHelp);
}

}  // namespace

std::span<const ManExample> man_examples() { return kExamples; }

std::string roff_escape(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

std::string render_man_page(const ProgramSpec& program) {
  std::string upper(program.name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  std::string out;
  out += fmt::format(
      ".\\\" Generated from the command-line grammar of {} {} by docgen; do not edit.\n",
      program.name, program.version);
  out += fmt::format(".TH {} 1 \"\" \"{} {}\" \"User Commands\"\n", roff_option(upper),
                     roff_option(program.name), program.version);
  out +=
      fmt::format(".SH NAME\n{} \\- {}\n", roff_option(program.name), roff_escape(program.about));
  append_man_synopsis(out, program);

  out += ".SH DESCRIPTION\n";
  out += fmt::format(
      "\\fB{}\\fR is one console program for a web-site operator's machine: an in-memory "
      "engine with a layer-7 web application firewall, a RAM page cache, a typo-tolerant "
      "catalogue search, cookie-free visitor analytics, a hot-snapshot backup vault and a live "
      "status table of eight services. Each command builds a fresh engine, runs one front end and "
      "ends: a one-shot report on the terminal, the web console and JSON API on the loopback "
      "address, or a tool server for AI coding agents on standard input and output. All state "
      "lives in memory and is lost at exit; nothing is written to disk and no outbound "
      "connection is opened.\n",
      roff_option(program.name));
  out +=
      ".PP\n"
      "Each option takes exactly one value, written \\fB\\-\\-name\\fR \\fIvalue\\fR, "
      "\\fB\\-\\-name=\\fR\\fIvalue\\fR, \\fB\\-n\\fR \\fIvalue\\fR, \\fB\\-n=\\fR\\fIvalue\\fR or "
      "\\fB\\-n\\fR\\fIvalue\\fR; a value that begins with \\- must be attached with = or directly "
      "after the short form. Values are taken verbatim and may be empty. Each option may be "
      "given once, and only after its own command.\n";

  append_man_commands(out, program);

  out += ".SH OPTIONS\n";
  out += fmt::format(".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\n{}.\n", kPrintHelp);
  out += fmt::format(".TP\n\\fB\\-V\\fR, \\fB\\-\\-version\\fR\n{} (\"{} {}\").\n", kPrintVersion,
                     program.name, program.version);

  out +=
      ".SH \"EXIT STATUS\"\n"
      ".TP\n.B 0\nThe command ran, or help or the version was printed.\n"
      ".TP\n.B 1\nThe HUD server of run or ui could not bind its port (the reason is printed on "
      "standard error).\n"
      ".TP\n.B 2\nThe command line was wrong; the error, a usage line and sometimes a suggestion "
      "are printed on standard error.\n"
      ".TP\n.B non-zero\nA report could not be written (\"failed printing to stdout: \" and the "
      "system's reason on standard error), or the run time could not be started.\n";

  append_man_environment(out);

  out +=
      ".SH FILES\n"
      ".TP\n.I /etc/machine\\-id\n"
      "Read once at start-up (or \\fI/var/lib/dbus/machine\\-id\\fR, or else the host name) to "
      "derive the hardware node identifier of the status report. No file is ever written.\n"
      ".PP\nThe shell completions are installed as "
      "\\fIshare/bash\\-completion/completions/" +
      roff_option(program.name) + "\\fR and \\fIshare/zsh/vendor\\-completions/_" +
      roff_option(program.name) + "\\fR under the installation prefix.\n";

  append_man_examples(out, program);
  return out;
}

std::string render_bash_completion(const ProgramSpec& program) {
  const std::string function = "_" + shell_identifier(program.name);
  std::string names;
  for (const SubcommandSpec& sub : program.subcommands) names += fmt::format(" {}", sub.name);

  std::string out;
  out += fmt::format("# bash completion for {}{:>40}\n", program.name, "-*- shell-script -*-");
  out +=
      fmt::format("# Generated from the command-line grammar of {} {} by docgen; do not edit.\n\n",
                  program.name, program.version);
  out += function + "() {\n";
  out += fmt::format("    local -a subcommands=({})\n", names.substr(1));
  out += R"(    local cur=${COMP_WORDS[COMP_CWORD]} prev="" i w
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # The subcommand is the first word that is not an option: top-level options take no value.
    local sub="" sub_at=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} != -* ]]; then
            sub=${COMP_WORDS[i]} sub_at=$i
            break
        fi
    done

    local -a candidates=()
    if [[ -z $sub ]]; then
        if [[ $cur == -* ]]; then
            candidates=(--help --version)
        else
)";
  out += "            candidates=(\"${subcommands[@]}\" help)\n";
  out += R"(        fi
    elif [[ $sub == help ]]; then
)";
  out += "        ((COMP_CWORD == sub_at + 1)) && candidates=(\"${subcommands[@]}\")\n";
  out += R"(    else
        # The option whose value is being completed: `--name value`, or `--name=value`, which bash
        # splits into "--name", "=" and "value" unless "=" was taken out of COMP_WORDBREAKS.
        local opt="" prefix=""
        if [[ $cur == = ]]; then
            opt=$prev cur=""
        elif [[ $prev == = ]] && ((COMP_CWORD >= 2)); then
            opt=${COMP_WORDS[COMP_CWORD - 2]}
        elif [[ $cur == --*=* ]]; then
            opt=${cur%%=*} prefix=${cur%%=*}= cur=${cur#*=}
        else
            opt=$prev
        fi

        local -a long_options=() short_options=() values=()
        local in_value=0
        case $sub in
)";
  for (const SubcommandSpec& sub : program.subcommands) append_bash_subcommand(out, sub);
  out += R"(        *) return 0 ;;
        esac

        if ((in_value)); then
            for w in "${values[@]}"; do
                [[ $w == "$cur"* ]] && COMPREPLY+=("$prefix$w")
            done
            return 0
        fi
        [[ $cur == -* ]] || return 0

        # Each option may be given once: leave out those already on the line.
        local -A given=()
        for ((i = sub_at + 1; i < COMP_CWORD; i++)); do
            w=${COMP_WORDS[i]}
            if [[ $w == = ]]; then
                ((i++))
                continue
            fi
            case $w in
                --?*) given[${w%%=*}]=1 ;;
                -?*) given[${w:0:2}]=1 ;;
            esac
        done
        for ((i = 0; i < ${#long_options[@]}; i++)); do
            [[ -n ${given[${long_options[i]}]-} || -n ${given[${short_options[i]}]-} ]] && continue
            candidates+=("${long_options[i]}")
        done
        # --help is offered when none of the command's own options fits.
        local fits=0
        for w in "${candidates[@]}"; do
            [[ $w == "$cur"* ]] && fits=1
        done
        ((fits)) || candidates=(--help)
    fi

    for w in "${candidates[@]}"; do
        [[ $w == "$cur"* ]] && COMPREPLY+=("$w")
    done
    return 0
}
)";
  out += fmt::format("complete -F {} {}\n", function, program.name);
  return out;
}

std::string render_zsh_completion(const ProgramSpec& program) {
  const std::string prefix = "_" + std::string(program.name);
  std::string subcommand_items;
  for (const SubcommandSpec& sub : program.subcommands) {
    subcommand_items +=
        fmt::format("    {}\n", shell_quote(fmt::format("{}:{}", sub.name, sub.about)));
  }

  std::string out;
  out += fmt::format("#compdef {}\n", program.name);
  out += fmt::format(
      "# zsh completion for {} {}, generated from its command-line grammar by docgen; do not "
      "edit.\n\n",
      program.name, program.version);

  // The first word offers every subcommand and `help`; the word after `help` only the others.
  const std::string help_item =
      "    " + shell_quote(fmt::format("help:{}", kHelpSubcommandAbout)) + "\n";
  out += fmt::format(
      "{}_commands() {{\n  local -a commands=(\n{}{}  )\n"
      "  _describe -t commands '{} command' commands\n}}\n\n",
      prefix, subcommand_items, help_item, program.name);
  out += fmt::format(
      "{}_subcommands() {{\n  local -a subcommands=(\n{}  )\n"
      "  _describe -t commands '{} command' subcommands\n}}\n\n",
      prefix, subcommand_items, program.name);

  out += prefix + "() {\n";
  out += "  local curcontext=$curcontext state state_descr line ret=1\n";
  out += "  typeset -A opt_args\n\n";
  out += "  _arguments -C \\\n";
  out += fmt::format("    '(- : *)'{{-h,--help}}'[{}]' \\\n", kPrintHelp);
  out += fmt::format("    '(- : *)'{{-V,--version}}'[{}]' \\\n", kPrintVersion);
  out += fmt::format("    '1: :{}_commands' \\\n", prefix);
  out += "    '*:: :->subcommand' && return 0\n\n";
  out += "  case $state in\n    subcommand)\n";
  out += fmt::format("      curcontext=${{curcontext%:*:*}}:{}-$words[1]:\n", program.name);
  out += "      case $words[1] in\n";
  for (const SubcommandSpec& sub : program.subcommands) append_zsh_subcommand(out, sub);
  out += fmt::format(
      "        help)\n          _arguments '1: :{}_subcommands' && ret=0\n          ;;\n", prefix);
  out += "      esac\n      ;;\n  esac\n  return ret\n}\n\n";
  out += prefix + " \"$@\"\n";
  return out;
}

}  // namespace kestrix::cli
