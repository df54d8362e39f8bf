// Fuzzes the command-line parser. The input is split at NUL bytes into the process arguments.
//   - Every argument list gives either a Cli or the text that ends the process: help and version
//     on standard output with status 0, usage errors ("error: ...") on standard error with
//     status 2, always with a usage line; the text is never empty and ends with a line feed.
//   - Parsing is deterministic.
//   - Every value in a Cli is valid UTF-8, and the Cli written back as a canonical argument list
//     ("--option=value" for every option, in table order) parses to the same Cli.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/commands.hpp"
#include "cli/grammar.hpp"
#include "cli/parser.hpp"
#include "property.hpp"
#include "support/unicode.hpp"

namespace {

using namespace kestrix;
using cli::CliCommand;

using kestrix_fuzz::check;

void add_option(std::vector<std::string>& args, std::string_view name, std::string_view value) {
  check(support::is_valid_utf8(value), "option values are valid UTF-8");
  args.push_back("--" + std::string(name) + "=" + std::string(value));
}

// The canonical argument list of a parsed command line.
std::vector<std::string> render(const cli::Cli& parsed) {
  std::vector<std::string> args = {"orvane-kestrix"};
  if (!parsed.command) return args;
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, CliCommand::Status>) {
          args.emplace_back("status");
        } else if constexpr (std::is_same_v<T, CliCommand::Run>) {
          args.emplace_back("run");
          add_option(args, "port", std::to_string(c.port));
        } else if constexpr (std::is_same_v<T, CliCommand::Ui>) {
          args.emplace_back("ui");
          add_option(args, "port", std::to_string(c.port));
        } else if constexpr (std::is_same_v<T, CliCommand::Waf>) {
          args.emplace_back("waf");
          add_option(args, "path", c.path);
          add_option(args, "query", c.query);
          add_option(args, "body", c.body);
        } else if constexpr (std::is_same_v<T, CliCommand::Cache>) {
          args.emplace_back("cache");
          add_option(args, "domain", c.domain);
          if (c.path) add_option(args, "path", *c.path);
        } else if constexpr (std::is_same_v<T, CliCommand::Backup>) {
          args.emplace_back("backup");
          add_option(args, "domain", c.domain);
          add_option(args, "bucket", c.bucket);
        } else if constexpr (std::is_same_v<T, CliCommand::Search>) {
          args.emplace_back("search");
          add_option(args, "query", c.query);
        } else {
          static_assert(std::is_same_v<T, CliCommand::Mcp>);
          args.emplace_back("mcp");
        }
      },
      parsed.command->value);
  return args;
}

cli::ParseOutcome parse(const std::vector<std::string>& args) {
  std::vector<std::string_view> views(args.begin(), args.end());
  return cli::parse_command_line(app::program(), views);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::vector<std::string> args;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  for (;;) {
    const std::size_t nul = input.find('\0', start);
    args.emplace_back(input.substr(start, nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }

  const cli::ParseOutcome outcome = parse(args);
  check(outcome == parse(args), "parsing is deterministic");

  if (const auto* exit = std::get_if<cli::ParseExit>(&outcome)) {
    check(!exit->text.empty() && exit->text.back() == '\n', "exit text ends with a line feed");
    if (exit->to_stderr) {
      check(exit->exit_status == 2, "usage errors exit with status 2");
      check(exit->text.starts_with("error: "), "usage errors start with error:");
      check(exit->text.find("\n\nUsage: ") != std::string::npos, "usage errors show a usage line");
    } else {
      check(exit->exit_status == 0, "help and version exit with status 0");
      check(!exit->text.starts_with("error: "), "help is not an error");
    }
    return 0;
  }

  const cli::Cli& parsed = std::get<cli::Cli>(outcome);
  if (parsed.command) {
    // A subcommand was named, so the arguments hold its name.
    bool named = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      named = named || cli::find_subcommand(app::program(), args[i]) != nullptr;
    }
    check(named, "a parsed subcommand was named on the command line");
  }
  const cli::ParseOutcome again = parse(render(parsed));
  check(std::holds_alternative<cli::Cli>(again), "the canonical form parses");
  check(std::get<cli::Cli>(again) == parsed, "the canonical form parses to the same Cli");
  return 0;
}
