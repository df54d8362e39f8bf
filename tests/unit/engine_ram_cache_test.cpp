#include "engine/ram_cache.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrix::engine {
namespace {

TEST(RamCacheTest, PurgeKeysBySiteAndByPage) {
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
  for (const auto& c : cases) {
    RamCache cache;
    fill(cache);
    EXPECT_EQ(cache.purge(c.domain, c.path), c.removed) << c.domain;
    EXPECT_EQ(cache.size(), c.left) << c.domain;
  }
  EXPECT_EQ(cache_key("Alpha.BETA", "/Shop"), "alpha.beta::/Shop");
  // Full lower-casing of the domain (a final sigma before the hyphen), none of the path.
  EXPECT_EQ(cache_key("ΟΔΟΣ-1.GR", "/Σ"), "οδος-1.gr::/Σ");
}

TEST(RamCacheTest, HitRatioWithoutLookupsIsFixed) {
  RamCache cache;
  EXPECT_EQ(cache.hit_ratio(), 98.8);
}

}  // namespace
}  // namespace kestrix::engine
