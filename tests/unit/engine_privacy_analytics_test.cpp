/*
 * Checks the salted visitor digests, the view and visitor counts, the per-key tallies, and the two
 * bounds of BoundedTally. A digest is SHA-256 over address, agent and salt joined with no
 * separator. Tallies keep keys exactly as given. Once a tally reaches a bound it refuses new keys,
 * but keys it already holds keep counting.
 */
#include "engine/privacy_analytics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sha256.hpp"

namespace kestrix::engine {
namespace {

using Tally = PrivacyAnalytics::Tally;

// The same salt text the engine tests expect for their fixed clock.
constexpr std::string_view kSalt = "kestrix-salt::20250314";

TEST(PrivacyAnalyticsTest, VisitorsAreSaltedDigestsOfAddressAndAgent) {
  const PrivacyAnalytics a{std::string(kSalt)};
  EXPECT_EQ(a.visitor_digest("10.0.0.1", "X"), a.visitor_digest("10.0.0.1X", ""));
  EXPECT_NE(a.visitor_digest("10.0.0.1", "X"), a.visitor_digest("10.0.0.1", "Y"));
  // With both inputs empty, the digest is the hash of the salt alone.
  EXPECT_EQ(support::to_hex(a.visitor_digest("", "")), support::sha256_hex(kSalt));
  EXPECT_EQ(support::to_hex(a.visitor_digest("1.2.3.4", "UA")),
            support::sha256_hex("1.2.3.4UAkestrix-salt::20250314"));
}

TEST(PrivacyAnalyticsTest, CountsViewsVisitorsAndTalliesWithoutNormalising) {
  PrivacyAnalytics a{std::string(kSalt)};
  a.record({"h", "/a", "IN", "1.1.1.1", "UA", std::nullopt});
  a.record({"h", "/A", "IN", "1.1.1.1", "UA", std::nullopt});
  a.record({"h", "/a", "in", "1.1.1.1", "UA2", "promo"});
  // Records 1, 2 and 4 share one digest and record 3 has another agent, so 4 views give 2
  // visitors.
  a.record({"h", "/a", "IN", "1.1.1.1U", "A", std::nullopt});  // same text as the first visitor
  const AnalyticsSummary s = a.summary();
  EXPECT_EQ(s.total_pageviews, 4u);
  EXPECT_EQ(s.unique_visitors, 2u);
  const struct {
    Tally tally;
    std::string_view key;
    std::uint64_t count;
  } cases[] = {
      {Tally::kPath, "/a", 3},    {Tally::kPath, "/A", 1},       {Tally::kPath, "/b", 0},
      {Tally::kCountry, "IN", 3}, {Tally::kCountry, "in", 1},    {Tally::kLabel, "promo", 1},
      {Tally::kLabel, "", 0},     {Tally::kCountry, "promo", 0},
  };
  // Keys are compared exactly as given: "/A" and "in" count apart from "/a" and "IN". A key from
  // one tally reads 0 in another, and a key never added reads 0.
  for (const auto& c : cases) {
    EXPECT_EQ(a.tally_count(c.tally, c.key), c.count) << c.key;
  }
  EXPECT_EQ(a.tally_keys(Tally::kPath), 2u);
  EXPECT_EQ(a.tally_keys(Tally::kLabel), 1u);  // hits without a label leave it alone
  EXPECT_EQ(a.tally_keys(Tally::kCountry), 2u);
}

// A tally stops taking new keys at 65 536 keys or 16 MiB of key bytes, whichever comes first;
// the keys it holds keep counting.
TEST(BoundedTallyTest, NewKeysStopAtEitherBoundAndOldKeysKeepCounting) {
  // Six-byte keys stop at kMaxKeys. 1 MiB keys fill exactly 16 MiB, so reaching the byte bound is
  // allowed. 5 MiB keys stop at 3 because a fourth would make 20 MiB.
  const std::size_t kMiB = std::size_t{1} << 20;
  const struct {
    const char* what;
    std::size_t key_bytes;
    std::size_t new_keys;
    std::size_t stored;
  } cases[] = {
      {"small keys stop at the key count", 6, BoundedTally::kMaxKeys + 10, BoundedTally::kMaxKeys},
      {"1 MiB keys stop at 16 MiB", kMiB, 20, 16},
      {"a key that would pass 16 MiB is refused", 5 * kMiB, 4, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BoundedTally tally;
    std::vector<bool> added;
    for (std::size_t i = 0; i < c.new_keys; ++i) {
      // The index digits stay in front of the 'k' padding and never exceed key_bytes, so every key
      // is distinct.
      std::string key = std::to_string(i);
      key.resize(c.key_bytes, 'k');
      added.push_back(tally.add(std::move(key)));
    }
    EXPECT_EQ(tally.keys(), c.stored);
    EXPECT_LE(tally.key_bytes(), BoundedTally::kMaxKeyBytes);
    // The first `stored` were taken and no later one was.
    for (std::size_t i = 0; i < added.size(); ++i) EXPECT_EQ(added[i], i < c.stored) << i;
    // Key 0 was accepted in every case, so adding it again succeeds, raises its count by one and
    // adds no new key.
    std::string first = "0";
    first.resize(c.key_bytes, 'k');
    const std::uint64_t before = tally.count(first);
    EXPECT_TRUE(tally.add(std::string(first)));
    EXPECT_EQ(tally.count(first), before + 1);
    EXPECT_EQ(tally.keys(), c.stored);
  }
}

TEST(BoundedTallyTest, RefusedKeysAreNotCounted) {
  BoundedTally tally;
  // Fill the tally exactly to kMaxKeys with distinct paths.
  for (std::size_t i = 0; i < BoundedTally::kMaxKeys; ++i) tally.add("/p" + std::to_string(i));
  // A new key is refused each time and leaves no count behind, while a held key still counts:
  // "/p7" reaches 2.
  EXPECT_FALSE(tally.add("/late"));
  EXPECT_FALSE(tally.add("/late"));
  EXPECT_EQ(tally.count("/late"), 0u);
  EXPECT_TRUE(tally.add("/p7"));
  EXPECT_EQ(tally.count("/p7"), 2u);
}

}  // namespace
}  // namespace kestrix::engine
