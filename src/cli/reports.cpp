/*
 * Renders the fleet commands' terminal reports and runs those commands against the engine. Each
 * render_* function builds a complete string from its data and a colour flag through Report, which
 * appends plain text directly and styled pieces through Style. The run_* and print_* functions ask
 * colouring_enabled once, write any header to standard output, call the engine, then write the
 * rendered result. Numbers are shown through format_shortest, which avoids exponents, or
 * format_fixed with a set number of decimals.
 */
#include "cli/reports.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "support/output.hpp"
#include "support/style.hpp"
#include "support/unicode.hpp"

namespace kestrix::cli {
namespace {

using support::Color;
using support::Style;

// Shared styles, each a colour plus a bold flag, applied only when a report is coloured.
constexpr Style kBold{Color::kNone, true};
constexpr Style kRed{Color::kRed, false};
constexpr Style kRedBold{Color::kRed, true};
constexpr Style kGreen{Color::kGreen, false};
constexpr Style kGreenBold{Color::kGreen, true};
constexpr Style kYellow{Color::kYellow, false};
constexpr Style kMagentaBold{Color::kMagenta, true};
constexpr Style kCyan{Color::kCyan, false};
constexpr Style kCyanBold{Color::kCyan, true};

// Width of the horizontal rules in characters, '=' for heavy and '-' for light.
constexpr std::size_t kRuleWidth = 73;

/// Appends pieces of one report: plain text as it is, styled items through Style.
class Report {
 public:
  // Accumulates one report; colored is fixed at construction and passed with every styled item.
  explicit Report(bool colored) : colored_(colored) {}

  Report& text(std::string_view s) {
    out_.append(s);
    return *this;
  }
  // width is handed to Style::append with the text; zero, the default, is used where no column
  // width is wanted.
  Report& item(const Style& style, std::string_view s, std::size_t width = 0) {
    style.append(out_, s, colored_, width);
    return *this;
  }
  Report& heavy_rule() { return item(kCyan, std::string(kRuleWidth, '=')); }
  Report& light_rule() { return item(kCyan, std::string(kRuleWidth, '-')); }

  // Moves the built text out; each render function calls it once at the end.
  std::string take() { return std::move(out_); }

 private:
  bool colored_;
  std::string out_;
};

}  // namespace

// Prints a double in plain decimal with as few digits as read back exactly: 0.0025 gives "0.0025",
// 1500.0 gives "1500", 12.5 gives "12.5" and 0.0 gives "0".
std::string format_shortest(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  // Scientific to_chars without a precision yields the shortest form that reads back to the same
  // value, e.g. "1.25e+01".
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // "-d.ddde+XX": split into sign, significant digits and decimal exponent.
  std::size_t pos = 0;
  std::string out;
  if (sci[0] == '-') {
    out.push_back('-');
    pos = 1;
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e; ++i) {
    if (sci[i] != '.') digits.push_back(sci[i]);
  }
  // The exponent after 'e' carries its sign, so "e-03" reads as -3.
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // Example: "2.5e-03" gives digits "25" and point -2.
  const long point = static_cast<long>(exponent) + 1;  // digits before the decimal point
  const long count = static_cast<long>(digits.size());
  // With point -2: "0.", then two zeros, then "25", giving "0.0025".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// Always exactly digits decimals, e.g. 93.46 with 1 gives "93.5".
std::string format_fixed(double value, int digits) { return fmt::format("{:.{}f}", value, digits); }

// Layout: heavy rule, title with version, heavy rule, node and counters, light rule, one row per
// service, closing heavy rule.
std::string render_status_report(const engine::StatusSnapshot& s, bool colored) {
  Report r(colored);
  r.text("\n").heavy_rule().text("\n");
  r.item(kGreenBold, "⚡ TELMIRA ORVANE KESTRIX 8-IN-1 — FLEET OPS")
      .text(" ")
      .item(kYellow, "v" + s.version)
      .text("\n");
  r.heavy_rule().text("\n");
  // Only the start of the node id is shown, cut by first_chars at 16.
  r.text("Hardware Node:     ").item(kCyanBold, support::first_chars(s.node_id, 16)).text("\n");
  r.text("Cache Hit Ratio:   ")
      .text(format_fixed(s.cache_hit_ratio_pct, 1))
      .text("% | Blocked Threats: ")
      .item(kRedBold, std::to_string(s.blocked_threats_count))
      .text(" | Visitors: ")
      .item(kCyanBold, std::to_string(s.unique_visitors))
      .text("\n");
  r.light_rule().text("\n");
  r.text("ACTIVE MASTER SERVICES (8-IN-1 SUITE):\n");
  for (const engine::ServiceStatus& row : s.services) {
    // Each service row passes width 38 for the name and 8 for the status, then the latency in
    // milliseconds through format_shortest; the check mark is printed for every row whatever its
    // status.
    r.text("  [")
        .item(kGreenBold, "✔")
        .text("] ")
        .item(kBold, row.name, 38)
        .text(" ")
        .item(kGreen, row.status, 8)
        .text(" (")
        .text(format_shortest(row.latency_ms))
        .text("ms)\n");
  }
  r.heavy_rule().text("\n");
  return r.take();
}

std::string render_run_banner(std::uint16_t port, bool colored) {
  Report r(colored);
  r.text("\n")
      .item(kGreenBold, "▶")
      .text(" Starting Orvane Kestrix 8-in-1 Daemon on 127.0.0.1:")
      .text(std::to_string(port))
      .text("...\n");
  return r.take();
}

std::string render_waf_header(std::string_view path, std::string_view query, std::string_view body,
                              bool colored) {
  Report r(colored);
  r.text("\n").item(kCyanBold, "🛡️ ORVANE L7 WAF THREAT INSPECTOR").text("\n");
  r.text("Target Path:  ").item(kYellow, path).text("\n");
  r.text("Query String: ").item(kYellow, query).text("\n");
  r.text("Body Payload: ").item(kYellow, body).text("\n");
  return r.take();
}

std::string render_waf_verdict(const engine::WafVerdict& verdict, bool colored) {
  Report r(colored);
  if (verdict.is_blocked) {
    r.text("\n")
        .item(kRedBold, "❌")
        .text(" BLOCKED: Threat Detected [")
        .text(engine::threat_type_name(verdict.threat_type))
        .text("]\n");
    // The matched-rule line is printed only when the verdict names a rule.
    if (verdict.rule_matched) r.text("Matched Rule: ").item(kRed, *verdict.rule_matched).text("\n");
  } else {
    r.text("\n")
        .item(kGreenBold, "✔")
        .text(" CLEAN: Request passed all 4 inspection stages with 0 anomalies.\n");
  }
  return r.take();
}

std::string render_cache_report(std::uint64_t removed, std::string_view domain, bool colored) {
  Report r(colored);
  r.text("\n")
      .item(kGreenBold, "⚡")
      .text(" In-Memory Cache Purged: ")
      .text(std::to_string(removed))
      .text(" records cleared for host '")
      .item(kCyanBold, domain)
      .text("'\n");
  return r.take();
}

std::string render_backup_header(bool colored) {
  Report r(colored);
  r.text("\n").item(kMagentaBold, "📦 2-SECOND ENCRYPTED HOT SNAPSHOT VAULT").text("\n");
  return r.take();
}

std::string render_backup_record(const engine::SnapshotRecord& record, bool colored) {
  Report r(colored);
  r.text("Snapshot ID: ").item(kYellow, record.snapshot_id).text("\n");
  r.text("Storage URI: ").item(kGreen, record.destination_storage_uri).text("\n");
  r.text("SHA256 Hash: ").item(kCyan, record.sha256_checksum).text("\n");
  r.text("Status:      ").item(kGreenBold, "VAULTED TO OBJECT STORAGE").text("\n");
  return r.take();
}

std::string render_search_header(bool colored) {
  Report r(colored);
  r.text("\n").item(kCyanBold, "🔍 SUB-MS TYPO-TOLERANT CATALOG SEARCH").text("\n");
  return r.take();
}

std::string render_search_hits(std::string_view query, const std::vector<engine::SearchHit>& hits,
                               bool colored) {
  Report r(colored);
  // An empty result gives a single line with the query and no count.
  if (hits.empty()) {
    r.text("No matching entries found for '").item(kYellow, query).text("'\n");
    return r.take();
  }
  r.text("Found ")
      .text(std::to_string(hits.size()))
      .text(" results for '")
      .item(kYellow, query)
      .text("':\n");
  for (const engine::SearchHit& hit : hits) {
    // Each hit dereferences its product for id, title and price; the score gets two decimals and
    // the match kind reads YES or EXACT.
    r.text(" • [")
        .item(kCyan, hit.product->id)
        .text("] ")
        .item(kBold, hit.product->title)
        .text(" (₹")
        .text(format_shortest(hit.product->price_inr))
        .text(") | Score: ")
        .text(format_fixed(static_cast<double>(hit.match_score), 2))
        .text(" | Typo Match: ");
    if (hit.matched_via_typo) {
      r.item(kYellow, "YES");
    } else {
      r.item(kGreen, "EXACT");
    }
    r.text("\n");
  }
  return r.take();
}

// One snapshot is taken, so the whole report reflects a single read.
void print_status_report(engine::FleetEngine& engine) {
  const engine::StatusSnapshot snapshot = engine.status_snapshot();
  support::write_stdout_or_exit(render_status_report(snapshot, support::colouring_enabled()));
}

void print_run_banner(std::uint16_t port) {
  support::write_stdout_or_exit(render_run_banner(port, support::colouring_enabled()));
}

// The header is written before the engine inspects the request, with the fixed inspector user
// agent passed along.
void run_waf_command(engine::FleetEngine& engine, std::string_view path, std::string_view query,
                     std::string_view body) {
  const bool colored = support::colouring_enabled();
  support::write_stdout_or_exit(render_waf_header(path, query, body, colored));
  const engine::WafVerdict verdict = engine.inspect_request(path, query, kInspectorUserAgent, body);
  support::write_stdout_or_exit(render_waf_verdict(verdict, colored));
}

void run_cache_command(engine::FleetEngine& engine, std::string_view domain,
                       const std::optional<std::string>& path) {
  // The removed-record count returned by the engine is reported with the domain; path is passed
  // through as given, possibly empty.
  const std::uint64_t removed = engine.purge_cache(domain, path);
  support::write_stdout_or_exit(render_cache_report(removed, domain, support::colouring_enabled()));
}

void run_backup_command(engine::FleetEngine& engine, std::string_view domain,
                        std::string_view bucket) {
  const bool colored = support::colouring_enabled();
  support::write_stdout_or_exit(render_backup_header(colored));
  // The snapshot uses the fixed payload constant and the given bucket; the returned record is
  // printed as it is.
  const engine::SnapshotRecord record = engine.take_hot_snapshot(domain, kSnapshotPayload, bucket);
  support::write_stdout_or_exit(render_backup_record(record, colored));
}

void run_search_command(engine::FleetEngine& engine, std::string_view query) {
  const bool colored = support::colouring_enabled();
  support::write_stdout_or_exit(render_search_header(colored));
  // Header first, then the hits for the same query text.
  const std::vector<engine::SearchHit> hits = engine.search_catalog(query);
  support::write_stdout_or_exit(render_search_hits(query, hits, colored));
}

}  // namespace kestrix::cli
