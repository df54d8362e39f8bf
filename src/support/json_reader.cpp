/*
 * Reads JSON text with a hand-written cursor. JsonReader moves pos_ through text_ token by token:
 * read_value builds JsonValue trees, while skip_value, read_raw_value and the next_key,
 * next_element and read_colon steps let callers walk a value without building it. Each failure
 * goes through fail_at_index, which stores a message with a line and column computed from a byte
 * index and returns false so callers can stop at once. Nesting depth is capped by enter_container.
 */
#include "support/json_reader.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "support/unicode.hpp"

namespace kestrix::support {

namespace {

constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Gives -1 for any byte that is not a hex digit, which read_hex4 reports as an invalid escape.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that end the fast scan of a string: quote, backslash, control characters and non-ASCII.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

// A string as `string "..."`: quote, backslash, NUL, tab, CR and LF as their short escapes, every
// other character that is not printable as \u{hex} with its code point, the rest as it is.
// REQUIRES: `s` is valid UTF-8 (as every decoded string is).
void append_describe_string(std::string& out, std::string_view s) {
  out += "string \"";
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const char32_t cp = decode_utf8(s, i);
    switch (cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      default:
        if (is_printable(cp)) {
          out.append(s, start, i - start);
        } else {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        }
    }
  }
  out += '"';
}

// Integers print in full, doubles through plain_decimal without an exponent (2.0 becomes floating
// point `2`), and containers only by kind, without their content.
void append_description(std::string& out, const JsonValue& v) {
  struct Describe {
    std::string& out;
    void operator()(std::nullptr_t) const { out += "null"; }
    void operator()(bool b) const { out += b ? "boolean `true`" : "boolean `false`"; }
    void operator()(std::int64_t i) const {
      fmt::format_to(std::back_inserter(out), "integer `{}`", i);
    }
    void operator()(std::uint64_t u) const {
      fmt::format_to(std::back_inserter(out), "integer `{}`", u);
    }
    void operator()(double d) const {
      out += "floating point `";
      out += plain_decimal(d);
      out += '`';
    }
    void operator()(const std::string& s) const { append_describe_string(out, s); }
    void operator()(const JsonArray&) const { out += "sequence"; }
    void operator()(const JsonObject&) const { out += "map"; }
  };
  std::visit(Describe{out}, v.storage());
}

}  // namespace

// Each code maps to one fixed text; a value outside the enumerators falls through the switch to
// "expected value".
std::string_view json_error_text(JsonError code) {
  switch (code) {
    case JsonError::kEofWhileParsingList:
      return "EOF while parsing a list";
    case JsonError::kEofWhileParsingObject:
      return "EOF while parsing an object";
    case JsonError::kEofWhileParsingString:
      return "EOF while parsing a string";
    case JsonError::kEofWhileParsingValue:
      return "EOF while parsing a value";
    case JsonError::kExpectedColon:
      return "expected `:`";
    case JsonError::kExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case JsonError::kExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case JsonError::kExpectedSomeIdent:
      return "expected ident";
    case JsonError::kExpectedSomeValue:
      return "expected value";
    case JsonError::kExpectedDoubleQuote:
      return "expected `\"`";
    case JsonError::kInvalidEscape:
      return "invalid escape";
    case JsonError::kInvalidNumber:
      return "invalid number";
    case JsonError::kNumberOutOfRange:
      return "number out of range";
    case JsonError::kInvalidUnicodeCodePoint:
      return "invalid unicode code point";
    case JsonError::kControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case JsonError::kKeyMustBeAString:
      return "key must be a string";
    case JsonError::kLoneLeadingSurrogateInHexEscape:
      return "lone leading surrogate in hex escape";
    case JsonError::kTrailingComma:
      return "trailing comma";
    case JsonError::kTrailingCharacters:
      return "trailing characters";
    case JsonError::kUnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case JsonError::kRecursionLimitExceeded:
      return "recursion limit exceeded";
  }
  return "expected value";
}

std::string JsonReadError::to_string() const {
  return fmt::format("{} at line {} column {}", message, line, column);
}

// Worked: 1500.0 prints as "1.5e+03", giving digits 15 and exponent 3, so two zeros follow:
// "1500". 12.5 ("1.25e+01") splits after two digits: "12.5". 0.015 ("1.5e-02") gets "0." and one
// zero: "0.015". Integral values get no ".0", unlike format_json_double.
std::string plain_decimal(double d) {
  // Shortest round-trip digits in scientific form ("-1.5e+03"), then laid out without exponent.
  std::array<char, 64> buf{};
  const auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::scientific);
  const std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  std::string out;
  std::size_t i = 0;
  if (i < sci.size() && sci[i] == '-') {
    out += '-';
    ++i;
  }
  std::string digits;
  for (; i < sci.size() && sci[i] != 'e'; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  int exponent = 0;
  if (i < sci.size()) {
    std::size_t k = i + 1;
    if (k < sci.size() && sci[k] == '+') ++k;
    std::from_chars(sci.data() + k, sci.data() + sci.size(), exponent);
  }
  const int ndigits = static_cast<int>(digits.size());
  if (exponent >= ndigits - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent - (ndigits - 1)), '0');
  } else if (exponent >= 0) {
    out.append(digits, 0, static_cast<std::size_t>(exponent) + 1);
    out += '.';
    out.append(digits, static_cast<std::size_t>(exponent) + 1);
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

std::string describe_json_value(const JsonValue& v) {
  std::string out;
  append_description(out, v);
  return out;
}

// Succeeds only when one value fills the text with nothing but white space after it; on any
// failure the reader's stored error is handed out.
bool read_json(std::string_view text, JsonValue& out, JsonReadError& error) {
  JsonReader reader(text);
  if (reader.read_value(out) && reader.end_of_text()) return true;
  error = reader.take_error();
  return false;
}

// ---------------------------------------------------------------------------------------------
// Positions. An error is placed at a byte index i of the text: the line is 1 + the number of LF
// bytes before the start of i's line, the column is the number of bytes between that start and
// i. "At the last byte consumed" is i = pos_; "at the next byte" is i = pos_ + 1 (the column of
// the byte not yet consumed), clipped to the text's length.

bool JsonReader::fail_at_index(std::string message, std::size_t index) {
  const std::string_view before = text_.substr(0, index);
  const std::size_t last_lf = before.rfind('\n');
  const std::size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  std::size_t line = 1;
  for (std::size_t k = 0; k < line_start; ++k) line += text_[k] == '\n' ? 1 : 0;
  error_.message = std::move(message);
  error_.line = line;
  error_.column = index - line_start;
  return false;
}

bool JsonReader::fail_at_next(JsonError code) {
  // pos_ + 1 is clipped, so an error at the end of the text points one past its last byte and
  // never further.
  return fail_at_index(std::string(json_error_text(code)), std::min(text_.size(), pos_ + 1));
}

int JsonReader::fail_token(JsonError code) {
  // For the int-returning walk steps, -1 means failure, which leaves 0 and 1 free to mean end and
  // more.
  fail_at_next(code);
  return -1;
}

bool JsonReader::fail_at_last(JsonError code) {
  return fail_at_index(std::string(json_error_text(code)), pos_);
}

bool JsonReader::fail_message(std::string message) {
  return fail_at_index(std::move(message), pos_);
}

// Skips white space without consuming the token found; the byte is returned as 0..255, so a high
// byte never equals -1, which means the text ended.
int JsonReader::peek_token() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (!is_json_white_space(c)) return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

// Called with pos_ on the opening bracket, which it consumes; the depth check fails here before
// any member is read. read_container and skip_value call leave_container once the closing token is
// next.
bool JsonReader::enter_container() {
  if (depth_ >= kMaxDepth) return fail_at_next(JsonError::kRecursionLimitExceeded);
  ++depth_;
  ++pos_;
  return true;
}

// The first letter is already consumed, and each further byte must match: "nul" at the end of the
// text gives EOF while parsing a value, and "nulx" gives expected ident at the x.
bool JsonReader::read_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (pos_ >= text_.size()) return fail_at_last(JsonError::kEofWhileParsingValue);
    if (text_[pos_++] != expected) return fail_at_last(JsonError::kExpectedSomeIdent);
  }
  return true;
}

// Numbers: the grammar is checked byte by byte so that every error has its exact position; the
// value is then converted from the whole lexeme, which gives correctly rounded doubles.
bool JsonReader::scan_number(std::size_t start, bool convert, JsonValue* out) {
  const auto at = [&](std::size_t k) -> int {
    return k < text_.size() ? static_cast<unsigned char>(text_[k]) : -1;
  };
  bool negative = false;
  // Worked failures: "-" alone is EOF while parsing a value, "-a" is invalid number at the a, "01"
  // is invalid number at the 1, and "1." at the end of the text is EOF while parsing a value.
  if (at(pos_) == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= text_.size()) return fail_at_last(JsonError::kEofWhileParsingValue);
  const int first = at(pos_++);
  // Tracks whether any significand digit is non-zero, since a huge positive exponent only
  // overflows a non-zero number; 0.0e9999999999 reads as 0.
  bool nonzero_mantissa = false;
  if (first == '0') {
    if (is_digit(at(pos_))) return fail_at_next(JsonError::kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    nonzero_mantissa = true;
    while (is_digit(at(pos_))) ++pos_;
  } else {
    return fail_at_last(JsonError::kInvalidNumber);
  }
  const std::size_t int_end = pos_;
  bool is_integer = true;
  if (at(pos_) == '.') {
    is_integer = false;
    ++pos_;
    if (!is_digit(at(pos_))) {
      return fail_at_next(pos_ >= text_.size() ? JsonError::kEofWhileParsingValue
                                               : JsonError::kInvalidNumber);
    }
    while (is_digit(at(pos_))) nonzero_mantissa |= at(pos_++) != '0';
  }
  if (at(pos_) == 'e' || at(pos_) == 'E') {
    is_integer = false;
    ++pos_;
    bool positive_exponent = true;
    if (at(pos_) == '+' || at(pos_) == '-') positive_exponent = at(pos_++) == '+';
    if (pos_ >= text_.size()) return fail_at_last(JsonError::kEofWhileParsingValue);
    if (!is_digit(at(pos_++))) return fail_at_last(JsonError::kInvalidNumber);
    // The exponent is accumulated as a 32-bit value; a positive one that outgrows it makes any
    // non-zero number infinite, reported at the digit where it happened.
    std::int64_t exponent = at(pos_ - 1) - '0';
    bool overflowed = false;
    while (is_digit(at(pos_))) {
      const int digit = at(pos_++) - '0';
      if (!overflowed) {
        exponent = exponent * 10 + digit;
        if (exponent > std::numeric_limits<std::int32_t>::max()) {
          // This happens only when converting: skip_value(false) accepts 1e99999999999 on grammar
          // alone. A negative exponent or zero significand keeps scanning and is converted later
          // as an underflow or a zero.
          if (convert && positive_exponent && nonzero_mantissa) {
            return fail_at_last(JsonError::kNumberOutOfRange);
          }
          overflowed = true;
        }
      }
    }
  }
  if (!convert) return true;

  const char* const begin = text_.data() + start;
  const char* const end = text_.data() + pos_;
  // Integers that fit come out exact: unsigned 64-bit when positive, signed when negative down to
  // -2^63. "-0" becomes the double -0.0 so its sign survives. Larger magnitudes, such as
  // 18446744073709551616, fall through to the double path.
  if (is_integer) {
    const char* digits = begin + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(digits, text_.data() + int_end, magnitude);
    if (ec == std::errc() && ptr == text_.data() + int_end) {
      if (!negative) {
        *out = JsonValue(magnitude);
        return true;
      }
      if (magnitude == 0) {
        *out = JsonValue(-0.0);
        return true;
      }
      if (magnitude <= std::uint64_t{1} << 63) {
        *out = JsonValue(static_cast<std::int64_t>(0 - magnitude));
        return true;
      }
    }
  }
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  // from_chars reports overflow and underflow alike as out of range, and strtod's result tells
  // them apart: 1e400 becomes infinity and fails below, while 1e-400 gives a value at or next to
  // zero that is kept.
  if (ec == std::errc::result_out_of_range || ptr != end) {
    // Overflow or underflow: strtod tells them apart (infinity or a value next to zero).
    const std::string lexeme(begin, end);
    value = std::strtod(lexeme.c_str(), nullptr);
  }
  if (std::isinf(value)) return fail_at_last(JsonError::kNumberOutOfRange);
  *out = JsonValue(value);
  return true;
}

bool JsonReader::read_hex4(unsigned& out) {
  // With fewer than four bytes left, the position moves to the end so the EOF error points at the
  // last byte of the text.
  if (pos_ + 4 > text_.size()) {
    pos_ = text_.size();
    return fail_at_last(JsonError::kEofWhileParsingString);
  }
  out = 0;
  for (int k = 0; k < 4; ++k) {
    const int v = hex_value(static_cast<unsigned char>(text_[pos_++]));
    if (v < 0) return fail_at_last(JsonError::kInvalidEscape);
    out = (out << 4) | static_cast<unsigned>(v);
  }
  return true;
}

// After the backslash. The character is appended to `out` unless it is null.
bool JsonReader::read_escape(std::string* out) {
  if (pos_ >= text_.size()) return fail_at_last(JsonError::kEofWhileParsingString);
  const char c = text_[pos_++];
  char simple = 0;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      simple = c;
      break;
    case 'b':
      simple = '\b';
      break;
    case 'f':
      simple = '\f';
      break;
    case 'n':
      simple = '\n';
      break;
    case 'r':
      simple = '\r';
      break;
    case 't':
      simple = '\t';
      break;
    case 'u':
      break;
    default:
      return fail_at_last(JsonError::kInvalidEscape);
  }
  if (simple != 0) {
    if (out != nullptr) out->push_back(simple);
    return true;
  }
  unsigned n = 0;
  if (!read_hex4(n)) return false;
  // A trailing surrogate with no leading one before it is rejected under the same code as a
  // leading one left unpaired.
  if (n >= 0xDC00 && n <= 0xDFFF) return fail_at_last(JsonError::kLoneLeadingSurrogateInHexEscape);
  if (n < 0xD800 || n > 0xDBFF) {
    if (out != nullptr) append_utf8(*out, static_cast<char32_t>(n));
    return true;
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  for (const char expected : {'\\', 'u'}) {
    if (pos_ >= text_.size()) return fail_at_last(JsonError::kEofWhileParsingString);
    if (text_[pos_++] != expected) return fail_at_last(JsonError::kUnexpectedEndOfHexEscape);
  }
  unsigned n2 = 0;
  if (!read_hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) {
    return fail_at_last(JsonError::kLoneLeadingSurrogateInHexEscape);
  }
  if (out != nullptr) {
    append_utf8(*out, static_cast<char32_t>(0x10000 + ((n - 0xD800) << 10) + (n2 - 0xDC00)));
  }
  return true;
}

// After the opening quote. The decoded text replaces `out` unless it is null (the string is then
// only checked).
bool JsonReader::read_string_body(std::string* out) {
  // A non-ASCII byte starts a sequence whose length utf8_sequence_length gives, with 0 counting as
  // invalid. Raw control bytes are errors, since JSON allows them only escaped.
  if (out != nullptr) out->clear();
  for (;;) {
    const std::size_t run_start = pos_;
    while (pos_ < text_.size() && !kStringStop[static_cast<unsigned char>(text_[pos_])]) ++pos_;
    if (out != nullptr) out->append(text_.substr(run_start, pos_ - run_start));
    if (pos_ >= text_.size()) return fail_at_last(JsonError::kEofWhileParsingString);
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      ++pos_;
      if (!read_escape(out)) return false;
    } else if (c >= 0x80) {
      const std::size_t len = utf8_sequence_length(text_, pos_);
      if (len == 0) return fail_at_next(JsonError::kInvalidUnicodeCodePoint);
      if (out != nullptr) out->append(text_.substr(pos_, len));
      pos_ += len;
    } else {
      return fail_at_next(JsonError::kControlCharacterWhileParsingString);
    }
  }
}

bool JsonReader::read_string(std::string& out) {
  ++pos_;
  return read_string_body(&out);
}

int JsonReader::next_key(bool& first, std::string& key) { return next_member(first, &key); }

// Returns 1 with pos_ after the key, 0 with the closing brace still unconsumed, and -1 on error.
// The first member needs a key at once; later ones need a comma first, and a comma followed by the
// brace is a trailing comma.
int JsonReader::next_member(bool& first, std::string* key) {
  int c = peek_token();
  if (c == -1) return fail_token(JsonError::kEofWhileParsingObject);
  if (c == '}') return 0;
  if (first) {
    first = false;
    if (c != '"') return fail_token(JsonError::kKeyMustBeAString);
  } else if (c == ',') {
    ++pos_;
    c = peek_token();
    if (c == '}') return fail_token(JsonError::kTrailingComma);
    if (c == -1) return fail_token(JsonError::kEofWhileParsingValue);
    if (c != '"') return fail_token(JsonError::kKeyMustBeAString);
  } else {
    return fail_token(JsonError::kExpectedObjectCommaOrEnd);
  }
  ++pos_;
  return read_string_body(key) ? 1 : -1;
}

bool JsonReader::read_colon() {
  const int c = peek_token();
  if (c == ':') {
    ++pos_;
    return true;
  }
  return fail_at_next(c == -1 ? JsonError::kEofWhileParsingObject : JsonError::kExpectedColon);
}

// Unlike next_member, this consumes nothing before the first element, leaving the value for the
// caller to read; a 0 result leaves the ']' for end_array.
int JsonReader::next_element(bool& first) {
  int c = peek_token();
  if (c == -1) return fail_token(JsonError::kEofWhileParsingList);
  if (c == ']') return 0;
  if (first) {
    first = false;
    return 1;
  }
  if (c != ',') return fail_token(JsonError::kExpectedListCommaOrEnd);
  ++pos_;
  c = peek_token();
  if (c == ']') return fail_token(JsonError::kTrailingComma);
  if (c == -1) return fail_token(JsonError::kEofWhileParsingValue);
  return 1;
}

bool JsonReader::end_object() {
  const int c = peek_token();
  if (c == '}') {
    ++pos_;
    return true;
  }
  if (c == ',') return fail_at_next(JsonError::kTrailingComma);
  if (c == -1) return fail_at_next(JsonError::kEofWhileParsingObject);
  return fail_at_next(JsonError::kTrailingCharacters);
}

bool JsonReader::end_array() {
  int c = peek_token();
  if (c == ']') {
    ++pos_;
    return true;
  }
  if (c == ',') {
    ++pos_;
    c = peek_token();
    return fail_at_next(c == ']' ? JsonError::kTrailingComma : JsonError::kTrailingCharacters);
  }
  if (c == -1) return fail_at_next(JsonError::kEofWhileParsingList);
  return fail_at_next(JsonError::kTrailingCharacters);
}

bool JsonReader::end_of_text() {
  if (peek_token() == -1) return true;
  return fail_at_next(JsonError::kTrailingCharacters);
}

// Called with pos_ on the bracket. The depth is released before end_array or end_object consumes
// the closing bracket that next_element or next_key stopped at.
bool JsonReader::read_container(JsonValue& out, int c) {
  if (!enter_container()) return false;
  bool first = true;
  if (c == '[') {
    JsonArray array;
    for (;;) {
      const int more = next_element(first);
      if (more < 0) return false;
      if (more == 0) break;
      if (!read_value(array.emplace_back())) return false;
    }
    out = JsonValue(std::move(array));
    leave_container();
    return end_array();
  }
  JsonObject object;
  std::string key;
  for (;;) {
    const int more = next_key(first, key);
    if (more < 0) return false;
    if (more == 0) break;
    if (!read_colon()) return false;
    JsonValue member;
    if (!read_value(member)) return false;
    object.insert_or_assign(key, std::move(member));  // a repeated key keeps its last value
  }
  out = JsonValue(std::move(object));
  leave_container();
  return end_object();
}

// `c` is the byte peeked at pos_. Literals consume their first letter here and check the rest with
// read_ident, numbers are scanned from pos_ with conversion, and any other byte is an
// expected-value error.
bool JsonReader::read_value_at(JsonValue& out, int c) {
  switch (c) {
    case -1:
      return fail_at_next(JsonError::kEofWhileParsingValue);
    case 'n':
      ++pos_;
      if (!read_ident("ull")) return false;
      out = JsonValue(nullptr);
      return true;
    case 't':
      ++pos_;
      if (!read_ident("rue")) return false;
      out = JsonValue(true);
      return true;
    case 'f':
      ++pos_;
      if (!read_ident("alse")) return false;
      out = JsonValue(false);
      return true;
    case '"': {
      std::string s;
      if (!read_string(s)) return false;
      out = JsonValue(std::move(s));
      return true;
    }
    case '[':
    case '{':
      return read_container(out, c);
    default:
      if (c == '-' || is_digit(c)) return scan_number(pos_, true, &out);
      return fail_at_next(JsonError::kExpectedSomeValue);
  }
}

bool JsonReader::read_value(JsonValue& out) { return read_value_at(out, peek_token()); }

bool JsonReader::skip_value() { return skip_value(false); }

// With check_numbers false only number grammar is checked, so an out-of-range number inside a
// skipped value passes; with true each number is converted and fails as read_value would. Strings
// are checked without being kept, and containers are walked without building anything.
bool JsonReader::skip_value(bool check_numbers) {
  const int c = peek_token();
  if (c == '-' || is_digit(c)) {
    if (!check_numbers) return scan_number(pos_, false, nullptr);
    JsonValue number;  // a scalar: nothing is allocated
    return scan_number(pos_, true, &number);
  }
  if (c == '"') {
    ++pos_;
    return read_string_body(nullptr);
  }
  if (c != '[' && c != '{') {
    JsonValue scalar;
    return read_value_at(scalar, c);
  }
  if (!enter_container()) return false;
  bool first = true;
  if (c == '[') {
    for (;;) {
      const int more = next_element(first);
      if (more < 0) return false;
      if (more == 0) break;
      if (!skip_value(check_numbers)) return false;
    }
    leave_container();
    return end_array();
  }
  for (;;) {
    const int more = next_member(first, nullptr);
    if (more < 0) return false;
    if (more == 0) break;
    if (!read_colon() || !skip_value(check_numbers)) return false;
  }
  leave_container();
  return end_object();
}

bool JsonReader::read_raw_value(std::string_view& out) {
  // Moving past white space first makes the slice start on the value's first byte and end right
  // after its last.
  peek_token();
  const std::size_t start = pos_;
  if (!skip_value(true)) return false;
  out = text_.substr(start, pos_ - start);
  return true;
}

// Builds a message such as "invalid type: integer `5`, expected a string" for the value at pos_.
// Scalars are read and described, while containers are only named as sequence or map and are not
// consumed. A scalar that fails to read, or the end of the text, yields that error instead.
bool JsonReader::fail_invalid_type(std::string_view expected) {
  const int c = peek_token();
  std::string message = "invalid type: ";
  switch (c) {
    case '[':
      message += "sequence";
      break;
    case '{':
      message += "map";
      break;
    case 'n':
    case 't':
    case 'f':
    case '"': {
      JsonValue v;
      if (!read_value_at(v, c)) return false;
      append_description(message, v);
      break;
    }
    default: {
      if (c != '-' && !is_digit(c)) {
        return fail_at_next(c == -1 ? JsonError::kEofWhileParsingValue
                                    : JsonError::kExpectedSomeValue);
      }
      JsonValue v;
      if (!scan_number(pos_, true, &v)) return false;
      append_description(message, v);
    }
  }
  message += ", expected ";
  message += expected;
  return fail_message(std::move(message));
}

}  // namespace kestrix::support
