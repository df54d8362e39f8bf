/*
 * Tests the pieces of catalog search. tokenize lowercases text and splits it on anything that is
 * not a letter or number, dropping one-byte pieces. one_edit_apart is checked against a
 * Levenshtein oracle on random word pairs. search_catalog is run on the seed catalogue, where an
 * exact token match adds 10 and a match one edit away adds 5. A hit is flagged as typo when any
 * part came through a near miss, as in "edges bot" (15).
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/catalog_search.hpp"
#include "engine/fleet_engine.hpp"
#include "support/unicode.hpp"

namespace kestrix::engine {
namespace {

// Tokens are joined with '|' so a whole token list compares as one string.
std::string joined(const std::vector<std::string>& tokens) {
  std::string out;
  for (const auto& t : tokens) out += (out.empty() ? "" : "|") + t;
  return out;
}

TEST(TokenizeTest, SplitsOnNonAlphanumericAndDropsShortPieces) {
  const struct {
    std::string_view text, tokens;
  } cases[] = {
      {"Orvane WordPress Speed Layout Theme", "orvane|wordpress|speed|layout|theme"},
      {"WooCommerce One-Click Cart Accelerator", "woocommerce|one|click|cart|accelerator"},
      {"Night-Guard Edge WAF & Bot Defence Shield", "night|guard|edge|waf|bot|defence|shield"},
      {"a b c 1 2", ""},
      {"bot bot", "bot|bot"},
      {"snake_case x-y", "snake|case"},
      {"é ü", "é|ü"},  // one two-byte letter is long enough
      {"ΟΔΟΣ καφέ", "οδος|καφέ"},
      {"v2.0 42", "v2|42"},
      {"½½ Ⅻ", "½½|ⅻ"},  // numeric categories No and Nl stay in tokens
      {"東京タワー", "東京タワー"},
      {"", ""},
      {"!!!", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(joined(tokenize(c.text)), c.tokens) << c.text;
}

// Encodes code points as UTF-8, only for readable failure messages.
std::string utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t cp : text) support::append_utf8(out, cp);
  return out;
}

// The classic two-row Levenshtein distance over code points: the oracle for one_edit_apart.
std::size_t levenshtein(std::u32string_view a, std::u32string_view b) {
  // prev holds row i−1 and cur builds row i; after the last swap, prev holds the final row. For
  // theme against thme, one deletion gives 1.
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      cur[j] =
          std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

TEST(LevenshteinOracleTest, KnownDistances) {
  const struct {
    std::u32string_view a, b;
    std::size_t distance;
  } cases[] = {
      {U"theme", U"thme", 1}, {U"kitten", U"sitting", 3}, {U"", U"abc", 3},
      {U"café", U"cafe", 1},  {U"same", U"same", 0},      {U"gaurd", U"guard", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(levenshtein(c.a, c.b), c.distance);
}

// Word pairs from a small alphabet (so edits often meet repeated letters), each a word and a copy
// with up to three random insertions, deletions or substitutions: one_edit_apart is true exactly
// when the Levenshtein distance is 1.
TEST(OneEditApartTest, AgreesWithLevenshteinDistanceOne) {
  // The letters take 1, 2 and 4 bytes in UTF-8, so byte length and code-point length differ.
  const char32_t alphabet[] = {U'a', U'b', U'c', U'é', U'Σ', U'\U0001F6E1'};
  // The fixed seed makes every run produce the same pairs.
  std::mt19937 random(7);
  const auto letter = [&] { return alphabet[random() % std::size(alphabet)]; };
  int exactly_one = 0;
  for (int round = 0; round < 20000; ++round) {
    std::u32string a;
    // a has 0 to 6 letters and b gets 0 to 3 edits, which can cancel out. The true distance
    // therefore ranges from 0 to 3.
    for (std::size_t n = random() % 7; n > 0; --n) a.push_back(letter());
    std::u32string b = a;
    for (std::size_t edits = random() % 4; edits > 0; --edits) {
      // Inserting at b.size() appends. A delete or substitution drawn at that end position is
      // skipped.
      const std::size_t at = b.empty() ? 0 : random() % (b.size() + 1);
      switch (random() % 3) {
        case 0:
          b.insert(at, 1, letter());
          break;
        case 1:
          if (at < b.size()) b.erase(at, 1);
          break;
        default:
          if (at < b.size()) b[at] = letter();
      }
    }
    const bool expected = levenshtein(a, b) == 1;
    exactly_one += expected;
    EXPECT_EQ(one_edit_apart(a, b), expected) << utf8(a) << " / " << utf8(b);
    // Both argument orders are checked, since one_edit_apart must be symmetric.
    EXPECT_EQ(one_edit_apart(b, a), expected) << utf8(b) << " / " << utf8(a);
  }
  EXPECT_GT(exactly_one, 1000);  // the generator does reach the interesting case
}

// "id score typo" per hit, hits sorted by id so ties compare in a fixed order.
std::string hits_text(const std::vector<SearchHit>& hits) {
  std::vector<std::string> rows;
  for (const auto& h : hits) {
    // format_json_float keeps a ".0", so scores read like 20.0.
    rows.push_back(h.product->id + " " + support::format_json_float(h.match_score) + " " +
                   (h.matched_via_typo ? "typo" : "exact"));
  }
  std::sort(rows.begin(), rows.end());
  return joined(rows);
}

TEST(CatalogSearchTest, SeedCatalogueScoresAndTypoFlags) {
  // build_fleet_engine seeds the catalogue with products wp_prod_101 to wp_prod_103.
  auto engine = build_fleet_engine("abc");
  const struct {
    std::string_view query, hits;
  } cases[] = {
      {"cart accelerator", "wp_prod_102 20.0 exact"},
      {"wordpres", "wp_prod_101 5.0 typo"},
      {"WordPress THEME", "wp_prod_101 20.0 exact"},
      {"Theme Shield", "wp_prod_101 10.0 exact|wp_prod_103 10.0 exact"},
      {"edges bot", "wp_prod_103 15.0 typo"},
      {"bot bot", "wp_prod_103 20.0 exact"},
      {"One-Click", "wp_prod_102 20.0 exact"},
      {"thme", "wp_prod_101 5.0 typo"},
      {"woocommrce", "wp_prod_102 5.0 typo"},
      {"orvne", "wp_prod_101 5.0 typo"},
      {"waf", "wp_prod_103 10.0 exact"},
      {"speeds layout", "wp_prod_101 15.0 typo"},
      {"x", ""},
      {"?!", ""},
      {"", ""},
      {"woo", ""},
      {"Plugins", ""},
      {"Security", ""},
      {"zzzz", ""},
      {"bat", "wp_prod_103 5.0 typo"},      // one substitution
      {"shieldx", "wp_prod_103 5.0 typo"},  // one insertion
      {"gaurd", ""},                        // a swap is two edits
      {"eдge", "wp_prod_103 5.0 typo"},     // 5 bytes vs 4: still compared
      {"one", "wp_prod_102 10.0 exact"},
      {"ones", "wp_prod_102 5.0 typo"},  // near miss of "one" only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hits_text(engine->search_catalog(c.query)), c.hits) << c.query;
  }
}

TEST(CatalogSearchTest, HitsComeBestFirstAndMatchScoresAddUp) {
  auto engine = build_fleet_engine("abc");
  // "theme" counted twice gives wp_prod_101 20, while wp_prod_103 gets 10 from "shield", so the
  // best hit comes first.
  const auto hits = engine->search_catalog("theme theme shield");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].product->id, "wp_prod_101");
  EXPECT_EQ(hits[0].match_score, 20.0f);
  EXPECT_EQ(hits[1].product->id, "wp_prod_103");
}

TEST(CatalogSearchTest, ReplacedProductKeepsOldTerms) {
  CatalogIndex index;
  index.add_product({"p1", "Alpha Beta", "c", 1.0});
  index.add_product({"p1", "Gamma", "c", 2.0});
  // The id is still indexed under the first title's terms, and the hit resolves to the latest
  // product stored under that id.
  const auto hits = index.search("alpha");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].product->title, "Gamma");
  EXPECT_EQ(hits[0].product->price_inr, 2.0);
}

TEST(CatalogSearchTest, HitJson) {
  auto engine = build_fleet_engine("abc");
  std::string out;
  support::JsonWriter w(out);
  write_json(w, engine->search_catalog("cart accelerator"));
  // Price and score keep their ".0", and the product is nested as an object inside each hit.
  EXPECT_EQ(
      out,
      R"([{"product":{"id":"wp_prod_102","title":"WooCommerce One-Click Cart Accelerator",)"
      R"("category":"Plugins","price_inr":7999.0},"match_score":20.0,"matched_via_typo":false}])");
}

}  // namespace
}  // namespace kestrix::engine
