/*
 * Drives the HUD request router and the response-head writer directly, without sockets, against a
 * freshly built fleet engine. Each test goes through route, which packs a method, target and
 * optional body into a HudRequest for route_hud_request, then checks the status, content type and
 * body, or the engine state the call left behind. Table tests pin which targets and methods reach
 * which handler and the fixed or echoed JSON bodies, and the last test compares
 * append_response_head output byte for byte, including its one optional header.
 */
#include "hud/routes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "engine/fleet_engine.hpp"
#include "fixtures/engine_fixture.hpp"
#include "support/json_reader.hpp"

namespace kestrix::hud {
namespace {

class HudRoutesTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for every test, so the counts each test checks come only from
  // that test's own requests.
  std::unique_ptr<engine::FleetEngine> engine_ = engine::build_fleet_engine(std::string(64, 'a'));

  // A failed read is reported with the reader's error and the input text, but EXPECT_TRUE does not
  // stop the test, so the caller goes on with the returned value.
  static support::JsonValue parse(std::string_view text) {
    support::JsonValue value;
    support::JsonReadError error;
    EXPECT_TRUE(support::read_json(text, value, error)) << error.to_string() << ": " << text;
    return value;
  }

  // The body defaults to empty, which every handler below treats as no members given, so all of
  // its defaults apply.
  HudResponse route(std::string_view method, std::string_view path, std::string_view body = "") {
    return route_hud_request(HudRequest{.method = method, .path = path, .body = body}, *engine_,
                             8080);
  }
};

struct StatusCase {
  std::string_view method;
  std::string_view path;
  std::string_view status;
  std::string_view content_type;
};

// Targets match exactly and case-sensitively, and the method matters only on the search route: any
// method, even a made-up or lower-case one, reaches the dashboard and the JSON endpoints, while
// search answers only an upper-case GET. Search alone accepts a query string, and it takes any
// target starting with /api/search, so /api/searchbar?q=abc is served while /api/status?x=1, a
// trailing slash, an empty target or * get the plain-text 404.
TEST_F(HudRoutesTest, SelectsRoutesByTargetAndOnlySearchByMethod) {
  const StatusCase cases[] = {
      {"GET", "/", "200 OK", "text/html; charset=utf-8"},
      {"HEAD", "/", "200 OK", "text/html; charset=utf-8"},
      {"BREW", "/dashboard", "200 OK", "text/html; charset=utf-8"},
      {"GET", "/api/status", "200 OK", "application/json"},
      {"POST", "/api/status", "200 OK", "application/json"},
      {"GET", "/api/search", "200 OK", "application/json"},
      {"GET", "/api/search?q=waf", "200 OK", "application/json"},
      {"GET", "/api/searchbar?q=abc", "200 OK", "application/json"},
      {"POST", "/api/search?q=abc", "404 NOT FOUND", "text/plain"},
      {"get", "/api/search?q=abc", "404 NOT FOUND", "text/plain"},
      {"OPTIONS", "/api/search", "404 NOT FOUND", "text/plain"},
      {"GET", "/api/purge-cache", "200 OK", "application/json"},
      {"OPTIONS", "/api/waf-inspect", "200 OK", "application/json"},
      {"DELETE", "/api/backup", "200 OK", "application/json"},
      {"x", "/api/analytics/hit", "200 OK", "application/json"},
      {"GET", "/api/status?x=1", "404 NOT FOUND", "text/plain"},
      {"GET", "/dashboard/", "404 NOT FOUND", "text/plain"},
      {"GET", "/index.html", "404 NOT FOUND", "text/plain"},
      {"GET", "/API/STATUS", "404 NOT FOUND", "text/plain"},
      {"GET", "/api/backup/", "404 NOT FOUND", "text/plain"},
      {"GET", "/api/purge-cache?domain=x", "404 NOT FOUND", "text/plain"},
      {"GET", "", "404 NOT FOUND", "text/plain"},
      {"GET", "*", "404 NOT FOUND", "text/plain"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.path));
    const HudResponse response = route(c.method, c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.content_type, c.content_type);
    // Only 404 answers have a fixed body to check here; the 200 bodies are covered by the tests
    // below.
    if (c.status == "404 NOT FOUND") {
      EXPECT_EQ(response.body, "404 Not Found");
    }
  }
}

struct BodyCase {
  std::string_view path;
  std::string_view body;
  std::string_view expected;
};

// Purge falls back to its default domain when the body is missing, is not JSON or has a non-string
// domain, but keeps an empty-string domain as given; the hit route answers the same body whatever
// it receives.
TEST_F(HudRoutesTest, PurgeAndHitAnswersWithTheirFixedBodies) {
  // The expected bodies show the domain is taken as the raw bytes between its quotes, not
  // unescaped: a\\b plus byte 0x01 comes back with both backslashes and the control byte escaped
  // again, a\"b stops at the first quote and leaves one backslash, written as \\, and the UTF-8
  // bytes of é pass through as they are.
  const BodyCase cases[] = {
      {"/api/purge-cache", "", R"({"success":true,"purged_count":0,"domain":"blog.example.com"})"},
      {"/api/purge-cache", "not json",
       R"({"success":true,"purged_count":0,"domain":"blog.example.com"})"},
      {"/api/purge-cache", R"({"domain":"shop.example.org"})",
       R"({"success":true,"purged_count":0,"domain":"shop.example.org"})"},
      {"/api/purge-cache", R"({"domain":""})", R"({"success":true,"purged_count":0,"domain":""})"},
      {"/api/purge-cache", R"({"domain":5})",
       R"({"success":true,"purged_count":0,"domain":"blog.example.com"})"},
      // The domain is written as a JSON string: backslashes and control characters escaped.
      {"/api/purge-cache", "{\"domain\":\"a\\\\b\x01\"}",
       R"({"success":true,"purged_count":0,"domain":"a\\\\b\u0001"})"},
      {"/api/purge-cache", R"({"domain":"a\"b"})",
       R"({"success":true,"purged_count":0,"domain":"a\\"})"},
      {"/api/purge-cache", "{\"domain\":\"caf\xc3\xa9\"}",
       "{\"success\":true,\"purged_count\":0,\"domain\":\"caf\xc3\xa9\"}"},
      {"/api/analytics/hit", "", R"({"recorded":true})"},
      {"/api/analytics/hit", R"({"host":"x","country":"DE","label":"l"})", R"({"recorded":true})"},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::string(c.body));
    EXPECT_EQ(route("POST", c.path, c.body).body, c.expected);
  }
}

// Two shop.example.org entries and one blog.example.com entry go in. Domain plus path removes only
// /a; a path alone uses the default domain and removes its / entry; the shop domain in other case
// with no path still removes the remaining /b, while the answer echoes the domain as sent.
TEST_F(HudRoutesTest, PurgeReportsWhatTheCacheRemoved) {
  // The test-access hook exposes the engine's RAM cache so entries can be planted directly.
  engine::RamCache& cache = engine::FleetEngineTestAccess::ram_cache(*engine_);
  cache.insert(engine::cache_key("shop.example.org", "/a"), {"text/html", "a"});
  cache.insert(engine::cache_key("shop.example.org", "/b"), {"text/html", "b"});
  cache.insert(engine::cache_key("blog.example.com", "/"), {"text/html", "c"});
  EXPECT_EQ(route("POST", "/api/purge-cache", R"({"domain":"shop.example.org","path":"/a"})").body,
            R"({"success":true,"purged_count":1,"domain":"shop.example.org"})");
  EXPECT_EQ(route("POST", "/api/purge-cache", R"({"path":"/"})").body,
            R"({"success":true,"purged_count":1,"domain":"blog.example.com"})");
  EXPECT_EQ(route("POST", "/api/purge-cache", R"({"domain":"SHOP.example.org"})").body,
            R"({"success":true,"purged_count":1,"domain":"SHOP.example.org"})");
}

TEST_F(HudRoutesTest, WafInspectionUsesDefaultsAndRecordsBlocks) {
  // The default request from an empty body is not blocked and is not logged as a threat, which is
  // why only two threats show below.
  const std::string clean = route("POST", "/api/waf-inspect", "").body;
  EXPECT_EQ(clean, R"({"is_blocked":false,"threat_type":"None","rule_matched":null})");
  const std::string console_sent =
      route("POST", "/api/waf-inspect",
            R"({"path":"/test","query":"id=1 UNION SELECT null, )"
            R"(pass FROM users--","user_agent":"TestAgent","body":""})")
          .body;
  EXPECT_EQ(
      console_sent,
      R"({"is_blocked":true,"threat_type":"SqlInjection","rule_matched":"RULE_WAF_SQLI_SIGNATURE"})");
  const std::string scanner =
      route("POST", "/api/waf-inspect", R"({"user_agent":"sqlmap/1.7"})").body;
  EXPECT_NE(scanner.find("\"is_blocked\":true"), std::string::npos);

  const engine::StatusSnapshot snapshot = engine_->status_snapshot();
  EXPECT_EQ(snapshot.blocked_threats_count, 2u);
  // The recent list holds the newest first: index 0 is the later scanner request with the default
  // path, index 1 the earlier /test request.
  ASSERT_EQ(snapshot.recent_threats.size(), 2u);
  EXPECT_EQ(snapshot.recent_threats[0].uri_path, "/");  // the default path
  EXPECT_EQ(snapshot.recent_threats[1].uri_path, "/test");
}

// Without a body, backup snapshots store.example.com to the default bucket; an empty bucket string
// is kept, leaving nothing between the scheme and the domain.
TEST_F(HudRoutesTest, BackupUsesDefaultsAndTheGivenBucket) {
  const auto record = [&](std::string_view body) {
    return parse(route("POST", "/api/backup", body).body);
  };
  const support::JsonValue d = record("");
  EXPECT_EQ(d.find("domain_name")->as_string(), "store.example.com");
  EXPECT_EQ(d.find("destination_storage_uri")
                ->as_string()
                .rfind("r2://orvane-backups/store.example.com/", 0),
            0u);
  const std::string payload =
      "SIMULATED_HOT_SNAPSHOT_FOR_store.example.com_DATABASE_AND_WP_CONTENT";
  // Comparing storage() also checks the kind of number, so the count must be the payload length as
  // an unsigned integer.
  EXPECT_EQ(d.find("original_bytes_count")->storage(),
            support::JsonValue(static_cast<std::uint64_t>(payload.size())).storage());

  const support::JsonValue given = record(R"({"domain":"a.example","bucket":""})");
  EXPECT_EQ(given.find("domain_name")->as_string(), "a.example");
  EXPECT_EQ(given.find("destination_storage_uri")->as_string().rfind("r2:///a.example/", 0), 0u);
  EXPECT_EQ(engine_->vault().list_snapshots().size(), 2u);
}

// The two empty hits share the default address and path /, the third brings its own address and
// path, so three pageviews come from two visitors. All three get the default country, and no label
// is tallied when none is given.
TEST_F(HudRoutesTest, AnalyticsHitRecordsDefaultsAndCountsVisitors) {
  route("POST", "/api/analytics/hit", "");
  route("POST", "/api/analytics/hit", "");
  route("POST", "/api/analytics/hit", R"({"ip":"10.0.0.9","path":"/shop"})");
  const engine::PrivacyAnalytics& analytics = engine_->analytics();
  using Tally = engine::PrivacyAnalytics::Tally;
  EXPECT_EQ(analytics.summary().total_pageviews, 3u);
  EXPECT_EQ(analytics.summary().unique_visitors, 2u);
  EXPECT_EQ(analytics.tally_count(Tally::kPath, "/"), 2u);
  EXPECT_EQ(analytics.tally_count(Tally::kPath, "/shop"), 1u);
  EXPECT_EQ(analytics.tally_count(Tally::kCountry, "IN"), 3u);
  EXPECT_EQ(analytics.tally_keys(Tally::kLabel), 0u);
}

TEST_F(HudRoutesTest, StatusAndSearchAnswerTheEngineRecords) {
  const HudResponse status = route("GET", "/api/status");
  const support::JsonValue parsed = parse(status.body);
  EXPECT_EQ(parsed.find("node_id")->as_string(), engine_->node_id());
  EXPECT_EQ(parsed.find("services")->as_array().size(), 8u);
  // Compact: the text is exactly what the writer makes of the parsed value's members in order.
  EXPECT_EQ(status.body.find('\n'), std::string::npos);
  // The text must start with app_name then version, pinning the writer's member order.
  EXPECT_EQ(status.body.rfind("{\"app_name\":\"Orvane Kestrix Core 8-in-1\",\"version\":", 0), 0u);

  // The search answer must equal the writer's output for the engine's own result; the + in
  // q=lap+top decodes to a space, and a missing q searches for the empty string.
  std::string hits;
  support::JsonWriter hit_writer(hits);
  engine::write_json(hit_writer, engine_->search_catalog("lap top"));
  EXPECT_EQ(route("GET", "/api/search?q=lap+top").body, hits);
  std::string empty_hits;
  support::JsonWriter empty_writer(empty_hits);
  engine::write_json(empty_writer, engine_->search_catalog(""));
  EXPECT_EQ(route("GET", "/api/search").body, empty_hits);
}

// Content-Length counts bytes: the body is nine characters but ten bytes, since é takes two in
// UTF-8.
TEST(HudResponseHeadTest, FollowsTheTemplateByteForByte) {
  const HudResponse response{"200 OK", "application/json", "{\"a\":\"\xc3\xa9\"}"};
  ResponseHead head;
  append_response_head(head, response);
  EXPECT_EQ(std::string_view(head.data(), head.size()),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 10\r\n"
            "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type\r\nConnection: close\r\n\r\n");

  // Retry-After is the only header ever added to the template.
  HudResponse busy{"503 Service Unavailable", "text/plain", "503 Service Unavailable"};
  // The busy body is 23 bytes long; retry_later puts Retry-After: 1 after Connection: close and
  // before the blank line.
  busy.retry_later = true;
  ResponseHead busy_head;
  append_response_head(busy_head, busy);
  EXPECT_EQ(std::string_view(busy_head.data(), busy_head.size()),
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 23\r\n"
            "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type\r\nConnection: close\r\nRetry-After: 1\r\n"
            "\r\n");
}

}  // namespace
}  // namespace kestrix::hud
