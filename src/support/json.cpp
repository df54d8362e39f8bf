/*
 * Writes JSON text. JsonWriter streams tokens into a caller's string, keeping one member count per
 * open container to place commas and, in pretty layout, line breaks and indentation. JsonValue
 * trees go through the same calls, with objects in their map's sorted key order. String escaping
 * scans eight bytes at a time, and numbers are laid out from std::to_chars' shortest digits.
 */
#include "support/json.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kestrix::support {

// std::less<> lets the map compare against the string_view directly, so the lookup builds no key
// string.
const JsonValue* JsonValue::find(std::string_view key) const {
  const auto* obj = std::get_if<JsonObject>(&v_);
  if (obj == nullptr) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &it->second;
}

namespace {

// True when any of the eight bytes in `w` needs escaping: below 0x20, '"' or '\\'.
inline bool word_needs_escape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // ~w masks out bytes whose top bit is set, so high bytes alone do not trip the below-space test;
  // any hit only sends the loop to the byte path below, which checks each byte exactly.
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  return (below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) != 0;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  append_json_string_content(out, s);
  out.push_back('"');
}

void append_json_string_content(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  std::size_t i = 0;
  while (i < s.size()) {
    // Most text needs no escaping: skip it eight bytes at a time.
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (!word_needs_escape(w)) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    // Unescaped bytes since `run` are copied in one append. For a"b the output gets a, then \",
    // and the final append after the loop adds b.
    out.append(s.data() + run, i - run);
    run = ++i;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
}

namespace {

// Lays out shortest round-trip digits the way the rest of the JSON world's fast printers do:
// `digits` is the significand without a point, `exp10` is where the point goes (value =
// 0.digits * 10^exp10). Plain decimal while `lo < exp10 <= hi`, exponent form otherwise.
std::string layout_number(bool negative, std::string_view digits, int exp10, int lo, int hi) {
  std::string out;
  if (negative) out.push_back('-');
  const int len = static_cast<int>(digits.size());
  // Worked with the double limits (lo -5, hi 16): 20.0 has digits "2", exp10 2, giving "20.0"; 1.5
  // has "15", exp10 1, giving "1.5"; 0.00001 has exp10 -4, giving "0.00001". 1e16 (exp10 17 > hi)
  // and 1e-6 (exp10 -5 = lo) both take exponent form: "1e16", "1e-6".
  if (exp10 >= len && exp10 <= hi) {
    out.append(digits);
    out.append(static_cast<std::size_t>(exp10 - len), '0');
    out.append(".0");
  } else if (exp10 > 0 && exp10 <= hi) {
    out.append(digits.substr(0, exp10));
    out.push_back('.');
    out.append(digits.substr(exp10));
  } else if (exp10 > lo && exp10 <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-exp10), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (len > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    out.push_back('e');
    // The printed exponent is exp10 - 1 because this form keeps one digit before the point.
    out.append(std::to_string(exp10 - 1));
  }
  return out;
}

// Splits std::to_chars' shortest scientific form ("d.ddde+XX") into digits and exponent.
template <typename Float>
std::string format_float(Float value, int lo, int hi) {
  if (!std::isfinite(value)) return "null";
  // Zero is answered directly so the sign of negative zero survives as "-0.0".
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = false;
  if (sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // to_chars counts its exponent from a d.ddd significand, one less than exp10 in the 0.digits
  // form.
  return layout_number(negative, digits, exponent + 1, lo, hi);
}

}  // namespace

std::string format_json_double(double d) { return format_float(d, -5, 16); }
// For floats the bounds give plain decimal for 1e-6 <= |x| < 1e13.
std::string format_json_float(float f) { return format_float(f, -6, 13); }

// Two spaces per container still open; end_object and end_array call this after popping, so the
// closing bracket lands at the parent's depth.
void JsonWriter::newline_indent() {
  out_.push_back('\n');
  out_.append(counts_.size() * 2, ' ');
}

// A value right after a key takes no separator, and neither does a top-level value; otherwise
// every value after a container's first gets a comma and, in pretty layout, a new indented line.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_.push_back(',');
  if (pretty_) newline_indent();
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  counts_.push_back(0);
}

void JsonWriter::end_object() {
  // Empty containers close without a line break, giving {} and [] in pretty layout.
  const bool had_members = counts_.back() > 0;
  counts_.pop_back();
  if (pretty_ && had_members) newline_indent();
  out_.push_back('}');
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  counts_.push_back(0);
}

void JsonWriter::end_array() {
  const bool had_elements = counts_.back() > 0;
  counts_.pop_back();
  if (pretty_ && had_elements) newline_indent();
  out_.push_back(']');
}

void JsonWriter::key(std::string_view k) {
  before_value();
  append_json_string(out_, k);
  out_.append(pretty_ ? ": " : ":");
  after_key_ = true;
}

void JsonWriter::null() {
  before_value();
  out_.append("null");
}

void JsonWriter::boolean(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
}

void JsonWriter::integer(std::int64_t i) {
  before_value();
  // 24 bytes hold the longest 64-bit integer text, which is 20 characters for both the lowest
  // signed value and the highest unsigned one.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, res.ptr);
}

void JsonWriter::unsigned_integer(std::uint64_t u) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, res.ptr);
}

void JsonWriter::number(double d) {
  before_value();
  out_.append(format_json_double(d));
}

void JsonWriter::number_f32(float f) {
  before_value();
  out_.append(format_json_float(f));
}

void JsonWriter::string(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}

void JsonWriter::value(const JsonValue& v) {
  struct Visitor {
    JsonWriter& w;
    void operator()(std::nullptr_t) const { w.null(); }
    void operator()(bool b) const { w.boolean(b); }
    void operator()(std::int64_t i) const { w.integer(i); }
    void operator()(std::uint64_t u) const { w.unsigned_integer(u); }
    void operator()(double d) const { w.number(d); }
    void operator()(const std::string& s) const { w.string(s); }
    void operator()(const JsonArray& a) const {
      w.begin_array();
      for (const auto& e : a) w.value(e);
      w.end_array();
    }
    void operator()(const JsonObject& o) const {
      w.begin_object();
      for (const auto& [k, e] : o) {
        w.key(k);
        w.value(e);
      }
      w.end_object();
    }
  };
  std::visit(Visitor{*this}, v.storage());
}

std::string to_json(const JsonValue& v, JsonWriter::Layout layout) {
  std::string out;
  JsonWriter w(out, layout);
  w.value(v);
  return out;
}

}  // namespace kestrix::support
