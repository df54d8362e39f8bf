/*
 * Wires the engine's components together and implements its operations over them. Construction
 * seeds the catalogue with three fixed products and records the start instant. build_fleet_engine
 * derives the analytics salt from the wall-clock date and the node id from the machine identifier.
 * Inspection updates the threat log under its one mutex, status_snapshot reads counters and copies
 * each component's list one lock at a time, and the write_json overloads serialise the result.
 * read_machine_identifier hashes a machine-id file's first line, falling back to the host name.
 */
#include "engine/fleet_engine.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "support/sha256.hpp"
#include "support/unicode.hpp"

namespace kestrix::engine {
namespace {

// seed_catalog copies each of these into the index; their titles are the only searchable terms.
const CatalogProduct kSeedProducts[] = {
    {"wp_prod_101", "Orvane WordPress Speed Layout Theme", "Themes", 4999.0},
    {"wp_prod_102", "WooCommerce One-Click Cart Accelerator", "Plugins", 7999.0},
    {"wp_prod_103", "Night-Guard Edge WAF & Bot Defence Shield", "Security", 12999.0},
};

CatalogIndex seed_catalog() {
  CatalogIndex index;
  for (const CatalogProduct& p : kSeedProducts) index.add_product(p);
  return index;
}

}  // namespace

// Members initialise in declaration order: clock_ is set before started_at_ reads it, and catalog_
// is built first, so seeding time is not counted as uptime.
FleetEngine::FleetEngine(std::string node_id, std::string salt, EngineClock clock)
    : node_id_(std::move(node_id)),
      clock_(std::move(clock)),
      catalog_(seed_catalog()),
      started_at_(clock_.monotonic()),
      analytics_(std::move(salt)) {}

std::unique_ptr<FleetEngine> build_fleet_engine(std::string_view machine_id, EngineClock clock) {
  std::string salt(kAnalyticsSaltPrefix);
  // The salt is the prefix plus the date string of the wall clock when the engine is built, and it
  // stays fixed for the engine's life.
  salt += support::format_yyyymmdd(clock.wall());
  std::string node_id = "kestrix_";
  // With a 64-digit machine identifier this takes 8 characters, giving a 16-character node id
  // after the 8-character prefix.
  node_id += support::first_chars(machine_id, 8);
  return std::make_unique<FleetEngine>(std::move(node_id), std::move(salt), std::move(clock));
}

StatusSnapshot FleetEngine::status_snapshot() const {
  StatusSnapshot s;
  const auto elapsed = clock_.monotonic() - started_at_;
  // The injected monotonic clock may step backwards, so a negative elapsed time reports 0 instead
  // of wrapping the unsigned value.
  s.uptime_seconds = elapsed.count() < 0
                         ? 0
                         : static_cast<std::uint64_t>(
                               std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  s.total_requests = total_requests_.load(std::memory_order_relaxed);
  s.cache_hit_ratio_pct = ram_cache_.hit_ratio();
  const AnalyticsSummary summary = analytics_.summary();  // two counters, no lock
  s.total_pageviews = summary.total_pageviews;
  s.unique_visitors = summary.unique_visitors;
  // The vault's list is copied under the vault's own lock before the threat-log lock is taken, so
  // the two locks are never held together.
  s.recent_backups = vault_.list_snapshots();
  {
    std::lock_guard lock(recent_threats_mu_);
    s.blocked_threats_count = blocked_threats_;
    s.recent_threats.assign(recent_threats_.begin(), recent_threats_.end());
  }

  // Latencies and most metrics are fixed text. Only rows 2, 3, 5 and 7 carry live figures, taken
  // from the snapshot fields filled above, which is why the rows are built last.
  auto row = [](std::string_view name, double latency, std::string metric) {
    return ServiceStatus{std::string(name), "ONLINE", latency, std::move(metric)};
  };
  s.services = {
      row("1. HTTP/3 QUIC Reverse Proxy", 0.12, "0-RTT QUIC & Auto-TLS Active"),
      row("2. In-Memory RAM Cache Accelerator", 0.04,
          fmt::format("{:.1f}% Hit Ratio (Sub-ms Latency)", s.cache_hit_ratio_pct)),
      row("3. Orvane L7 WAF & Anomaly Shield", 0.08,
          fmt::format("{} Attacks Blocked", s.blocked_threats_count)),
      row("4. API Token-Bucket Rate Limiter", 0.02, "100 burst / 50 req/s ceiling"),
      row("5. Zero-Cookie Privacy Web Analytics", 0.05,
          fmt::format("{} Unique Visitors (100% GDPR)", s.unique_visitors)),
      row("6. On-The-Fly WebP / AVIF Transcoder", 0.85, "Auto 70% Bandwidth Egress Slash"),
      row("7. 2-Second Hot-Snapshot Backup Vault", 1.4,
          fmt::format("{} Snapshots Vaulted", s.recent_backups.size())),
      row("8. Typo-Tolerant In-Memory Search Engine", 0.35, "Sub-ms Levenshtein Inverted Index"),
  };
  s.app_name = std::string(kAppName);
  s.version = std::string(kVersion);
  s.node_id = node_id_;
  return s;
}

WafVerdict FleetEngine::inspect_request(std::string_view path, std::string_view query,
                                        std::string_view user_agent, std::string_view body) {
  // Only blocked verdicts touch shared state; allowed requests return without taking any lock.
  WafVerdict verdict = classify_request(path, query, user_agent, body);
  if (!verdict.is_blocked) return verdict;

  // The event is built outside the lock and only its timestamp is taken inside, so timestamps are
  // taken in the order events enter the log.
  ThreatEvent event{
      {},
      "127.0.0.1",
      std::string(support::utf8_prefix(path, kThreatUriPathMaxBytes)),
      std::string(threat_type_name(verdict.threat_type)),
      *verdict.rule_matched,
  };
  std::optional<ThreatEvent> dropped;  // freed after the lock is released
  {
    std::lock_guard lock(recent_threats_mu_);
    ++blocked_threats_;
    event.timestamp = support::format_rfc3339(clock_.wall());
    recent_threats_.push_front(std::move(event));
    if (recent_threats_.size() > kRecentThreatsCapacity) {
      // With capacity 100, the 101st push evicts the oldest event at the back. Moving it out
      // defers the freeing of its strings until after the unlock.
      dropped.emplace(std::move(recent_threats_.back()));
      recent_threats_.pop_back();
    }
  }
  return verdict;
}

std::vector<SearchHit> FleetEngine::search_catalog(std::string_view query) const {
  return catalog_.search(query);
}

std::uint64_t FleetEngine::purge_cache(std::string_view domain,
                                       const std::optional<std::string>& path) {
  return ram_cache_.purge(domain, path);
}

void FleetEngine::record_page_hit(PageHit hit) { analytics_.record(std::move(hit)); }

void FleetEngine::count_request() { total_requests_.fetch_add(1, std::memory_order_relaxed); }

SnapshotRecord FleetEngine::take_hot_snapshot(std::string_view domain, std::string_view payload,
                                              std::string_view bucket) {
  // Whole epoch seconds of the wall clock become both the id suffix and created_epoch, so two
  // snapshots of one domain within the same second share an id.
  SnapshotRecord record =
      make_snapshot_record(domain, payload, bucket, support::epoch_seconds(clock_.wall()));
  // The vault files its own copy, so the returned record is unaffected by later evictions.
  vault_.file(record);
  return record;
}

void write_json(support::JsonWriter& w, const ServiceStatus& s) {
  w.begin_object();
  w.key("name");
  w.string(s.name);
  w.key("status");
  w.string(s.status);
  w.key("latency_ms");
  w.number(s.latency_ms);
  w.key("metric");
  w.string(s.metric);
  w.end_object();
}

// Scalars are written in the struct's field order, then services, threats and backups as arrays
// built by the per-item writers.
void write_json(support::JsonWriter& w, const StatusSnapshot& s) {
  w.begin_object();
  w.key("app_name");
  w.string(s.app_name);
  w.key("version");
  w.string(s.version);
  w.key("node_id");
  w.string(s.node_id);
  w.key("uptime_seconds");
  w.unsigned_integer(s.uptime_seconds);
  w.key("total_requests");
  w.unsigned_integer(s.total_requests);
  w.key("cache_hit_ratio_pct");
  w.number(s.cache_hit_ratio_pct);
  w.key("blocked_threats_count");
  w.unsigned_integer(s.blocked_threats_count);
  w.key("total_pageviews");
  w.unsigned_integer(s.total_pageviews);
  w.key("unique_visitors");
  w.unsigned_integer(s.unique_visitors);
  w.key("services");
  w.begin_array();
  for (const ServiceStatus& row : s.services) write_json(w, row);
  w.end_array();
  w.key("recent_threats");
  w.begin_array();
  for (const ThreatEvent& e : s.recent_threats) write_json(w, e);
  w.end_array();
  w.key("recent_backups");
  w.begin_array();
  for (const SnapshotRecord& r : s.recent_backups) write_json(w, r);
  w.end_array();
  w.end_object();
}

namespace {

// The first line of a small file, or "" when it cannot be read. Plain system calls: a file stream
// would set up the C++ locale machinery, which costs a one-shot command more than the read.
std::string first_line_of(const char* path) {
  // O_CLOEXEC keeps the descriptor out of any child process started while the file is open.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[256];
  std::string text;
  ssize_t n;
  // Reading stops at the first newline, at end of file, or once 4096 bytes have been gathered, so
  // a longer first line is cut short.
  while (text.find('\n') == std::string::npos && text.size() < 4096 &&
         (n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      // An interrupted read is retried; any other error keeps whatever was read so far.
      if (errno == EINTR) continue;
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // With no newline, find returns npos and substr keeps the whole text; an unreadable or empty
  // file yields an empty line.
  return text.substr(0, text.find('\n'));
}

}  // namespace

std::string read_machine_identifier() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    const std::string line = first_line_of(path);
    // An empty first line counts as missing, so the next path or the host name is used instead.
    if (!line.empty()) return support::sha256_hex(line);
  }
  char host[256] = {};
  // Passing sizeof host - 1 keeps the zeroed last byte as a terminator even if the name is
  // truncated; on failure the name is emptied before hashing.
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return support::sha256_hex(std::string_view(host));
}

}  // namespace kestrix::engine
