/*
 * Checks the fleet engine as a whole through its status snapshot. It covers the exact JSON of a
 * fresh engine, how the node id and salt are derived, the form of the machine identifier, and how
 * page hits, request counts, WAF inspections, hot snapshots and searches show in the snapshot's
 * counters and lists. Engines come either from the fixture, whose monotonic clock the test can
 * move, or from build_fleet_engine given only a machine id. Two tests drive one engine from
 * several threads at once. They then check that the totals add up exactly and that snapshots taken
 * mid-run agree with themselves.
 */
#include "engine/fleet_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/engine_fixture.hpp"

namespace kestrix::engine {
namespace {

TEST(FleetEngineTest, FreshEngineSnapshot) {
  FixedClockEngine engine("0123456789abcdef");
  // The fixture's monotonic clock moves on 1999 ms after the engine was built, so uptime reads 1
  // second: part seconds are cut off, not rounded up.
  engine.monotonic += std::chrono::milliseconds(1999);
  const StatusSnapshot s = engine->status_snapshot();
  // The node id is "kestrix_" followed by the first eight characters of the machine id.
  EXPECT_EQ(s.node_id, "kestrix_01234567");
  EXPECT_EQ(s.uptime_seconds, 1u);  // truncated
  // No cache lookup has happened yet, so the ratio is the fixed value 98.8 rather than a ratio
  // computed from zero lookups.
  EXPECT_EQ(s.cache_hit_ratio_pct, 98.8);
  EXPECT_TRUE(s.recent_threats.empty());
  EXPECT_TRUE(s.recent_backups.empty());

  std::string out;
  support::JsonWriter w(out);
  write_json(w, s);
  // The whole document is compared byte for byte, so the field order, the number formatting (0.12,
  // 1.4) and all eight service entries are fixed. The attack, visitor and snapshot metrics embed
  // counters that other tests see change.
  EXPECT_EQ(
      out,
      R"J({"app_name":"Orvane Kestrix Core 8-in-1","version":"1.0.0","node_id":"kestrix_01234567",)J"
      R"J("uptime_seconds":1,"total_requests":0,"cache_hit_ratio_pct":98.8,"blocked_threats_count":0,)J"
      R"J("total_pageviews":0,"unique_visitors":0,"services":[)J"
      R"J({"name":"1. HTTP/3 QUIC Reverse Proxy","status":"ONLINE","latency_ms":0.12,"metric":"0-RTT QUIC & Auto-TLS Active"},)J"
      R"J({"name":"2. In-Memory RAM Cache Accelerator","status":"ONLINE","latency_ms":0.04,"metric":"98.8% Hit Ratio (Sub-ms Latency)"},)J"
      R"J({"name":"3. Orvane L7 WAF & Anomaly Shield","status":"ONLINE","latency_ms":0.08,"metric":"0 Attacks Blocked"},)J"
      R"J({"name":"4. API Token-Bucket Rate Limiter","status":"ONLINE","latency_ms":0.02,"metric":"100 burst / 50 req/s ceiling"},)J"
      R"J({"name":"5. Zero-Cookie Privacy Web Analytics","status":"ONLINE","latency_ms":0.05,"metric":"0 Unique Visitors (100% GDPR)"},)J"
      R"J({"name":"6. On-The-Fly WebP / AVIF Transcoder","status":"ONLINE","latency_ms":0.85,"metric":"Auto 70% Bandwidth Egress Slash"},)J"
      R"J({"name":"7. 2-Second Hot-Snapshot Backup Vault","status":"ONLINE","latency_ms":1.4,"metric":"0 Snapshots Vaulted"},)J"
      R"J({"name":"8. Typo-Tolerant In-Memory Search Engine","status":"ONLINE","latency_ms":0.35,"metric":"Sub-ms Levenshtein Inverted Index"}],)J"
      R"J("recent_threats":[],"recent_backups":[]})J");
}

// A machine id shorter than eight characters, the empty one included, is used whole. The salt
// comes out the same for every machine id here.
TEST(FleetEngineTest, NodeIdAndSalt) {
  const struct {
    std::string_view machine_id, node_id;
  } cases[] = {
      {"0123456789abcdef", "kestrix_01234567"},
      {"abcde", "kestrix_abcde"},
      {"", "kestrix_"},
  };
  for (const auto& c : cases) {
    FixedClockEngine engine(c.machine_id);
    EXPECT_EQ(engine->node_id(), c.node_id);
    EXPECT_EQ(engine->analytics().salt(), "kestrix-salt::20250314");  // the fixed clock's date
  }
  // This call takes no input, so only its form is checked: 64 lowercase hex characters, with the
  // same value returned on a second call.
  const std::string id = read_machine_identifier();
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(id, read_machine_identifier());
}

TEST(FleetEngineTest, PageHitsAndRequestsShowInTheSnapshot) {
  auto engine = build_fleet_engine("abc");
  // The hit raises views and visitors. total_requests reaches 1 only through count_request on the
  // next line; the concurrent test below shows that hits alone do not raise it.
  engine->record_page_hit({"h", "/", "IN", "127.0.0.1", "WordPressPlugin", std::nullopt});
  engine->count_request();
  const StatusSnapshot s = engine->status_snapshot();
  EXPECT_EQ(s.total_pageviews, 1u);
  EXPECT_EQ(s.unique_visitors, 1u);
  EXPECT_EQ(s.total_requests, 1u);
  // services[4] is the fifth entry, the analytics service, and its metric embeds the
  // unique-visitor count.
  EXPECT_EQ(s.services[4].metric, "1 Unique Visitors (100% GDPR)");
}

TEST(FleetEngineTest, ConcurrentOperationsKeepCountersConsistent) {
  auto engine = build_fleet_engine("abc");
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&engine, t] {
      for (int i = 0; i < kEach; ++i) {
        // Odd i sends "../" in the query, which the WAF blocks, so exactly half of each thread's
        // inspections are blocked: 4 × 200 / 2 = 400.
        engine->inspect_request("/", i % 2 ? "../" : "ok", "", "");
        // The address is the thread number and the agent is fixed, so each thread is one visitor:
        // 4 unique visitors over 800 views.
        engine->record_page_hit({"h", "/", "IN", std::to_string(t), "ua", std::nullopt});
        // 800 snapshots overflow the vault, which keeps kCapacity records, and 400 blocked events
        // fill the threat log, so both lists are checked at full size below.
        engine->take_hot_snapshot("d", "p", "b");
        engine->search_catalog("thme");
        (void)engine->status_snapshot();
      }
    });
  }
  for (auto& th : threads) th.join();
  const StatusSnapshot s = engine->status_snapshot();
  EXPECT_EQ(s.blocked_threats_count, static_cast<std::uint64_t>(kThreads * kEach / 2));
  EXPECT_EQ(s.total_pageviews, static_cast<std::uint64_t>(kThreads * kEach));
  EXPECT_EQ(s.unique_visitors, static_cast<std::uint64_t>(kThreads));
  EXPECT_EQ(s.recent_backups.size(), BackupVault::kCapacity);
  EXPECT_EQ(s.recent_threats.size(), kRecentThreatsCapacity);
}

// Writers block requests and record hits while readers search and read snapshots. Every snapshot
// must agree with itself: the blocked count covers exactly the events listed (up to the log's
// capacity), each writer's events appear newest first, and there are never more visitors than
// views. Searches run on the shared index without a lock and always see the same answer.
TEST(FleetEngineTest, ConcurrentSnapshotsAgreeWithThemselves) {
  auto engine = build_fleet_engine("abc");
  constexpr int kWriters = 2, kEach = 300;
  // Readers loop until this reaches zero; each writer decrements it once, after its last event.
  std::atomic<int> writers_left{kWriters};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&engine, &writers_left, t] {
      for (int i = 0; i < kEach; ++i) {
        // The path encodes writer and index as "/w<t>/<i>" so the reader can check order from the
        // log alone. The "../" query makes every inspection a block.
        engine->inspect_request("/w" + std::to_string(t) + "/" + std::to_string(i), "../", "", "");
        // Each hit uses a distinct address "<t>.<i>", so every view is a new visitor and the final
        // counts are 600 each. The paths "/p<i>" repeat across the two writers.
        engine->record_page_hit({"h", "/p" + std::to_string(i), "IN",
                                 std::to_string(t) + "." + std::to_string(i), "ua", std::nullopt});
        engine->count_request();
      }
      writers_left.fetch_sub(1);
    });
  }
  threads.emplace_back([&engine, &writers_left] {
    while (writers_left.load() > 0) {
      // Writers never touch the catalog, so the typo query must give the same single hit every
      // time, with a score of 15 and the typo flag set.
      const auto hits = engine->search_catalog("wordpres theme");
      ASSERT_EQ(hits.size(), 1u);
      EXPECT_EQ(hits[0].product->id, "wp_prod_101");
      EXPECT_EQ(hits[0].match_score, 15.0f);
      EXPECT_TRUE(hits[0].matched_via_typo);
    }
  });
  threads.emplace_back([&engine, &writers_left] {
    std::uint64_t last_blocked = 0, last_views = 0, last_requests = 0;
    while (writers_left.load() > 0) {
      const StatusSnapshot s = engine->status_snapshot();
      // The listed events must equal the blocked count until the log is full. This holds only if a
      // snapshot reads the counter and the log as one unit.
      ASSERT_EQ(s.recent_threats.size(),
                std::min<std::uint64_t>(s.blocked_threats_count, kRecentThreatsCapacity));
      EXPECT_LE(s.unique_visitors, s.total_pageviews);
      // Between successive snapshots, every counter may only stay the same or grow.
      EXPECT_GE(s.blocked_threats_count, last_blocked);
      EXPECT_GE(s.total_pageviews, last_views);
      EXPECT_GE(s.total_requests, last_requests);
      last_blocked = s.blocked_threats_count;
      last_views = s.total_pageviews;
      last_requests = s.total_requests;
      // "/w<t>/<i>": per writer, i decreases down the list.
      int last_seen[kWriters] = {kEach, kEach};
      for (const ThreatEvent& e : s.recent_threats) {
        // Position 2 holds the writer digit and the index starts at position 4; this parsing works
        // while there are fewer than ten writers.
        const int t = e.uri_path[2] - '0';
        const int i = std::stoi(e.uri_path.substr(4));
        // Strictly decreasing indexes per writer mean newest first; events from the two writers
        // may still interleave.
        EXPECT_LT(i, last_seen[t]) << e.uri_path;
        last_seen[t] = i;
      }
    }
  });
  for (auto& th : threads) th.join();

  const StatusSnapshot s = engine->status_snapshot();
  // 600 blocked events exceed the log's capacity, so the log ends full while the counter holds all
  // of them.
  EXPECT_EQ(s.blocked_threats_count, static_cast<std::uint64_t>(kWriters * kEach));
  EXPECT_EQ(s.recent_threats.size(), kRecentThreatsCapacity);
  EXPECT_EQ(s.total_pageviews, static_cast<std::uint64_t>(kWriters * kEach));
  EXPECT_EQ(s.unique_visitors, static_cast<std::uint64_t>(kWriters * kEach));
  EXPECT_EQ(s.total_requests, static_cast<std::uint64_t>(kWriters * kEach));
  // Each writer hit "/p0" once, so its count is 2. The 300 distinct paths make 300 keys.
  EXPECT_EQ(engine->analytics().tally_count(PrivacyAnalytics::Tally::kPath, "/p0"),
            static_cast<std::uint64_t>(kWriters));
  EXPECT_EQ(engine->analytics().tally_keys(PrivacyAnalytics::Tally::kPath),
            static_cast<std::size_t>(kEach));
}

}  // namespace
}  // namespace kestrix::engine
