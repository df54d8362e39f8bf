/*
 * Checks several engine parts. For the cache: key building and purging. For analytics: the summary
 * with its per-path, per-country and per-label maps. For the vault: how hot-snapshot records are
 * named, checksummed and written as JSON, and its window of fifty records. For the fleet engine:
 * its snapshot, node id, salt and counters under concurrency. Engines are built by
 * build_fleet_engine, and where a test needs controlled time it replaces the monotonic or wall
 * function of an EngineClock with a lambda.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/fleet_engine.hpp"
#include "support/sha256.hpp"

namespace kestrix::engine {
namespace {

TEST(RamCacheTest, PurgeKeysBySiteAndByPage) {
  // Four keys: three on alpha.beta, one of them with an empty path, and one on a longer domain
  // that shares the same text prefix.
  auto fill = [](RamCache& cache) {
    for (const char* key :
         {"alpha.beta::/a", "alpha.beta::/b", "alpha.beta.gamma::/a", "alpha.beta::"}) {
      cache.insert(key, CacheEntry{"text/html", "x"});
    }
  };
  const struct {
    std::string_view domain;
    std::optional<std::string> path;
    std::uint64_t removed;
    std::size_t left;
  } cases[] = {
      {"Alpha.Beta", std::nullopt, 3, 1},  // the prefix carries the two colons
      {"alpha.beta", "/A", 0, 4},          // paths keep their case
      {"ALPHA.BETA", "/a", 1, 3},
      {"alpha.beta", "", 1, 3},  // an empty path is one key, not the site
      {"alpha", std::nullopt, 0, 4},
      {"nothing.here", std::nullopt, 0, 4},
  };
  // Each case gets a freshly filled cache. A site purge lower-cases the domain and removes keys
  // that start with "<domain>::", so "alpha" matches nothing and alpha.beta.gamma survives. A page
  // purge removes one exact key, and the path keeps its case.
  for (const auto& c : cases) {
    RamCache cache;
    fill(cache);
    EXPECT_EQ(cache.purge(c.domain, c.path), c.removed) << c.domain;
    EXPECT_EQ(cache.size(), c.left) << c.domain;
  }
  // The key lower-cases the domain and joins it to the unchanged path with "::".
  EXPECT_EQ(cache_key("Alpha.BETA", "/Shop"), "alpha.beta::/Shop");
}

TEST(RamCacheTest, HitRatioWithoutLookupsIsFixed) {
  RamCache cache;
  // 98.8 is returned before any lookup rather than a ratio computed from zero lookups.
  EXPECT_EQ(cache.hit_ratio(), 98.8);
}

TEST(AnalyticsTest, VisitorsAreSaltedDigestsOfAddressAndAgent) {
  PrivacyAnalytics a("kestrix-salt::20250314");
  // Here visitor_digest is compared directly with the hex text of sha256_hex. The hashed text is
  // address, agent and salt with no separator, so the first pair collide.
  EXPECT_EQ(a.visitor_digest("10.0.0.1", "X"), a.visitor_digest("10.0.0.1X", ""));
  EXPECT_EQ(a.visitor_digest("", ""), support::sha256_hex("kestrix-salt::20250314"));
  EXPECT_EQ(a.visitor_digest("1.2.3.4", "UA"),
            support::sha256_hex("1.2.3.4UAkestrix-salt::20250314"));

  // Three views from one address, two with agent UA and one with UA2, give two visitors.
  a.record({"h", "/a", "IN", "1.1.1.1", "UA", std::nullopt});
  a.record({"h", "/A", "IN", "1.1.1.1", "UA", std::nullopt});
  a.record({"h", "/a", "in", "1.1.1.1", "UA2", "promo"});
  const AnalyticsSummary s = a.summary();
  EXPECT_EQ(s.total_pageviews, 3u);
  EXPECT_EQ(s.unique_visitors, 2u);
  // The summary maps keep keys as given, so "/a" and "/A", and "IN" and "in", are separate
  // entries.
  EXPECT_EQ(s.per_path.at("/a"), 2u);
  EXPECT_EQ(s.per_path.at("/A"), 1u);
  EXPECT_EQ(s.per_country.at("IN"), 2u);
  EXPECT_EQ(s.per_country.at("in"), 1u);
  // Only the labelled hit creates a label entry.
  EXPECT_EQ(s.per_label.size(), 1u);
  EXPECT_EQ(s.per_label.at("promo"), 1u);
}

TEST(BackupVaultTest, SnapshotNaming) {
  const struct {
    std::string_view domain, bucket, id, uri;
  } cases[] = {
      {"alpha.beta.gamma", "vault-one", "snap_alpha_beta_gamma_1700000000",
       "r2://vault-one/alpha.beta.gamma/snap_alpha_beta_gamma_1700000000.enc.tar"},
      {"Alpha.Beta", "b", "snap_Alpha_Beta_1700000000",
       "r2://b/Alpha.Beta/snap_Alpha_Beta_1700000000.enc.tar"},
      {"", "b", "snap__1700000000", "r2://b//snap__1700000000.enc.tar"},
      {"a b/c.d", "", "snap_a b/c_d_1700000000", "r2:///a b/c.d/snap_a b/c_d_1700000000.enc.tar"},
  };
  for (const auto& c : cases) {
    // The id is "snap_", then the domain with each '.' turned into '_', then '_' and the epoch;
    // spaces, '/' and upper case are kept. The URI puts bucket, raw domain and id plus ".enc.tar"
    // after a fixed scheme, so an empty bucket or domain leaves an empty segment.
    const SnapshotRecord r = make_snapshot_record(c.domain, "payload", c.bucket, 1700000000);
    EXPECT_EQ(r.snapshot_id, c.id);
    EXPECT_EQ(r.destination_storage_uri, c.uri);
    EXPECT_EQ(r.domain_name, c.domain);
    // original_bytes_count is the payload length, 7 for "payload", and the checksum is the hex
    // SHA-256 of the payload.
    EXPECT_EQ(r.original_bytes_count, 7u);
    EXPECT_EQ(r.sha256_checksum, support::sha256_hex("payload"));
  }
  // An empty payload still gets a record, with 0 bytes and the checksum expected for empty input.
  const SnapshotRecord empty = make_snapshot_record("d", "", "b", 1);
  EXPECT_EQ(empty.original_bytes_count, 0u);
  EXPECT_EQ(empty.sha256_checksum,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  std::string out;
  support::JsonWriter w(out);
  // The JSON fields are id, domain, bytes, checksum, URI and epoch, in that order, and the epoch
  // is written as a bare number.
  write_json(w, make_snapshot_record("a.b", "xy", "bk", 5));
  EXPECT_EQ(
      out,
      R"J({"snapshot_id":"snap_a_b_5","domain_name":"a.b","original_bytes_count":2,)J"
      R"J("sha256_checksum":")J" +
          support::sha256_hex("xy") +
          R"J(","destination_storage_uri":"r2://bk/a.b/snap_a_b_5.enc.tar","created_epoch":5})J");
}

TEST(BackupVaultTest, KeepsTheFiftyNewestOldestFirst) {
  std::int64_t second = 1700000000;
  EngineClock clock;
  // Each wall-clock read returns the next second, so every read the engine makes shows in the
  // expected epochs.
  clock.wall = [&second] { return support::WallTime{std::chrono::seconds{second++}}; };
  auto engine = build_fleet_engine("abc", clock);
  // 51 snapshots go into a vault of 50, so the first one, at second +1, is dropped.
  for (int i = 0; i < 51; ++i) engine->take_hot_snapshot("d.com", "p", "b");
  const StatusSnapshot s = engine->status_snapshot();
  ASSERT_EQ(s.recent_backups.size(), 50u);
  // Second 1700000000 went to the salt, so snapshot k was taken at 1700000000 + k.
  EXPECT_EQ(s.recent_backups.front().created_epoch, 1700000002u);
  // The list runs oldest first. The metric counts records held (50), not snapshots taken (51).
  EXPECT_EQ(s.recent_backups.back().created_epoch, 1700000051u);
  EXPECT_EQ(s.services[6].metric, "50 Snapshots Vaulted");
}

TEST(FleetEngineTest, FreshEngineSnapshot) {
  // The monotonic clock starts at the zero time point and moves only when the test moves it.
  std::chrono::steady_clock::time_point now{};
  EngineClock clock;
  clock.monotonic = [&now] { return now; };
  auto engine = build_fleet_engine("0123456789abcdef", clock);
  // 1999 ms cuts down to 1 second of uptime.
  now += std::chrono::milliseconds(1999);
  const StatusSnapshot s = engine->status_snapshot();
  EXPECT_EQ(s.node_id, "kestrix_01234567");
  EXPECT_EQ(s.uptime_seconds, 1u);  // truncated
  EXPECT_EQ(s.cache_hit_ratio_pct, 98.8);
  EXPECT_TRUE(s.recent_threats.empty());
  EXPECT_TRUE(s.recent_backups.empty());

  std::string out;
  support::JsonWriter w(out);
  write_json(w, s);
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

TEST(FleetEngineTest, NodeIdAndSalt) {
  EngineClock clock;
  // The pinned wall clock fixes the day in the salt. Node ids shorter than eight characters are
  // kept whole.
  clock.wall = [] { return support::WallTime{std::chrono::seconds{1741944413}}; };
  EXPECT_EQ(build_fleet_engine("abcde", clock)->node_id(), "kestrix_abcde");
  EXPECT_EQ(build_fleet_engine("", clock)->node_id(), "kestrix_");
  EXPECT_EQ(build_fleet_engine("x", clock)->analytics().salt(), "kestrix-salt::20250314");
  // Only the identifier's form and stability are checked: 64 lowercase hex characters, equal on a
  // second call.
  const std::string id = read_machine_identifier();
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(id, read_machine_identifier());
}

TEST(FleetEngineTest, PageHitsAndRequestsShowInTheSnapshot) {
  auto engine = build_fleet_engine("abc");
  // The hit raises views and visitors; count_request alone raises total_requests.
  engine->record_page_hit({"h", "/", "IN", "127.0.0.1", "WordPressPlugin", std::nullopt});
  engine->count_request();
  const StatusSnapshot s = engine->status_snapshot();
  EXPECT_EQ(s.total_pageviews, 1u);
  EXPECT_EQ(s.unique_visitors, 1u);
  EXPECT_EQ(s.total_requests, 1u);
  EXPECT_EQ(s.services[4].metric, "1 Unique Visitors (100% GDPR)");
}

TEST(FleetEngineTest, ConcurrentOperationsKeepCountersConsistent) {
  auto engine = build_fleet_engine("abc");
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&engine, t] {
      for (int i = 0; i < kEach; ++i) {
        // Odd iterations block, giving 400 blocks. Four addresses give four visitors. 800
        // snapshots and 400 blocks fill the vault and the threat log.
        engine->inspect_request("/", i % 2 ? "../" : "ok", "", "");
        engine->record_page_hit({"h", "/", "IN", std::to_string(t), "ua", std::nullopt});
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

}  // namespace
}  // namespace kestrix::engine
