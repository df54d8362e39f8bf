/*
 * Checks the console page that is rendered from a status snapshot and a port. Six values are
 * filled into the template, displayed text is HTML-escaped, and the snapshot's lists are embedded
 * as JSON inside a script element that no data can close. The fixed texts of the template are
 * checked too. sample_snapshot holds a long node id, plus values with '<', '&' and a "</script>"
 * sequence, so the escaping shows in each place these values reach.
 */
#include "hud/page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/fleet_engine.hpp"

namespace kestrix::hud {
namespace {

engine::StatusSnapshot sample_snapshot() {
  engine::StatusSnapshot s;
  s.node_id = "kestrix_0123456789abcdef";
  s.cache_hit_ratio_pct = 98.8;
  s.blocked_threats_count = 42;
  s.unique_visitors = 7;
  // The service name and metric hold '<' and '&' to show which characters the embedded JSON
  // escapes.
  s.services = {{"1. Proxy <edge>", "ONLINE", 0.12, "a & b"}, {"2. Cache", "ONLINE", 1.4, "m"}};
  // The path carries a complete closing and opening script tag.
  s.recent_threats = {{"2026-01-02T03:04:05+00:00", "127.0.0.1",
                       "/x</script><script>alert(1)</script>", "CrossSiteScripting",
                       "RULE_WAF_XSS_SIGNATURE"}};
  return s;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

TEST(HudPageTest, FillsTheSixValues) {
  const std::string page = render_console_page(sample_snapshot(), 8080);
  // The header shows the node id cut to 16 characters; the next check proves the 17th character is
  // gone.
  EXPECT_TRUE(contains(page, ">kestrix_01234567<"));
  EXPECT_FALSE(contains(page, "kestrix_012345678"));
  EXPECT_TRUE(contains(page, ">98.8%<"));
  EXPECT_TRUE(contains(page, ">42<"));
  EXPECT_TRUE(contains(page, ">7<"));
  EXPECT_TRUE(
      contains(page, R"(const services = [{"name":"1. Proxy \u003cedge>","status":"ONLINE",)"
                     R"("latency_ms":0.12,"metric":"a & b"},{"name":"2. Cache","status":"ONLINE",)"
                     R"("latency_ms":1.4,"metric":"m"}];)"));
  EXPECT_TRUE(contains(page, R"(const threats = [{"timestamp":"2026-01-02T03:04:05+00:00",)"
                             R"("client_ip":"127.0.0.1","uri_path":"/x\u003c/script>\u003cscript>)"
                             R"(alert(1)\u003c/script>","threat_type":"CrossSiteScripting",)"
                             R"("rule_matched":"RULE_WAF_XSS_SIGNATURE"}];)"));
  // No "{{" is left anywhere in the page.
  EXPECT_FALSE(contains(page, "{{"));
  // The domain input gets the same text as both placeholder and value.
  EXPECT_TRUE(contains(page, R"(placeholder="store.example.com" value="store.example.com")"));
}

TEST(HudPageTest, NoDataValueCanCloseTheScriptElement) {
  const std::string page = render_console_page(sample_snapshot(), 8080);
  // Exactly one "</script" in the page: the end of its own script element.
  const std::size_t first = page.find("</script");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(page.find("</script", first + 1), std::string::npos);
  EXPECT_EQ(page.find("<script"), page.rfind("<script"));
}

TEST(HudPageTest, FormatsRatioWithOneDecimalAndCutsTheNodeId) {
  struct Case {
    double ratio;
    std::string_view shown;
  };
  // The ratio is shown with one decimal and a percent sign. 66.666 rounds to 66.7, and the exact
  // tie 12.25 shows as 12.2, so ties are not rounded up.
  const Case cases[] = {{98.8, ">98.8%<"},
                        {100.0, ">100.0%<"},
                        {0.0, ">0.0%<"},
                        {66.666, ">66.7%<"},
                        {12.25, ">12.2%<"}};
  for (const Case& c : cases) {
    engine::StatusSnapshot s = sample_snapshot();
    s.cache_hit_ratio_pct = c.ratio;
    EXPECT_TRUE(contains(render_console_page(s, 8080), c.shown)) << c.shown;
  }

  engine::StatusSnapshot s = sample_snapshot();
  s.node_id = "short";
  // A node id shorter than 16 characters is shown whole, next to the port given to the renderer.
  EXPECT_TRUE(contains(render_console_page(s, 8080), ">short</span> | Port: 8080<"));
  // The header names the port the server listens on, whichever it is.
  EXPECT_TRUE(contains(render_console_page(s, 9), ">short</span> | Port: 9<"));
  EXPECT_TRUE(contains(render_console_page(s, 65535), ">short</span> | Port: 65535<"));
  // The cut counts characters before escaping: five specials and eleven two-byte é make 16, so
  // "-cut" is dropped, and the specials are escaped afterwards.
  s.node_id = "<&>\"'ééééééééééé-cut";  // 16 characters, some of them two bytes
  EXPECT_TRUE(
      contains(render_console_page(s, 8080), ">&lt;&amp;&gt;&quot;&#39;ééééééééééé</span>"));
}

TEST(HudPageTest, EmptyListsLeaveThePlaceholderRow) {
  engine::StatusSnapshot s = sample_snapshot();
  s.services.clear();
  s.recent_threats.clear();
  const std::string page = render_console_page(s, 8080);
  // Empty lists give empty JSON arrays, and the static placeholder row stays in the table.
  EXPECT_TRUE(contains(page, "const services = [];"));
  EXPECT_TRUE(contains(page, "const threats = [];"));
  EXPECT_TRUE(contains(page, "No active malicious attempts in current buffer."));
}

TEST(HudPageTest, TemplateHoldsTheFixedTextsAndLoadsNothingFromElsewhere) {
  const std::string_view page = console_page_template();
  const std::string_view texts[] = {
      "<html lang=\"en\">",
      "<meta charset=\"UTF-8\">",
      "<title>Orvane Kestrix Core 8-in-1 \u2014 Fleet Operations Console</title>",
      "<link rel=\"icon\" href=\"data:,\">",
      "\u26a1 ORVANE KESTRIX 8-IN-1",
      "FLEET OPERATIONAL",
      "Cache Hit Ratio",
      "Blocked WAF Threats",
      "Zero-Cookie Visitors",
      "Sub-ms Fleet Latency",
      "&lt;0.05 ms",
      "8 Master Fleet Services",
      "\U0001F6E1\uFE0F L7 WAF &amp; Threat Inspector",
      "Test simulated malicious payloads (SQLi, XSS, Path Traversal) against zero-overhead WAF.",
      "placeholder=\"/wp-login.php?id=1 UNION SELECT 1,pass FROM wp_users--\"",
      "value=\"id=1 UNION SELECT null, pass FROM users--\"",
      ">Inspect Payload<",
      ">Ready for inspection.<",
      "\u26a1 Orvane Cache &amp; Hot Snapshot",
      "Instantly purge in-memory cache or trigger 2-second encrypted Hot Snapshot.",
      ">Purge Cache<",
      ">Create Instant 2-Sec Backup<",
      ">Awaiting commands...<",
      "\U0001F50D Typo-Tolerant Product &amp; Post Search Sandbox",
      "Sub-millisecond Levenshtein inverted index query engine.",
      "placeholder=\"Search (e.g. 'woocommrce', 'orvne', 'waf')...\"",
      ">Type to test sub-ms typo tolerant search...<",
      "\U0001F6A8 Real-Time WAF Intercept Telemetry",
      "<th>Timestamp</th><th>Client IP</th><th>Path</th><th>Threat Type</th><th>Rule Matched</th>",
      ">No active malicious attempts in current buffer.<",
      "id=\"servicesGrid\"",
      "id=\"threatsTableBody\"",
      "id=\"wafInput\"",
      "id=\"wafOutput\"",
      "id=\"domainInput\"",
      "id=\"mgmtOutput\"",
      "id=\"searchInput\"",
      "id=\"searchOutput\"",
      "--bg: #07090e;",
      "--card-bg: rgba(13, 17, 27, 0.75);",
      "--border: rgba(255, 255, 255, 0.08);",
      "--emerald: #10b981;",
      "--cyan: #06b6d4;",
      "--gold: #e5a93c;",
      "--red: #ef4444;",
      "--text-muted: #94a3b8;",
      "function renderServices()",
      "function renderThreats()",
      "async function testWaf()",
      "async function purgeCache()",
      "async function createBackup()",
      "async function doSearch(text)",
      "'telmira-vault'",
      "'/api/search?q=' + encodeURIComponent(",
  };
  // Each fixed text must appear exactly as written, including its HTML entities and non-ASCII
  // symbols.
  for (const std::string_view text : texts) EXPECT_TRUE(contains(page, text)) << text;

  // Nothing is fetched from another place: no absolute or protocol-relative address anywhere.
  for (const std::string_view outside : {"http:", "https:", "//cdn", "src=", "@import", "url("}) {
    EXPECT_FALSE(contains(page, outside)) << outside;
  }
}

TEST(HudPageTest, EscapesTheFiveHtmlSpecials) {
  // Single quotes become &#39; and '&' becomes &amp; with no double escaping; non-ASCII UTF-8
  // passes through unchanged.
  EXPECT_EQ(escape_html(R"(<a href="x">'&'</a>)"),
            "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(escape_html("plain caf\xc3\xa9"), "plain caf\xc3\xa9");
}

}  // namespace
}  // namespace kestrix::hud
