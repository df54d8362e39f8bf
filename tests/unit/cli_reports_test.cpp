/*
 * Checks the text renderers behind the command-line reports. They cover number formatting
 * (shortest round-trip form and fixed decimals), the status report built from a StatusSnapshot,
 * the run banner, the WAF header and verdict, the cache and backup lines, and search hits. Every
 * renderer takes a bool that turns on ANSI colour escapes. Plain output is compared in full, while
 * coloured output is mostly found by substring, so only the styled parts are pinned.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/reports.hpp"

namespace kestrix::cli {
namespace {

TEST(CliReportsTest, ShortestFloatForm) {
  const std::vector<std::pair<double, std::string>> cases = {
      {12.0, "12"},         {1.40, "1.4"},
      {0.12, "0.12"},       {4999.0, "4999"},
      {0.0, "0"},           {-0.0, "-0"},
      {-2.5, "-2.5"},       {1e20, "100000000000000000000"},
      {1e-7, "0.0000001"},  {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_shortest(value), text) << text;
}

TEST(CliReportsTest, FixedDecimals) {
  EXPECT_EQ(format_fixed(98.8, 1), "98.8");
  EXPECT_EQ(format_fixed(0.0, 1), "0.0");
  EXPECT_EQ(format_fixed(10.0, 2), "10.00");
  EXPECT_EQ(format_fixed(static_cast<double>(7.5f), 2), "7.50");
  EXPECT_EQ(format_fixed(2.0 / 3.0, 2), "0.67");
}

// The two service names test the name column. "1. Short" gets padded, and the long name runs past
// the column width.
engine::StatusSnapshot sample_snapshot(std::string node_id) {
  engine::StatusSnapshot s;
  s.version = "1.0.0";
  s.node_id = std::move(node_id);
  s.cache_hit_ratio_pct = 98.8;
  s.blocked_threats_count = 3;
  s.unique_visitors = 12;
  s.services = {{"1. Short", "ONLINE", 0.12, ""},
                {"8. A name that is exactly forty chars!!", "ONLINE", 12.0, ""}};
  return s;
}

// The heavy and light rules are 73 characters wide. Names are padded to 38 columns before a
// separating space; a longer name is not cut and just shifts its status right. Latencies use the
// shortest form: 0.12ms and 12ms.
TEST(CliReportsTest, StatusReportPlain) {
  const std::string heavy(73, '=');
  const std::string light(73, '-');
  const std::string expected = "\n" + heavy +
                               "\n⚡ TELMIRA ORVANE KESTRIX 8-IN-1 — FLEET OPS v1.0.0\n" + heavy +
                               "\nHardware Node:     kestrix_abcdefgh\n"
                               "Cache Hit Ratio:   98.8% | Blocked Threats: 3 | Visitors: 12\n" +
                               light +
                               "\nACTIVE MASTER SERVICES (8-IN-1 SUITE):\n"
                               "  [✔] 1. Short                               ONLINE   (0.12ms)\n"
                               "  [✔] 8. A name that is exactly forty chars!! ONLINE   (12ms)\n" +
                               heavy + "\n";
  // The node id is cut to its first 16 characters, "kestrix_abcdefgh".
  EXPECT_EQ(render_status_report(sample_snapshot("kestrix_abcdefgh_and_more"), false), expected);
}

TEST(CliReportsTest, StatusReportColoredAndShortNode) {
  const std::string report = render_status_report(sample_snapshot("kx_ü"), true);
  // A node id shorter than the limit is shown whole, including its multi-byte letter.
  EXPECT_NE(report.find("Hardware Node:     \x1b[1;36mkx_ü\x1b[0m\n"), std::string::npos);
  EXPECT_NE(report.find("\x1b[1;32m⚡ TELMIRA ORVANE KESTRIX 8-IN-1 — FLEET OPS\x1b[0m "
                        "\x1b[33mv1.0.0\x1b[0m\n"),
            std::string::npos);
  EXPECT_NE(report.find("Blocked Threats: \x1b[1;31m3\x1b[0m | Visitors: \x1b[1;36m12\x1b[0m\n"),
            std::string::npos);
  // Padding stays inside the styled item.
  EXPECT_NE(report.find("  [\x1b[1;32m✔\x1b[0m] \x1b[1m1. Short" + std::string(30, ' ') +
                        "\x1b[0m \x1b[32mONLINE  \x1b[0m (0.12ms)\n"),
            std::string::npos);
  // The report ends with the cyan heavy rule. Its 5-byte escape, 73 '=' characters, 4-byte reset
  // and newline add up to 83 bytes.
  EXPECT_EQ(report.rfind("\x1b[36m" + std::string(73, '=') + "\x1b[0m\n"), report.size() - 83);
}

TEST(CliReportsTest, RunBanner) {
  EXPECT_EQ(render_run_banner(8080, false),
            "\n▶ Starting Orvane Kestrix 8-in-1 Daemon on 127.0.0.1:8080...\n");
  // The address is fixed, and the port is printed as given, even 0.
  EXPECT_EQ(render_run_banner(0, true),
            "\n\x1b[1;32m▶\x1b[0m Starting Orvane Kestrix 8-in-1 Daemon on 127.0.0.1:0...\n");
}

TEST(CliReportsTest, WafVerdicts) {
  // An empty query or body still prints its label, with nothing after it.
  EXPECT_EQ(render_waf_header("/", "", "", false),
            "\n🛡️ ORVANE L7 WAF THREAT INSPECTOR\nTarget Path:  /\nQuery String: \nBody "
            "Payload: \n");
  engine::WafVerdict blocked{true, engine::ThreatType::kSqlInjection, "RULE_X"};
  EXPECT_EQ(render_waf_verdict(blocked, false),
            "\n❌ BLOCKED: Threat Detected [SqlInjection]\nMatched Rule: RULE_X\n");
  EXPECT_EQ(render_waf_verdict(blocked, true),
            "\n\x1b[1;31m❌\x1b[0m BLOCKED: Threat Detected [SqlInjection]\n"
            "Matched Rule: \x1b[31mRULE_X\x1b[0m\n");
  blocked.rule_matched.reset();
  // With no matched rule, the "Matched Rule" line is left out entirely.
  EXPECT_EQ(render_waf_verdict(blocked, false), "\n❌ BLOCKED: Threat Detected [SqlInjection]\n");
  // A default-constructed verdict renders as the clean message.
  EXPECT_EQ(render_waf_verdict(engine::WafVerdict{}, false),
            "\n✔ CLEAN: Request passed all 4 inspection stages with 0 anomalies.\n");
}

TEST(CliReportsTest, CacheAndBackup) {
  EXPECT_EQ(render_cache_report(1, "d.example", false),
            "\n⚡ In-Memory Cache Purged: 1 records cleared for host 'd.example'\n");
  engine::SnapshotRecord record;
  record.snapshot_id = "snap_x_1";
  record.destination_storage_uri = "r2://b/x/snap_x_1.enc.tar";
  record.sha256_checksum = "ab";
  EXPECT_EQ(render_backup_header(false) + render_backup_record(record, false),
            "\n📦 2-SECOND ENCRYPTED HOT SNAPSHOT VAULT\nSnapshot ID: snap_x_1\n"
            "Storage URI: r2://b/x/snap_x_1.enc.tar\nSHA256 Hash: ab\n"
            "Status:      VAULTED TO OBJECT STORAGE\n");
}

TEST(CliReportsTest, SearchHits) {
  EXPECT_EQ(render_search_hits("zzzz", {}, false), "No matching entries found for 'zzzz'\n");
  // Each hit points at its product, so saree and kurta must outlive hits. Prices use the shortest
  // form, scores use two decimals, and the typo flag shows as YES or EXACT.
  const engine::CatalogProduct saree{"p1", "Silk Saree", "c", 4999.0};
  const engine::CatalogProduct kurta{"p2", "Kurta", "c", 12.5};
  const std::vector<engine::SearchHit> hits = {{&saree, 10.0f, false}, {&kurta, 5.0f, true}};
  EXPECT_EQ(render_search_hits("q", hits, false),
            "Found 2 results for 'q':\n"
            " • [p1] Silk Saree (₹4999) | Score: 10.00 | Typo Match: EXACT\n"
            " • [p2] Kurta (₹12.5) | Score: 5.00 | Typo Match: YES\n");
  const std::string colored = render_search_hits("q", {hits[1]}, true);
  EXPECT_EQ(colored,
            "Found 1 results for '\x1b[33mq\x1b[0m':\n"
            " • [\x1b[36mp2\x1b[0m] \x1b[1mKurta\x1b[0m (₹12.5) | Score: 5.00 | Typo Match: "
            "\x1b[33mYES\x1b[0m\n");
  // A reset inside the query re-opens the item's style right after it.
  EXPECT_EQ(render_search_hits("a\x1b[0mb", {}, true),
            "No matching entries found for '\x1b[33ma\x1b[0m\x1b[33mb\x1b[0m'\n");
}

}  // namespace
}  // namespace kestrix::cli
