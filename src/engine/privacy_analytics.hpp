// Cookie-free visitor analytics: a visitor is a salted SHA-256 of address and user agent; only
// the digest is kept. Thread-safe: each of the five collections has its own lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "support/seeded_hash.hpp"

namespace kestrix::engine {

struct PageHit {
  std::string host;  // accepted and discarded
  std::string path;
  std::string country;
  std::string ip;
  std::string user_agent;
  std::optional<std::string> label;
};

using Tally = support::StringMap<std::uint64_t>;

struct AnalyticsSummary {
  std::uint64_t total_pageviews = 0;
  std::uint64_t unique_visitors = 0;
  Tally per_path;
  Tally per_label;
  Tally per_country;
};

/// The fixed 14-character prefix of the daily salt.
inline constexpr std::string_view kAnalyticsSaltPrefix = "kestrix-salt::";

class PrivacyAnalytics {
 public:
  explicit PrivacyAnalytics(std::string salt) : salt_(std::move(salt)) {}

  /// SHA-256 hex of ip + user_agent + salt, with nothing between them.
  std::string visitor_digest(std::string_view ip, std::string_view user_agent) const;

  /// Records one page view. Takes one lock at a time.
  void record(PageHit hit);

  /// Takes all five locks in the order page views, visitors, paths, labels, countries.
  AnalyticsSummary summary() const;

  const std::string& salt() const { return salt_; }

 private:
  const std::string salt_;
  mutable std::mutex pageviews_mu_;
  std::uint64_t pageviews_ = 0;
  mutable std::mutex visitors_mu_;
  support::StringSet visitors_;
  mutable std::mutex paths_mu_;
  Tally per_path_;
  mutable std::mutex labels_mu_;
  Tally per_label_;
  mutable std::mutex countries_mu_;
  Tally per_country_;
};

}  // namespace kestrix::engine
