// JSON reader: generic values and the building blocks for reading fixed records.
//
// The reader works on one complete text held in memory. Errors carry a fixed message and the
// position at which reading stopped, as 1-based line and byte column ("... at line 1 column 7").
// Where that position lies follows one rule set:
//   - syntax errors point at the offending byte;
//   - "EOF while parsing ..." points at the last byte of the text;
//   - errors raised by a record reader (wrong type, missing or repeated member, too few elements)
//     point at the last byte consumed when the error was found: the last byte of a wrongly typed
//     scalar, the byte before a wrongly typed array or object, the closing bracket of a record
//     that lacks a member, the closing quote (and any white space after it) of a repeated key.
//
// Arrays and objects nest at most kMaxDepth levels; the reader never recurses deeper, so any input
// is safe to read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace kestrix::support {

/// The syntax errors of the reader. Their texts are fixed (see json_error_text).
enum class JsonError {
  kEofWhileParsingList,
  kEofWhileParsingObject,
  kEofWhileParsingString,
  kEofWhileParsingValue,
  kExpectedColon,
  kExpectedListCommaOrEnd,
  kExpectedObjectCommaOrEnd,
  kExpectedSomeIdent,
  kExpectedSomeValue,
  kExpectedDoubleQuote,
  kInvalidEscape,
  kInvalidNumber,
  kNumberOutOfRange,
  kInvalidUnicodeCodePoint,
  kControlCharacterWhileParsingString,
  kKeyMustBeAString,
  kLoneLeadingSurrogateInHexEscape,
  kTrailingComma,
  kTrailingCharacters,
  kUnexpectedEndOfHexEscape,
  kRecursionLimitExceeded,
};

/// The message text of a syntax error, e.g. "expected `,` or `]`".
std::string_view json_error_text(JsonError code);

/// A failed read: the message and where the reader stopped.
struct JsonReadError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  /// "<message> at line <line> column <column>".
  std::string to_string() const;
};

/// Reads `text` as exactly one JSON value, with optional JSON white space around it.
/// Integers that fit 64 bits stay integers (non-negative ones unsigned, negative ones signed),
/// "-0" is the double -0.0, every other number is a correctly rounded double; a number beyond the
/// double range is an error. A key repeated inside an object keeps its last value. Strings must
/// be valid UTF-8.
/// Returns true and fills `out`, or returns false and fills `error`.
bool read_json(std::string_view text, JsonValue& out, JsonReadError& error);

/// JSON white space: space, tab, line feed and carriage return (no other Unicode white space).
constexpr bool is_json_white_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

/// A cursor over one JSON text for readers of fixed records. Every reading member returns false
/// once an error has been recorded (see error()); after that the reader must not be used further.
class JsonReader {
 public:
  static constexpr int kMaxDepth = 127;

  /// `text` must outlive the reader.
  explicit JsonReader(std::string_view text) : text_(text) {}
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  /// Skips JSON white space (space, tab, LF, CR) and returns the next byte, or -1 at the end.
  int peek_token();
  /// Consumes one byte. REQUIRES: not at the end.
  void advance() { ++pos_; }
  std::size_t offset() const { return pos_; }

  /// Reads any value into `out`. Fails with "EOF while parsing a value" at the end of the text.
  bool read_value(JsonValue& out);
  /// Checks any value by the same rules as read_value without building it, except that numbers
  /// are checked for their form only. Allocates nothing.
  bool skip_value();
  /// Checks any value by exactly the rules of read_value (so a number beyond the double range is
  /// an error) without building it, and gives its text from its first byte to its last, a view
  /// into the reader's text. Allocates nothing.
  bool read_raw_value(std::string_view& out);
  /// Reads a string, opening quote included. REQUIRES: peek_token() returned '"'. `out` is
  /// overwritten with the decoded text.
  bool read_string(std::string& out);

  /// Enters an array or object whose opening bracket is the next byte (not yet consumed) and
  /// consumes it. Fails with "recursion limit exceeded" when that would be level kMaxDepth + 1.
  bool enter_container();
  void leave_container() { --depth_; }

  /// Member iteration inside an object whose '{' has been consumed. Returns 1 and fills `key`
  /// when a member follows (its key consumed up to the closing quote, nothing after it), 0 when
  /// the next byte is '}' (not consumed), -1 on error. `first` starts true.
  int next_key(bool& first, std::string& key);
  /// Consumes the colon between a key and its value.
  bool read_colon();
  /// Element iteration inside an array whose '[' has been consumed: 1 when an element follows
  /// (at the next byte), 0 when the next byte is ']' (not consumed), -1 on error.
  int next_element(bool& first);
  /// The end of an object whose members were all read: consumes '}'.
  /// Anything else is "trailing comma", "trailing characters" or "EOF while parsing an object".
  bool end_object();
  /// The end of an array whose elements were all read: consumes ']'. Anything else is "trailing
  /// comma", "trailing characters" or "EOF while parsing a list".
  bool end_array();
  /// After the top-level value: only white space may follow, else "trailing characters".
  bool end_of_text();

  /// Records "invalid type: <found>, expected <expected>" for the value at the next byte, which is
  /// consumed when it is a scalar (a scalar that does not read records its syntax error instead).
  /// An array or object is not consumed. Returns false.
  bool fail_invalid_type(std::string_view expected);
  /// Records a syntax error at the next byte (or at the last byte at the end of the text).
  bool fail_at_next(JsonError code);
  /// Records a syntax error at the last byte consumed.
  bool fail_at_last(JsonError code);
  /// Records a record-level error (for example "missing field `method`") at the last byte
  /// consumed.
  bool fail_message(std::string message);

  const JsonReadError& error() const { return error_; }
  /// Moves the recorded error out (its message can be as long as the text).
  JsonReadError take_error() { return std::move(error_); }

 private:
  bool fail_at_index(std::string message, std::size_t index);
  int fail_token(JsonError code);
  bool read_value_at(JsonValue& out, int c);
  bool read_container(JsonValue& out, int c);
  bool skip_value(bool check_numbers);
  int next_member(bool& first, std::string* key);
  bool read_string_body(std::string* out);
  bool read_escape(std::string* out);
  bool read_hex4(unsigned& out);
  bool scan_number(std::size_t start, bool convert, JsonValue* out);
  bool read_ident(std::string_view rest);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  JsonReadError error_;
};

/// How a value is named in "invalid type" messages: "integer `5`", "floating point `2`",
/// "boolean `true`", "null", "string \"x\"", "map", "sequence". Inside a string's quotes, quote,
/// backslash, NUL, tab, CR and LF are written \", \\, \0, \t, \r, \n; every other character that is
/// not printable (support::is_printable) as \u{hex} with its code point in lower-case hex.
std::string describe_json_value(const JsonValue& v);

/// The plain decimal form of a double, without exponent or trailing ".0": 2.0 -> "2",
/// -1.5e3 -> "-1500", 1e20 -> "100000000000000000000", 1e-7 -> "0.0000001", -0.0 -> "-0".
std::string plain_decimal(double d);

}  // namespace kestrix::support
