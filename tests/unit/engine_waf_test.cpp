/*
 * Checks the request classifier and how the engine handles blocked verdicts. The classifier runs
 * four stages in a fixed order (scanner user agent, path traversal, SQL injection, cross-site
 * scripting) over lower-cased text and returns the first match. Each block raises a counter and
 * goes to a bounded log that lists events newest first. The log keeps a UTF-8-safe prefix of at
 * most kThreatUriPathMaxBytes bytes of each path. verdict_text turns a verdict into one string, so
 * each table row compares in a single step.
 */
#include <gtest/gtest.h>

#include "engine/fleet_engine.hpp"
#include "engine/waf.hpp"
#include "fixtures/engine_fixture.hpp"
#include "support/unicode.hpp"

namespace kestrix::engine {
namespace {

// "Clean", or "<ThreatType>/<rule>" for a blocked verdict.
std::string verdict_text(const WafVerdict& v) {
  // A clean verdict that still names a rule prints a text no case expects, so it fails the
  // comparison.
  if (!v.is_blocked) return v.rule_matched ? "clean-with-rule?" : "Clean";
  // A blocked verdict without a rule shows "?" after the slash, which also matches no expected
  // text.
  return std::string(threat_type_name(v.threat_type)) + "/" + v.rule_matched.value_or("?");
}

// Stage 1 finds scanner names in the user agent in any case. Later stages search path, query and
// body joined by single spaces, so "/union" plus "select" reads "union select". A double space, an
// SQL comment or URL-encoded dots give no match. When two stages would both match, the earlier
// stage wins wherever the texts sit.
TEST(WafTest, StagesAndTheirOrder) {
  const struct {
    std::string_view path, query, user_agent, body, expected;
  } cases[] = {
      {"/", "", "Mozilla/5.0", "", "Clean"},
      {"/", "", "", "", "Clean"},
      // Stage 1 looks only at the user agent, and wins over everything else.
      {"/", "../", "SQLMap/1.7", "", "MaliciousScannerAgent/RULE_WAF_SCANNER_UA"},
      {"/", "", "Nikto", "", "MaliciousScannerAgent/RULE_WAF_SCANNER_UA"},
      {"/", "", "x-ACUNETIX-x", "", "MaliciousScannerAgent/RULE_WAF_SCANNER_UA"},
      {"/", "", "nmap scripting engine", "", "MaliciousScannerAgent/RULE_WAF_SCANNER_UA"},
      {"/", "", "Mozilla", "sqlmap", "Clean"},           // scanner names in the body are not tested
      {"/", "", "../etc/passwd <script>", "", "Clean"},  // the agent is not tested later on
      // Stage 2.
      {"/etc/passwd", "", "Mozilla/5.0", "", "PathTraversal/RULE_WAF_PATH_TRAVERSAL"},
      {"/a", "f=..\\x", "Mozilla/5.0", "", "PathTraversal/RULE_WAF_PATH_TRAVERSAL"},
      {"/", "", "", "C:\\WIN.INI", "PathTraversal/RULE_WAF_PATH_TRAVERSAL"},
      {"/PROC/SELF/environ", "", "", "", "PathTraversal/RULE_WAF_PATH_TRAVERSAL"},
      {"/", "javascript:../", "", "", "PathTraversal/RULE_WAF_PATH_TRAVERSAL"},
      {"/", "<script>", "", "../", "PathTraversal/RULE_WAF_PATH_TRAVERSAL"},  // order, not place
      {"/", "%2e%2e%2f", "", "", "Clean"},
      {"/", "..%2f", "", "", "Clean"},
      // Stage 3.
      {"/index.php", "id=1 UNION SELECT password", "Mozilla/5.0", "",
       "SqlInjection/RULE_WAF_SQLI_SIGNATURE"},
      {"/", "' OR '1'='1", "", "", "SqlInjection/RULE_WAF_SQLI_SIGNATURE"},
      {"/", "\" or \"1\"=\"1", "", "", "SqlInjection/RULE_WAF_SQLI_SIGNATURE"},
      {"/", "", "", "SLEEP(5)", "SqlInjection/RULE_WAF_SQLI_SIGNATURE"},
      {"/", "", "", "benchmark(1,2)", "SqlInjection/RULE_WAF_SQLI_SIGNATURE"},
      {"/", "", "", "; DROP TABLE users", "SqlInjection/RULE_WAF_SQLI_SIGNATURE"},
      {"/union", "select", "", "", "SqlInjection/RULE_WAF_SQLI_SIGNATURE"},  // joining space
      {"/", "union  select", "", "", "Clean"},
      {"/", "union/**/select", "", "", "Clean"},
      {"/", "id=1 UNION SELECT null, pass FROM users--", "TestAgent", "",
       "SqlInjection/RULE_WAF_SQLI_SIGNATURE"},
      {"/", "<script>", "", "drop table", "SqlInjection/RULE_WAF_SQLI_SIGNATURE"},
      // Stage 4.
      {"/", "", "", "<SCRIPT>alert(1)</SCRIPT>", "CrossSiteScripting/RULE_WAF_XSS_INJECTION"},
      {"/", "u=JavaScript:alert(1)", "", "", "CrossSiteScripting/RULE_WAF_XSS_INJECTION"},
      {"/", "", "", "<img onerror=x>", "CrossSiteScripting/RULE_WAF_XSS_INJECTION"},
      {"/", "", "", "<body onload=x>", "CrossSiteScripting/RULE_WAF_XSS_INJECTION"},
      {"/", "", "", "Document.Cookie", "CrossSiteScripting/RULE_WAF_XSS_INJECTION"},
      {"/", "", "", "onerror =x", "Clean"},
      // Non-ASCII text goes through full lower-casing.
      {"/ΣΑΣ", "ÜNION SELECT", "", "", "Clean"},
      {"/é", "UNION SELECT", "", "", "SqlInjection/RULE_WAF_SQLI_SIGNATURE"},
      {"/\u0130", "<SCRİPT", "", "", "Clean"},  // U+0130 lower-cases to i + U+0307
  };
  for (const auto& c : cases) {
    // A failure prints all four inputs, since the expected text alone does not show which row
    // failed.
    EXPECT_EQ(verdict_text(classify_request(c.path, c.query, c.user_agent, c.body)), c.expected)
        << "path=" << c.path << " query=" << c.query << " ua=" << c.user_agent
        << " body=" << c.body;
  }
}

TEST(WafTest, SignatureAtTheVeryEndOfALongTextIsFound) {
  // 65536 'o' bytes followed by "nload=" end in "onload=", a signature that completes only at the
  // very last byte. Dropping the '=' makes the body clean.
  std::string body(1 << 16, 'o');
  body += "nload=";
  EXPECT_TRUE(classify_request("/", "", "", body).is_blocked);
  body.pop_back();
  EXPECT_FALSE(classify_request("/", "", "", body).is_blocked);
}

TEST(WafTest, VerdictJson) {
  std::string out;
  support::JsonWriter w(out);
  write_json(w, classify_request("/", "", "", ""));
  // A clean verdict writes the threat type "None" and a null rule.
  EXPECT_EQ(out, R"({"is_blocked":false,"threat_type":"None","rule_matched":null})");
  // The buffer is cleared and a new writer is made, so the second document starts from an empty
  // string.
  out.clear();
  support::JsonWriter w2(out);
  write_json(w2, classify_request("/etc/passwd", "", "", ""));
  EXPECT_EQ(
      out,
      R"({"is_blocked":true,"threat_type":"PathTraversal","rule_matched":"RULE_WAF_PATH_TRAVERSAL"})");
}

TEST(WafTest, BlockedInspectionsAreCountedAndLoggedNewestFirst) {
  FixedClockEngine engine;  // 2025-03-14T09:26:53.123+00:00
  // One clean request and three blocks. Inspection does not raise total_requests, which stays 0.
  engine->inspect_request("/clean", "", "Mozilla/5.0", "");
  engine->inspect_request("/Admin/../X", "", "Mozilla/5.0", "");
  engine->inspect_request("/q", "union select", "Mozilla/5.0", "");
  engine->inspect_request("/c", "", "sqlmap", "");
  const StatusSnapshot s = engine->status_snapshot();
  EXPECT_EQ(s.blocked_threats_count, 3u);
  EXPECT_EQ(s.services[2].metric, "3 Attacks Blocked");
  EXPECT_EQ(s.total_requests, 0u);
  ASSERT_EQ(s.recent_threats.size(), 3u);
  // Index 0 is the last request inspected. Each event holds the threat type's name and the rule
  // text.
  EXPECT_EQ(s.recent_threats[0].uri_path, "/c");
  EXPECT_EQ(s.recent_threats[0].threat_type, "MaliciousScannerAgent");
  EXPECT_EQ(s.recent_threats[2].uri_path, "/Admin/../X");  // the caller's case is kept
  EXPECT_EQ(s.recent_threats[2].rule_matched, "RULE_WAF_PATH_TRAVERSAL");
  EXPECT_EQ(s.recent_threats[2].client_ip, "127.0.0.1");
  EXPECT_EQ(s.recent_threats[2].timestamp, "2025-03-14T09:26:53.123+00:00");

  std::string out;
  support::JsonWriter w(out);
  write_json(w, s.recent_threats[1]);
  EXPECT_EQ(
      out,
      R"({"timestamp":"2025-03-14T09:26:53.123+00:00","client_ip":"127.0.0.1",)"
      R"("uri_path":"/q","threat_type":"SqlInjection","rule_matched":"RULE_WAF_SQLI_SIGNATURE"})");
}

TEST(WafTest, ThreatLogKeepsTheNewestEventsWhileTheCounterCountsAll) {
  auto engine = build_fleet_engine("abc");
  // Seven more blocks than the log can hold.
  const std::size_t total = kRecentThreatsCapacity + 7;
  for (std::size_t i = 0; i < total; ++i) {
    engine->inspect_request("/" + std::to_string(i), "../", "", "");
  }
  const StatusSnapshot s = engine->status_snapshot();
  EXPECT_EQ(s.blocked_threats_count, total);
  ASSERT_EQ(s.recent_threats.size(), kRecentThreatsCapacity);
  // The log is newest first, so the front is the last path sent. The first seven, /0 to /6, were
  // dropped, so the back is /7.
  EXPECT_EQ(s.recent_threats.front().uri_path, "/" + std::to_string(total - 1));
  EXPECT_EQ(s.recent_threats.back().uri_path, "/7");
}

// An event keeps at most the first 8192 bytes of its path, cut before a character that does not
// fit whole; shorter paths are kept as they are.
TEST(WafTest, ThreatEventsKeepAtMostTheFirst8KiBOfThePath) {
  // Every path starts with "/../" so it is blocked and logged. With "/../a" in front, each é
  // starts at an odd byte, and the last whole one ends at byte 8191. In the four-byte case 8190
  // bytes come before the character, which would end at byte 8194, so it is left out.
  const std::string traversal = "/../";
  const struct {
    std::string path;
    std::size_t kept;
  } cases[] = {
      {traversal, 4},
      {traversal + std::string(kThreatUriPathMaxBytes - 4, 'a'), kThreatUriPathMaxBytes},
      {traversal + std::string(kThreatUriPathMaxBytes, 'a'), kThreatUriPathMaxBytes},
      {traversal + std::string(1 << 20, 'a'), kThreatUriPathMaxBytes},
      // Two-byte characters from an odd offset: byte 8192 would split "é", so it is left out.
      {traversal + "a" +
           [] {
             std::string s;
             for (int i = 0; i < 5000; ++i) s += "\u00e9";
             return s;
           }(),
       kThreatUriPathMaxBytes - 1},
      // A four-byte character straddling the bound.
      {traversal + std::string(kThreatUriPathMaxBytes - 6, 'a') + "\U0001F6E1xyz",
       kThreatUriPathMaxBytes - 2},
  };
  for (const auto& c : cases) {
    auto engine = build_fleet_engine("abc");
    ASSERT_TRUE(engine->inspect_request(c.path, "", "", "").is_blocked);
    const StatusSnapshot s = engine->status_snapshot();
    ASSERT_EQ(s.recent_threats.size(), 1u);
    const std::string& kept = s.recent_threats[0].uri_path;
    // The kept text must be the exact prefix of the path and still be valid UTF-8.
    EXPECT_EQ(kept.size(), c.kept) << c.path.size();
    EXPECT_EQ(kept, c.path.substr(0, c.kept));
    EXPECT_TRUE(support::is_valid_utf8(kept));
  }
}

}  // namespace
}  // namespace kestrix::engine
