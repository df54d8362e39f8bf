/*
 * Counts page hits without storing who visited. Each hit's ip and user agent are hashed with the
 * salt, the digest set decides uniqueness, and the per-path, per-label and per-country tallies
 * count keys up to fixed limits. record changes everything under one mutex, while summary reads
 * only the two atomic counters and so never waits on record.
 */
#include "engine/privacy_analytics.hpp"

namespace kestrix::engine {

bool BoundedTally::add(std::string&& key) {
  if (auto it = counts_.find(key); it != counts_.end()) {
    ++it->second;
    return true;
  }
  // A new key is refused once kMaxKeys keys exist or its bytes exceed the remaining budget. A
  // refused key is not counted at all, while known keys keep counting after the tally is full.
  if (counts_.size() >= kMaxKeys || key.size() > kMaxKeyBytes - key_bytes_) return false;
  key_bytes_ += key.size();
  counts_.emplace(std::move(key), 1);
  return true;
}

std::uint64_t BoundedTally::count(std::string_view key) const {
  const auto it = counts_.find(key);
  return it == counts_.end() ? 0 : it->second;
}

support::Sha256Digest PrivacyAnalytics::visitor_digest(std::string_view ip,
                                                       std::string_view user_agent) const {
  return support::sha256({ip, user_agent, salt_});
}

void PrivacyAnalytics::record(PageHit hit) {
  // The digest is computed before locking, which keeps the SHA-256 work out of the critical
  // section.
  const support::Sha256Digest digest = visitor_digest(hit.ip, hit.user_agent);
  std::lock_guard lock(mu_);
  // The view is counted before the visitor, and summary() reads in the opposite order, so a
  // summary never shows more visitors than views.
  pageviews_.fetch_add(1, std::memory_order_relaxed);
  if (visitors_.insert(digest).second) unique_visitors_.fetch_add(1, std::memory_order_release);
  per_path_.add(std::move(hit.path));
  if (hit.label) per_label_.add(std::move(*hit.label));
  per_country_.add(std::move(hit.country));
}

AnalyticsSummary PrivacyAnalytics::summary() const {
  // This acquire pairs with the release in record, so the views read next include every view
  // counted before those visitors.
  const std::uint64_t visitors = unique_visitors_.load(std::memory_order_acquire);
  return {pageviews_.load(std::memory_order_relaxed), visitors};
}

const BoundedTally& PrivacyAnalytics::tally_of(Tally tally) const {
  switch (tally) {
    case Tally::kPath:
      return per_path_;
    case Tally::kLabel:
      return per_label_;
    case Tally::kCountry:
      break;
  }
  return per_country_;
}

std::uint64_t PrivacyAnalytics::tally_count(Tally tally, std::string_view key) const {
  std::lock_guard lock(mu_);
  return tally_of(tally).count(key);
}

std::size_t PrivacyAnalytics::tally_keys(Tally tally) const {
  std::lock_guard lock(mu_);
  return tally_of(tally).keys();
}

}  // namespace kestrix::engine
