// The typo-tolerant catalogue search: an inverted index over product titles. Exact term matches
// score 10 per query token; for a token that is not a term, every term at Levenshtein distance
// exactly 1 scores 5 and marks the hit as a typo match.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/seeded_hash.hpp"

namespace kestrix::engine {

struct CatalogProduct {
  std::string id;
  std::string title;
  std::string category;
  double price_inr = 0.0;
};

/// A search result. `product` points into the index that gave it (the engine's catalogue lives as
/// long as the engine), so a search copies no product text.
struct SearchHit {
  const CatalogProduct* product = nullptr;
  float match_score = 0.0f;
  bool matched_via_typo = false;
};

void write_json(support::JsonWriter& w, const CatalogProduct& p);
void write_json(support::JsonWriter& w, const SearchHit& h);
void write_json(support::JsonWriter& w, const std::vector<SearchHit>& hits);

/// Lower-cases `text` fully, splits it at every character that is neither Alphabetic nor
/// numeric (Nd/Nl/No) and keeps the pieces of at least 2 UTF-8 bytes, in order, duplicates kept.
std::vector<std::string> tokenize(std::string_view text);

/// Whether two code point sequences are exactly one edit apart (Levenshtein distance 1: one
/// insertion, deletion or substitution), without computing the whole distance.
bool one_edit_apart(std::u32string_view a, std::u32string_view b);

/// Filled once (add_product), then only searched: concurrent searches need no lock.
class CatalogIndex {
 public:
  /// Indexes the title's tokens and stores the product under its id. A product with the same id
  /// replaces the stored one; terms of the replaced title stay indexed.
  void add_product(CatalogProduct product);

  /// Hits best first (stable sort by score; ties in no defined order). Never fails.
  std::vector<SearchHit> search(std::string_view query) const;

 private:
  struct Term {
    std::string text;
    std::u32string code_points;    // decoded once, for the near-miss pass
    std::vector<std::string> ids;  // each product at most once
  };
  support::StringMap<CatalogProduct> products_;
  std::vector<Term> terms_;                     // in insertion order
  support::StringMap<std::size_t> term_index_;  // term text -> terms_ slot
};

}  // namespace kestrix::engine
