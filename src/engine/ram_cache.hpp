// The RAM page cache: entries keyed by "<lower-cased domain>::<path>", with site and page purges
// and a hit-ratio figure. Thread-safe: one mutex guards the store; the lookup and hit counters are
// atomics, so the hit ratio never waits for a purge.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/seeded_hash.hpp"

namespace kestrix::engine {

struct CacheEntry {
  std::string content_type;
  std::string body;
};

class RamCache {
 public:
  /// Stores an entry (only tests and benchmarks fill the cache; the system itself never does).
  void insert(std::string key, CacheEntry entry);

  /// Without a path: removes every entry whose key begins with lower(domain) + "::". With a path
  /// (empty included): removes the one key lower(domain) + "::" + path. Returns the count removed.
  std::uint64_t purge(std::string_view domain, const std::optional<std::string>& path);

  /// 100 * hits / lookups, or exactly 98.8 while nothing has been looked up.
  double hit_ratio() const;

  std::size_t size() const;

 private:
  mutable std::mutex store_mu_;
  support::StringMap<CacheEntry> store_;  // guarded by store_mu_
  // Nothing in the system looks pages up yet, so both stay 0.
  std::atomic<std::uint64_t> lookups_{0};
  std::atomic<std::uint64_t> hits_{0};
};

/// The cache key of one page: lower(domain) + "::" + path.
std::string cache_key(std::string_view domain, std::string_view path);

}  // namespace kestrix::engine
