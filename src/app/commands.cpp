/*
 * Builds the executable's command table and dispatches on it. Each subcommand has an option list,
 * a build function that turns parsed option values into its CliCommand alternative, and a run
 * function that hands that alternative and the borrowed engine to a front end. subcommand_row
 * joins a build/run pair with the name, summary, options and manual text. The rows must follow the
 * order of CliCommand's variant alternatives, which the static_assert checks at compile time,
 * because run_command picks a row by the variant's index.
 */
#include "app/commands.hpp"

#include <array>

#include "cli/reports.hpp"
#include "hud/server.hpp"
#include "mcp/server.hpp"

namespace kestrix::app {
namespace {

using cli::CliCommand;
using cli::OptionSpec;
using cli::OptionValues;
using cli::ValueKind;
using engine::FleetEngine;
using engine::SAMPLE_SITE_DOMAIN;

// ---- Options, in help order ---------------------------------------------------------------------

constexpr std::array<OptionSpec, 1> kPortOptions = {{
    {'p', "port", "PORT", ValueKind::kPort, "8080", false, "TCP port to listen on, 0 to 65535"},
}};

// Each option has a default ("/" or empty), so build_waf can read all three with text, and a bare
// waf call inspects a root request with no query and no body.
constexpr std::array<OptionSpec, 3> kWafOptions = {{
    {'p', "path", "PATH", ValueKind::kText, "/", false, "request path to inspect"},
    {'q', "query", "QUERY", ValueKind::kText, "", false, "query string to inspect"},
    {'b', "body", "BODY", ValueKind::kText, "", false, "request body to inspect"},
}};

// The path has no default, so build_cache reads it with optional_text. Left out, it stays absent
// and the whole domain is purged; given as an empty string, it is still a path.
constexpr std::array<OptionSpec, 2> kCacheOptions = {{
    {'d', "domain", "DOMAIN", ValueKind::kText, SAMPLE_SITE_DOMAIN, false,
     "domain whose entries are purged"},
    {'p', "path", "PATH", ValueKind::kText, std::nullopt, false,
     "purge only the entry of this path"},
}};

// Both options have defaults, which lets build_backup read them with text.
constexpr std::array<OptionSpec, 2> kBackupOptions = {{
    {'d', "domain", "DOMAIN", ValueKind::kText, SAMPLE_SITE_DOMAIN, false, "domain to snapshot"},
    {'b', "bucket", "BUCKET", ValueKind::kText, "telmira-vault", false,
     "object-storage bucket named in the snapshot's address"},
}};

// The query has no default and is the only option marked with true, unlike the others.
constexpr std::array<OptionSpec, 1> kSearchOptions = {{
    {'q', "query", "QUERY", ValueKind::kText, std::nullopt, true, "text to search for"},
}};

// ---- What each subcommand builds from its values, and what runs it ------------------------------

CliCommand::Status build_status(const OptionValues&) { return {}; }
// The Status alternative carries no values, so this prints the report and always exits with 0.
int run_status(FleetEngine& engine, const CliCommand::Status&) {
  cli::print_status_report(engine);
  return 0;
}

// The port was parsed as ValueKind::kPort, and 8080 is used when none is given.
CliCommand::Run build_run(const OptionValues& v) { return {v.port("port")}; }
// The report and the banner are printed before serving starts. The exit status is whatever
// start_hud_server returns, which the manual text gives as 1 when the port cannot be bound.
int run_run(FleetEngine& engine, const CliCommand::Run& c) {
  cli::print_status_report(engine);
  cli::print_run_banner(c.port);
  return hud::start_hud_server(engine, c.port);
}

// The braces fill Waf's members in option order: path, query, body.
CliCommand::Waf build_waf(const OptionValues& v) {
  return {v.text("path"), v.text("query"), v.text("body")};
}
int run_waf(FleetEngine& engine, const CliCommand::Waf& c) {
  cli::run_waf_command(engine, c.path, c.query, c.body);
  return 0;
}

// The path stays an optional here, so run_cache can tell "no path" apart from an empty one.
CliCommand::Cache build_cache(const OptionValues& v) {
  return {v.text("domain"), v.optional_text("path")};
}
int run_cache(FleetEngine& engine, const CliCommand::Cache& c) {
  cli::run_cache_command(engine, c.domain, c.path);
  return 0;
}

CliCommand::Backup build_backup(const OptionValues& v) {
  return {v.text("domain"), v.text("bucket")};
}
int run_backup(FleetEngine& engine, const CliCommand::Backup& c) {
  cli::run_backup_command(engine, c.domain, c.bucket);
  return 0;
}

// The query is passed on exactly as parsed, with nothing trimmed.
CliCommand::Search build_search(const OptionValues& v) { return {v.text("query")}; }
int run_search(FleetEngine& engine, const CliCommand::Search& c) {
  cli::run_search_command(engine, c.query);
  return 0;
}

CliCommand::Ui build_ui(const OptionValues& v) { return {v.port("port")}; }
// Unlike run_run, this prints no status report or banner before serving.
int run_ui(FleetEngine& engine, const CliCommand::Ui& c) {
  return hud::start_hud_server(engine, c.port);
}

CliCommand::Mcp build_mcp(const OptionValues&) { return {}; }
// The exit status is 0 no matter how the stdio session ends.
int run_mcp(FleetEngine& engine, const CliCommand::Mcp&) {
  mcp::run_mcp_server(engine);
  return 0;
}

// ---- The table ----------------------------------------------------------------------------------

using cli::subcommand_row;

// The rows follow the variant order Status, Run, Waf, Cache, Backup, Search, Ui, Mcp. Moving a row
// without moving its alternative breaks the index lookup in run_command, and grammar_is_sound
// rejects that at build time.
constexpr std::array<cli::SubcommandSpec, 8> kSubcommands = {{
    subcommand_row<build_status, run_status>(
        "status", "Show live status of all 8 orvane fleet services", {},
        "Prints the status report of a freshly built engine: the hardware node, the cache hit "
        "ratio, the blocked-threat and visitor counters and the eight services with their "
        "latency. Running the program without a command does the same."),
    subcommand_row<build_run, run_run>(
        "run", "Start the 8-in-1 server daemon with Zero-Electron Web HUD & WordPress API",
        kPortOptions,
        "Prints the status report and a start-up line, then serves the web console (at / and "
        "/dashboard) and the JSON API (under /api/) over HTTP/1.1 on 127.0.0.1 until the process "
        "is killed. Only loopback clients can connect. A request is refused with 403 Forbidden "
        "when its Host header names another host, when its Origin header is not the server's own "
        "origin as the client reached it, or when the browser marks it as cross-site with "
        "Sec-Fetch-Site (except for opening the console page itself). If the port cannot be "
        "bound, a message goes to standard error and the program ends with exit status 1."),
    subcommand_row<build_waf, run_waf>(
        "waf", "Inspect URL, query string, or payload with Orvane L7 WAF", kWafOptions,
        "Inspects one request made of the given path, query string and body (with the user agent "
        "\"OrvaneInspector/1.0\") in four stages and prints either the clean verdict or the "
        "threat type and the rule that matched."),
    subcommand_row<build_cache, run_cache>(
        "cache", "Purge in-memory RAM cache for a domain", kCacheOptions,
        "Purges the in-memory page cache entries of the domain and prints how many records were "
        "cleared. Without a path every entry of the domain is purged; with one only the entry of "
        "that path (an empty path is a path too). Each process starts with an empty cache."),
    subcommand_row<build_backup, run_backup>(
        "backup", "Trigger an instant 2-second encrypted hot snapshot backup", kBackupOptions,
        "Takes a hot snapshot of the domain and prints its identifier, its storage address in the "
        "bucket and its SHA-256 checksum. The snapshot lives in memory only: nothing is written "
        "to disk or uploaded."),
    subcommand_row<build_search, run_search>(
        "search", "Search product catalog with sub-millisecond typo tolerance", kSearchOptions,
        "Searches the built-in product catalogue and prints the hits, best first, with price, "
        "score and whether a typo (one edit in a word) was corrected. The query is taken exactly "
        "as typed."),
    subcommand_row<build_ui, run_ui>(
        "ui", "Launch Zero-Electron local Web HUD", kPortOptions,
        "Serves the web console and the JSON API like run, on 127.0.0.1, without printing the "
        "status report first."),
    subcommand_row<build_mcp, run_mcp>(
        "mcp", "Run Stdio JSON-RPC 2.0 MCP server for AI coding agents", {},
        "Serves the Model Context Protocol (revision 2024-11-05) as JSON-RPC 2.0 over standard "
        "input and output, one message per line, until standard input ends. The tools are "
        "kestrix_status, kestrix_purge_cache, kestrix_waf_inspect, kestrix_backup_hot and "
        "kestrix_search. Nothing else is printed."),
}};

// The executable name, the engine's version, the summary and the rows that the parser and docgen
// read through program().
constexpr cli::ProgramSpec kProgram = {
    "orvane-kestrix",
    engine::kVersion,
    "Orvane Kestrix Core 8-in-1 - Enterprise Web, WAF, Cache & Cloudless Hosting Fleet Suite",
    kSubcommands,
};

// A CliCommand alternative without a row, a row out of the alternatives' order, or an unusable
// default fails the build here.
static_assert(cli::grammar_is_sound(kProgram));

}  // namespace

// Returns a reference to the namespace-scope constant, so it stays valid for the whole run.
const cli::ProgramSpec& program() { return kProgram; }

int run_command(FleetEngine& engine, const cli::Cli& cli) {
  // With no subcommand, value_or builds a Status command, so a bare invocation prints the status
  // report. For example, "cache -d x" gives a Cache command at index 3, so kSubcommands[3].run
  // builds nothing new and calls run_cache.
  const CliCommand command = cli.command.value_or(CliCommand{CliCommand::Status{}});
  // grammar_is_sound: the row of an alternative sits at the alternative's index.
  return kSubcommands[command.value.index()].run(engine, command);
}

}  // namespace kestrix::app
