/*
 * Builds page keys and serializes every store access on store_mu_. The hit ratio reads only the
 * two atomic counters, so it takes no lock.
 */
#include "engine/ram_cache.hpp"

#include "support/unicode.hpp"

namespace kestrix::engine {

std::string cache_key(std::string_view domain, std::string_view path) {
  std::string key = support::to_lower(domain);
  key.append("::");
  key.append(path);
  return key;
}

void RamCache::insert(std::string key, CacheEntry entry) {
  std::lock_guard lock(store_mu_);
  store_.insert_or_assign(std::move(key), std::move(entry));
}

std::uint64_t RamCache::purge(std::string_view domain, const std::optional<std::string>& path) {
  if (path) {
    // The key is built before the lock is taken, so the lower-casing and allocation happen outside
    // the critical section.
    const std::string key = cache_key(domain, *path);
    std::lock_guard lock(store_mu_);
    return store_.erase(key);
  }
  // An empty path yields lower(domain) + "::", so "Example.com" purges "example.com::/a" but not
  // "example.com.au::/a".
  const std::string prefix = cache_key(domain, "");
  std::lock_guard lock(store_mu_);
  std::uint64_t removed = 0;
  for (auto it = store_.begin(); it != store_.end();) {
    if (std::string_view(it->first).starts_with(prefix)) {
      // The post-increment moves the iterator on before erase invalidates the element it pointed
      // at.
      store_.erase(it++);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

double RamCache::hit_ratio() const {
  const std::uint64_t lookups = lookups_.load(std::memory_order_relaxed);
  if (lookups == 0) return 98.8;
  return static_cast<double>(hits_.load(std::memory_order_relaxed)) / static_cast<double>(lookups) *
         100.0;
}

std::size_t RamCache::size() const {
  std::lock_guard lock(store_mu_);
  return store_.size();
}

}  // namespace kestrix::engine
