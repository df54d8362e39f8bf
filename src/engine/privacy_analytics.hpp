// Cookie-free visitor analytics: a visitor is a salted SHA-256 of address and user agent; only
// the digest is kept.
//
// Thread safety: one mutex guards the visitor set and the three tallies; the page-view and
// unique-visitor counts are atomics, so reading them (the status snapshot) takes no lock and never
// waits for a hit being recorded.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "support/seeded_hash.hpp"
#include "support/sha256.hpp"

namespace kestrix::engine {

struct PageHit {
  std::string host;  // accepted and discarded
  std::string path;
  std::string country;
  std::string ip;
  std::string user_agent;
  std::optional<std::string> label;
};

/// The figures the status snapshot shows.
struct AnalyticsSummary {
  std::uint64_t total_pageviews = 0;
  std::uint64_t unique_visitors = 0;
};

/// Hit counts per key (a path, label or country), bounded whatever clients send: at most kMaxKeys
/// distinct keys and kMaxKeyBytes bytes of key text. Once a new key would pass either bound it is
/// not stored; keys already present keep counting. Not thread-safe by itself.
class BoundedTally {
 public:
  static constexpr std::size_t kMaxKeys = 65536;
  static constexpr std::size_t kMaxKeyBytes = std::size_t{16} << 20;

  /// Adds 1 under `key`. Returns false when the key is new and does not fit (nothing changes).
  bool add(std::string&& key);
  /// Hits counted under `key`; 0 when it is absent.
  std::uint64_t count(std::string_view key) const;
  std::size_t keys() const { return counts_.size(); }
  std::size_t key_bytes() const { return key_bytes_; }

 private:
  support::StringMap<std::uint64_t> counts_;
  std::size_t key_bytes_ = 0;
};

/// The fixed 14-character prefix of the daily salt.
inline constexpr std::string_view kAnalyticsSaltPrefix = "kestrix-salt::";

class PrivacyAnalytics {
 public:
  enum class Tally { kPath, kLabel, kCountry };

  explicit PrivacyAnalytics(std::string salt) : salt_(std::move(salt)) {}

  /// SHA-256 of ip + user_agent + salt, with nothing between them.
  support::Sha256Digest visitor_digest(std::string_view ip, std::string_view user_agent) const;

  /// Records one page view: the visitor digest (hashed before the lock is taken), the page-view
  /// count, and the path, label (when present) and country tallies.
  void record(PageHit hit);

  /// Page views and unique visitors, read without a lock. A hit being recorded at the same moment
  /// may show in the views and not yet in the visitors, never the other way round.
  AnalyticsSummary summary() const;

  /// Hits counted under `key` in one tally (0 when absent or not stored), and the number of keys
  /// it stores. Takes the lock; no answer of the system reads the tallies.
  std::uint64_t tally_count(Tally tally, std::string_view key) const;
  std::size_t tally_keys(Tally tally) const;

  const std::string& salt() const { return salt_; }

 private:
  // Digests are SHA-256 of client-chosen text under a salt anyone can know, so their bits are not
  // trusted as a hash either: the set hashes them with the process's seeded hash.
  struct DigestHash {
    std::size_t operator()(const support::Sha256Digest& d) const noexcept {
      return support::seeded_hash(
          std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
    }
  };

  const BoundedTally& tally_of(Tally tally) const;

  const std::string salt_;
  std::atomic<std::uint64_t> pageviews_{0};
  std::atomic<std::uint64_t> unique_visitors_{0};  // the size of visitors_

  mutable std::mutex mu_;  // guards everything below
  std::unordered_set<support::Sha256Digest, DigestHash> visitors_;
  BoundedTally per_path_;
  BoundedTally per_label_;
  BoundedTally per_country_;
};

}  // namespace kestrix::engine
