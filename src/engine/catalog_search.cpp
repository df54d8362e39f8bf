/*
 * Indexes product titles into terms and answers queries by scoring products per query token.
 * add_product tokenizes a title, gives each new term a slot in terms_ and term_index_, and records
 * the product id once per term. search tokenizes the query the same way, adds 10 for an exact term
 * or 5 for each term one edit away, then orders products by score. Hits point into products_
 * rather than holding copies.
 */
#include "engine/catalog_search.hpp"

#include <algorithm>

#include "support/unicode.hpp"

namespace kestrix::engine {
namespace {

// The code points of valid UTF-8 text.
std::u32string decode_all(std::string_view s) {
  std::u32string out;
  // Each decode_utf8 call advances pos past one character, so the loop ends once the whole string
  // is consumed.
  for (std::size_t pos = 0; pos < s.size();) out.push_back(support::decode_utf8(s, pos));
  return out;
}

}  // namespace

std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  const std::string lowered = support::to_lower(text);
  std::size_t token_start = 0;
  std::size_t pos = 0;
  auto flush = [&](std::size_t end) {
    // Length is counted in bytes, so a lone two-byte letter such as "é" survives as a token while
    // a lone ASCII letter is dropped.
    if (end - token_start >= 2) tokens.emplace_back(lowered, token_start, end - token_start);
  };
  while (pos < lowered.size()) {
    const std::size_t at = pos;
    const char32_t cp = support::decode_utf8(lowered, pos);
    if (!support::is_alphabetic(cp) && !support::is_numeric(cp)) {
      // A separator ends the current token at its first byte, and the next token starts after its
      // last byte, so multi-byte separators are skipped whole.
      flush(at);
      token_start = pos;
    }
  }
  flush(lowered.size());
  return tokens;
}

void CatalogIndex::add_product(CatalogProduct product) {
  for (std::string& token : tokenize(product.title)) {
    // try_emplace hands out the next terms_ slot only for a new term; a term already seen keeps
    // its slot.
    auto [it, inserted] = term_index_.try_emplace(token, terms_.size());
    if (inserted) {
      terms_.push_back(Term{token, decode_all(token), {}});
    }
    auto& ids = terms_[it->second].ids;
    // This linear check keeps each id once per term, even when a title repeats a word.
    if (std::find(ids.begin(), ids.end(), product.id) == ids.end()) ids.push_back(product.id);
  }
  std::string id = product.id;
  products_.insert_or_assign(std::move(id), std::move(product));
}

bool one_edit_apart(std::u32string_view a, std::u32string_view b) {
  // Substitution when the lengths match, otherwise one insertion into the shorter: cheaper than
  // the distance table and exact for this one question.
  if (a.size() == b.size()) {
    std::size_t diff = 0;
    for (std::size_t i = 0; i < a.size() && diff < 2; ++i) diff += a[i] != b[i];
    return diff == 1;
  }
  // After the swap, a is the longer sequence, so only the deletion case below is left to check.
  if (a.size() + 1 == b.size()) std::swap(a, b);
  if (a.size() != b.size() + 1) return false;
  std::size_t i = 0;
  while (i < b.size() && a[i] == b[i]) ++i;
  // Past the common prefix, the longer must equal the shorter shifted by one: for "cart" against
  // "cat", i stops at 2 and a[3] 't' matches b[2] 't', giving true.
  for (std::size_t j = i; j < b.size(); ++j) {
    if (a[j + 1] != b[j]) return false;
  }
  return true;
}

std::vector<SearchHit> CatalogIndex::search(std::string_view query) const {
  const std::vector<std::string> tokens = tokenize(query);
  if (tokens.empty()) return {};

  struct Score {
    float score = 0.0f;
    bool typo = false;
  };
  // Score entries in first-touch order; ties keep this order through the stable sort.
  std::vector<std::pair<const std::string*, Score>> table;
  // The table stores pointers to ids held in terms_, which outlive it because the index is const
  // during search.
  auto entry = [&table](const std::string& id) -> Score& {
    for (auto& [key, score] : table) {
      if (*key == id) return score;
    }
    return table.emplace_back(&id, Score{}).second;
  };

  for (const std::string& token : tokens) {
    if (auto it = term_index_.find(token); it != term_index_.end()) {
      // An exact hit skips the near-miss pass for this token, so one token scores a product either
      // 10 or some number of 5s, never both.
      for (const std::string& id : terms_[it->second].ids) entry(id).score += 10.0f;
      continue;
    }
    const std::u32string token_cps = decode_all(token);
    for (const Term& term : terms_) {
      const std::size_t a = term.text.size(), b = token.size();
      if ((a > b ? a - b : b - a) > 1) continue;
      // Each term within one edit adds 5 to every product it lists, so a token near two different
      // words of one title scores that product 10.
      if (!one_edit_apart(token_cps, term.code_points)) continue;
      for (const std::string& id : term.ids) {
        Score& s = entry(id);
        s.score += 5.0f;
        s.typo = true;
      }
    }
  }

  std::vector<SearchHit> hits;
  hits.reserve(table.size());
  for (const auto& [id, score] : table) {
    auto it = products_.find(*id);
    if (it == products_.end()) continue;
    hits.push_back(SearchHit{&it->second, score.score, score.typo});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& x, const SearchHit& y) {
    return x.match_score > y.match_score;
  });
  return hits;
}

void write_json(support::JsonWriter& w, const CatalogProduct& p) {
  w.begin_object();
  w.key("id");
  w.string(p.id);
  w.key("title");
  w.string(p.title);
  w.key("category");
  w.string(p.category);
  w.key("price_inr");
  w.number(p.price_inr);
  w.end_object();
}

void write_json(support::JsonWriter& w, const SearchHit& h) {
  w.begin_object();
  w.key("product");
  write_json(w, *h.product);
  w.key("match_score");
  w.number_f32(h.match_score);
  w.key("matched_via_typo");
  w.boolean(h.matched_via_typo);
  w.end_object();
}

void write_json(support::JsonWriter& w, const std::vector<SearchHit>& hits) {
  w.begin_array();
  for (const SearchHit& h : hits) write_json(w, h);
  w.end_array();
}

}  // namespace kestrix::engine
