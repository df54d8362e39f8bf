#include "cli/grammar.hpp"

#include <array>

#include "engine/fleet_engine.hpp"

namespace kestrix::cli {
namespace {

using engine::SAMPLE_SITE_DOMAIN;

constexpr std::array<OptionSpec, 1> kPortOptions = {{
    {'p', "port", "PORT", ValueKind::kPort, "8080", false},
}};

constexpr std::array<OptionSpec, 3> kWafOptions = {{
    {'p', "path", "PATH", ValueKind::kText, "/", false},
    {'q', "query", "QUERY", ValueKind::kText, "", false},
    {'b', "body", "BODY", ValueKind::kText, "", false},
}};

constexpr std::array<OptionSpec, 2> kCacheOptions = {{
    {'d', "domain", "DOMAIN", ValueKind::kText, SAMPLE_SITE_DOMAIN, false},
    {'p', "path", "PATH", ValueKind::kText, std::nullopt, false},
}};

constexpr std::array<OptionSpec, 2> kBackupOptions = {{
    {'d', "domain", "DOMAIN", ValueKind::kText, SAMPLE_SITE_DOMAIN, false},
    {'b', "bucket", "BUCKET", ValueKind::kText, "telmira-vault", false},
}};

constexpr std::array<OptionSpec, 1> kSearchOptions = {{
    {'q', "query", "QUERY", ValueKind::kText, std::nullopt, true},
}};

constexpr std::array<SubcommandSpec, 8> kSubcommands = {{
    {"status", "Show live status of all 8 orvane fleet services", {}},
    {"run", "Start the 8-in-1 server daemon with Zero-Electron Web HUD & WordPress API",
     kPortOptions},
    {"waf", "Inspect URL, query string, or payload with Orvane L7 WAF", kWafOptions},
    {"cache", "Purge in-memory RAM cache for a domain", kCacheOptions},
    {"backup", "Trigger an instant 2-second encrypted hot snapshot backup", kBackupOptions},
    {"search", "Search product catalog with sub-millisecond typo tolerance", kSearchOptions},
    {"ui", "Launch Zero-Electron local Web HUD", kPortOptions},
    {"mcp", "Run Stdio JSON-RPC 2.0 MCP server for AI coding agents", {}},
}};

constexpr ProgramSpec kProgram = {
    "orvane-kestrix",
    engine::kVersion,
    "Orvane Kestrix Core 8-in-1 - Enterprise Web, WAF, Cache & Cloudless Hosting Fleet Suite",
    kSubcommands,
};

}  // namespace

const ProgramSpec& program_grammar() { return kProgram; }

const SubcommandSpec* find_subcommand(std::string_view name) {
  for (const SubcommandSpec& sub : kSubcommands) {
    if (sub.name == name) return &sub;
  }
  return nullptr;
}

}  // namespace kestrix::cli
