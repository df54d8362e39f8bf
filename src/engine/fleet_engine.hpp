// FleetEngine: the one in-memory engine behind every front end. It owns each service's state;
// every operation returns a plain value and never reports an error.
//
// Thread safety: all operations may be called from many threads at once. The catalogue index is
// immutable after construction and is searched without a lock; counters that are only incremented
// and read are atomics; each component (threat log, RAM cache, analytics, vault) keeps at most one
// mutex and never calls another component while holding it, so no two locks are ever held
// together. One rule ties two items to one lock: the blocked counter belongs to the threat log and
// is incremented and read only under the log's mutex, so the order of events in the log matches
// the order of the counter, and a snapshot's count always covers exactly the events logged so far.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backup_vault.hpp"
#include "engine/catalog_search.hpp"
#include "engine/privacy_analytics.hpp"
#include "engine/ram_cache.hpp"
#include "engine/waf.hpp"
#include "support/clock.hpp"
#include "support/json.hpp"

namespace kestrix::engine {

inline constexpr std::string_view kAppName = "Orvane Kestrix Core 8-in-1";
inline constexpr std::string_view kVersion = "1.0.0";
/// Default domain of the console commands, the backup route, page hits, the page's domain input
/// and the agent tools.
inline constexpr std::string_view SAMPLE_SITE_DOMAIN = "store.example.com";
/// Default domain of the purge route only.
inline constexpr std::string_view DEFAULT_PURGE_DOMAIN = "blog.example.com";
/// How many threat events the engine keeps, newest first; the blocked counter counts every block.
inline constexpr std::size_t kRecentThreatsCapacity = 100;
/// A threat event keeps at most this many bytes of its uri_path (cut at a character boundary): the
/// most a request line can carry, so a status answer stays small whatever was inspected.
inline constexpr std::size_t kThreatUriPathMaxBytes = 8192;

struct ServiceStatus {
  std::string name;
  std::string status;
  double latency_ms = 0.0;
  std::string metric;
};

struct StatusSnapshot {
  std::string app_name;
  std::string version;
  std::string node_id;
  std::uint64_t uptime_seconds = 0;
  std::uint64_t total_requests = 0;
  double cache_hit_ratio_pct = 0.0;
  std::uint64_t blocked_threats_count = 0;
  std::uint64_t total_pageviews = 0;
  std::uint64_t unique_visitors = 0;
  std::vector<ServiceStatus> services;
  std::vector<ThreatEvent> recent_threats;     // newest first
  std::vector<SnapshotRecord> recent_backups;  // oldest first
};

void write_json(support::JsonWriter& w, const ServiceStatus& s);
void write_json(support::JsonWriter& w, const StatusSnapshot& s);

/// Time sources, injectable so tests can fix the clocks.
struct EngineClock {
  std::function<support::WallTime()> wall = [] { return std::chrono::system_clock::now(); };
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] {
    return std::chrono::steady_clock::now();
  };
};

class FleetEngine {
 public:
  /// Use build_fleet_engine.
  FleetEngine(std::string node_id, std::string salt, EngineClock clock);
  FleetEngine(const FleetEngine&) = delete;
  FleetEngine& operator=(const FleetEngine&) = delete;

  /// Gathers every figure into one record. Reads the counters without locks (the blocked count with
  /// the threat log it belongs to) and copies the threat log and the vault's list, one lock at a
  /// time; never copies the analytics tallies.
  StatusSnapshot status_snapshot() const;

  /// Classifies a request; a blocked verdict adds 1 to the blocked counter and puts a ThreatEvent
  /// (uri_path cut to kThreatUriPathMaxBytes) at the head of the threat log, keeping the newest
  /// kRecentThreatsCapacity.
  WafVerdict inspect_request(std::string_view path, std::string_view query,
                             std::string_view user_agent, std::string_view body);

  /// Catalogue hits, best first. Takes no lock.
  std::vector<SearchHit> search_catalog(std::string_view query) const;

  /// Number of cache entries removed (see RamCache::purge).
  std::uint64_t purge_cache(std::string_view domain, const std::optional<std::string>& path);

  void record_page_hit(PageHit hit);

  /// Adds 1 to total_requests (the HUD server counts every request that reaches its routes).
  void count_request();

  /// Fingerprints `payload`, files the record in the vault and returns it.
  SnapshotRecord take_hot_snapshot(std::string_view domain, std::string_view payload,
                                   std::string_view bucket);

  const std::string& node_id() const { return node_id_; }
  const PrivacyAnalytics& analytics() const { return analytics_; }
  const BackupVault& vault() const { return vault_; }

 private:
  // Tests reach the cache through this (tests/unit/fixtures/engine_fixture.hpp) to fill it: no
  // operation of the system stores pages.
  friend struct FleetEngineTestAccess;

  // Constant after construction.
  const std::string node_id_;
  const EngineClock clock_;
  const CatalogIndex catalog_;
  const std::chrono::steady_clock::time_point started_at_;

  RamCache ram_cache_;
  PrivacyAnalytics analytics_;
  BackupVault vault_;

  std::atomic<std::uint64_t> total_requests_{0};

  // The threat log: the blocked counter and the newest events, both guarded by one mutex.
  mutable std::mutex recent_threats_mu_;
  std::uint64_t blocked_threats_ = 0;
  std::deque<ThreatEvent> recent_threats_;  // newest first
};

/// Builds the engine: salt from today's UTC date, empty cache, analytics and vault, the three seed
/// products, then the start instant; node id "kestrix_" + the first 8 characters of `machine_id`.
std::unique_ptr<FleetEngine> build_fleet_engine(std::string_view machine_id,
                                                EngineClock clock = {});

/// SHA-256 of the first line of /etc/machine-id (or /var/lib/dbus/machine-id), or of the host
/// name when neither exists: 64 lower-case hexadecimal digits.
std::string read_machine_identifier();

}  // namespace kestrix::engine
