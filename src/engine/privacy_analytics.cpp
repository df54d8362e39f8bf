#include "engine/privacy_analytics.hpp"

#include "support/sha256.hpp"

namespace kestrix::engine {

std::string PrivacyAnalytics::visitor_digest(std::string_view ip,
                                             std::string_view user_agent) const {
  return support::sha256_hex({ip, user_agent, salt_});
}

void PrivacyAnalytics::record(PageHit hit) {
  std::string digest = visitor_digest(hit.ip, hit.user_agent);
  {
    std::lock_guard lock(visitors_mu_);
    visitors_.insert(std::move(digest));
  }
  {
    std::lock_guard lock(pageviews_mu_);
    ++pageviews_;
  }
  {
    std::lock_guard lock(paths_mu_);
    ++per_path_[std::move(hit.path)];
  }
  if (hit.label) {
    std::lock_guard lock(labels_mu_);
    ++per_label_[std::move(*hit.label)];
  }
  {
    std::lock_guard lock(countries_mu_);
    ++per_country_[std::move(hit.country)];
  }
}

AnalyticsSummary PrivacyAnalytics::summary() const {
  AnalyticsSummary s;
  // All five, always in this order.
  std::lock_guard pageviews(pageviews_mu_);
  std::lock_guard visitors(visitors_mu_);
  std::lock_guard paths(paths_mu_);
  std::lock_guard labels(labels_mu_);
  std::lock_guard countries(countries_mu_);
  s.total_pageviews = pageviews_;
  s.unique_visitors = visitors_.size();
  s.per_path = per_path_;
  s.per_label = per_label_;
  s.per_country = per_country_;
  return s;
}

}  // namespace kestrix::engine
