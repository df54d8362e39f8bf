// Rewriting works on checked text, so finding where things end needs no checks: a string ends at
// the first quote that is not escaped, an array or object at the bracket that balances its own
// (brackets inside strings skipped), any other scalar at the first byte that cannot be part of it.
//
// A value is written front to back as it stands: a scalar is read into a scalar JsonValue by a
// JsonReader and handed to the writer (so numbers and strings take exactly the writer's forms),
// an array element by element. Only an object needs a second look, since its members come out
// sorted by key: a first pass lists where each key starts, one offset per member; the list is
// sorted by decoded key (equal keys by offset, so the last of them is known) and the last of
// equal keys kept; each member's value is then written from its place in the text the same way.
// A key without escapes is compared and written as it stands in the text; only a key with
// escapes is decoded, into a scratch string, when it is used.
//
// An object of many repeated keys must not make its list as long as itself: whenever the list has
// doubled since it was last compacted (and holds at least kCompactAt offsets) it is compacted on
// the spot, so a list holds at most about twice the object's distinct keys.
//
// Each level of objects finds the ends of its members' values once more, so text nested n objects
// deep is scanned about n times (at most JsonReader::kMaxDepth), but only for its brackets and
// quotes; the scalars in it are read once, when they are written.
#include "support/json_rewrite.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "support/json_reader.hpp"

namespace kestrix::support {

namespace {

constexpr std::size_t kCompactAt = 4096;

// Every loop below also stops at the end of the text, so text that is not checked cannot make it
// read out of bounds.
class CheckedText {
 public:
  explicit CheckedText(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  std::size_t size() const { return text_.size(); }
  char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
  // The index after `i`, at most the end of the text.
  std::size_t past(std::size_t i) const { return std::min(i + 1, text_.size()); }

  std::size_t skip_white_space(std::size_t i) const {
    while (i < text_.size() && is_json_white_space(text_[i])) ++i;
    return i;
  }

  // The index just past the string whose opening quote is at `i`.
  std::size_t string_end(std::size_t i) const {
    ++i;
    while (i < text_.size() && text_[i] != '"') i += text_[i] == '\\' ? 2 : 1;
    return past(i);
  }

  // The index just past the value that starts at `i`.
  std::size_t value_end(std::size_t i) const {
    const char c = at(i);
    if (c == '"') return string_end(i);
    if (c != '[' && c != '{') {
      // A number or a literal: at least one byte.
      i = past(i);
      while (i < text_.size() && !is_json_white_space(text_[i]) && text_[i] != ',' &&
             text_[i] != ']' && text_[i] != '}') {
        ++i;
      }
      return i;
    }
    std::size_t depth = 0;
    while (i < text_.size()) {
      switch (text_[i]) {
        case '"':
          i = string_end(i);
          continue;
        case '[':
        case '{':
          ++depth;
          break;
        case ']':
        case '}':
          if (--depth == 0) return past(i);
          break;
        default:
          break;
      }
      ++i;
    }
    return i;
  }

  // The key whose text starts at `offset` (just past its opening quote): a view into the text
  // when it has no escape, else decoded into `scratch`.
  std::string_view key_at(std::size_t offset, std::string& scratch) const {
    std::size_t end = offset;
    while (end < text_.size() && text_[end] != '"' && text_[end] != '\\') ++end;
    if (at(end) != '\\') return text_.substr(offset, end - offset);
    JsonReader reader(text_.substr(offset - 1));
    reader.peek_token();
    if (!reader.read_string(scratch)) scratch.clear();
    return scratch;
  }

 private:
  std::string_view text_;
};

// The members of one object: the offsets of their keys in the text.
class MemberList {
 public:
  explicit MemberList(const CheckedText& text) : text_(text) {}

  void add(std::size_t key_offset) {
    offsets_.push_back(key_offset);
    if (offsets_.size() >= compact_at_) {
      compact();
      compact_at_ = std::max(kCompactAt, 2 * offsets_.size());
    }
  }

  /// The members to write, in key order, one per key (the last given).
  const std::vector<std::size_t>& in_key_order() {
    compact();
    return offsets_;
  }

 private:
  int compare_keys(std::size_t a, std::size_t b) {
    return text_.key_at(a, scratch_a_).compare(text_.key_at(b, scratch_b_));
  }

  // Sorts by key, then by offset, and keeps the last offset of every key.
  void compact() {
    std::sort(offsets_.begin(), offsets_.end(), [this](std::size_t a, std::size_t b) {
      const int order = compare_keys(a, b);
      return order != 0 ? order < 0 : a < b;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < offsets_.size(); ++i) {
      if (i + 1 < offsets_.size() && compare_keys(offsets_[i], offsets_[i + 1]) == 0) continue;
      offsets_[kept++] = offsets_[i];
    }
    offsets_.resize(kept);
  }

  const CheckedText& text_;
  std::vector<std::size_t> offsets_;
  std::size_t compact_at_ = kCompactAt;
  std::string scratch_a_;
  std::string scratch_b_;
};

class Rewriter {
 public:
  Rewriter(JsonWriter& w, std::string_view text) : w_(w), text_(text) {}

  // Writes the value that starts at `i`; gives the index just past it.
  std::size_t value(std::size_t i) {
    switch (text_.at(i)) {
      case '[':
        return array(i);
      case '{':
        return object(i);
      default:
        return scalar(i);
    }
  }

 private:
  std::size_t scalar(std::size_t i) {
    const std::size_t end = text_.value_end(i);
    JsonReader reader(text_.text().substr(i, end - i));
    JsonValue v;
    if (reader.read_value(v)) w_.value(v);
    return end;
  }

  std::size_t array(std::size_t i) {
    w_.begin_array();
    i = text_.skip_white_space(i + 1);
    while (i < text_.size() && text_.at(i) != ']') {
      i = text_.skip_white_space(value(i));
      if (text_.at(i) == ',') i = text_.skip_white_space(i + 1);
    }
    w_.end_array();
    return text_.past(i);
  }

  // The index of the value of the member whose key starts at `key_offset`.
  std::size_t member_value(std::size_t key_offset) const {
    const std::size_t colon = text_.skip_white_space(text_.string_end(key_offset - 1));
    return text_.skip_white_space(text_.past(colon));
  }

  std::size_t object(std::size_t i) {
    MemberList members(text_);
    i = text_.skip_white_space(i + 1);
    while (i < text_.size() && text_.at(i) == '"') {
      members.add(i + 1);
      i = text_.skip_white_space(text_.value_end(member_value(i + 1)));
      if (text_.at(i) == ',') i = text_.skip_white_space(i + 1);
    }
    w_.begin_object();
    for (const std::size_t offset : members.in_key_order()) {
      w_.key(text_.key_at(offset, key_));
      value(member_value(offset));
    }
    w_.end_object();
    return text_.past(i);
  }

  JsonWriter& w_;
  CheckedText text_;
  std::string key_;
};

}  // namespace

bool rewrite_json(JsonWriter& w, std::string_view text) {
  JsonReader reader(text);
  std::string_view value;
  if (!reader.read_raw_value(value) || !reader.end_of_text()) return false;
  rewrite_checked_json(w, value);
  return true;
}

void rewrite_checked_json(JsonWriter& w, std::string_view checked) {
  Rewriter(w, checked).value(0);
}

}  // namespace kestrix::support
