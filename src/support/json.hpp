// JSON value type and writer.
//
// Two kinds of JSON leave this system: engine records, whose members are written in declaration
// order by streaming them through a JsonWriter, and generic values (JsonValue), whose object
// members are always kept sorted by key in ascending byte order. Both go through the same writer,
// so escaping and number forms are identical everywhere.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrix::support {

class JsonValue;
using JsonArray = std::vector<JsonValue>;
// std::map orders std::string keys byte-wise (char_traits compares as unsigned char).
using JsonObject = std::map<std::string, JsonValue, std::less<>>;

/// A generic JSON value: null, boolean, signed or unsigned 64-bit integer, double, string,
/// array or object (members sorted by key).
class JsonValue {
 public:
  using Storage = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double,
                               std::string, JsonArray, JsonObject>;

  JsonValue() : v_(nullptr) {}
  JsonValue(std::nullptr_t) : v_(nullptr) {}
  JsonValue(bool b) : v_(b) {}
  JsonValue(int i) : v_(static_cast<std::int64_t>(i)) {}
  JsonValue(std::int64_t i) : v_(i) {}
  JsonValue(std::uint64_t u) : v_(u) {}
  JsonValue(double d) : v_(d) {}
  JsonValue(const char* s) : v_(std::string(s)) {}
  JsonValue(std::string_view s) : v_(std::string(s)) {}
  JsonValue(std::string s) : v_(std::move(s)) {}
  JsonValue(JsonArray a) : v_(std::move(a)) {}
  JsonValue(JsonObject o) : v_(std::move(o)) {}

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool is_bool() const { return std::holds_alternative<bool>(v_); }
  bool is_string() const { return std::holds_alternative<std::string>(v_); }
  bool is_array() const { return std::holds_alternative<JsonArray>(v_); }
  bool is_object() const { return std::holds_alternative<JsonObject>(v_); }
  bool is_number() const {
    return std::holds_alternative<std::int64_t>(v_) || std::holds_alternative<std::uint64_t>(v_) ||
           std::holds_alternative<double>(v_);
  }

  // REQUIRES: the value holds the alternative asked for.
  bool as_bool() const { return std::get<bool>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const JsonArray& as_array() const { return std::get<JsonArray>(v_); }
  JsonArray& as_array() { return std::get<JsonArray>(v_); }
  const JsonObject& as_object() const { return std::get<JsonObject>(v_); }
  JsonObject& as_object() { return std::get<JsonObject>(v_); }

  /// The member `key` of an object, or nullptr when this is not an object or has no such member.
  const JsonValue* find(std::string_view key) const;

  const Storage& storage() const { return v_; }
  friend bool operator==(const JsonValue& a, const JsonValue& b) { return a.v_ == b.v_; }

 private:
  Storage v_;
};

/// Streams JSON text into a string. Compact by default; pretty writes two-space indentation with
/// ": " after keys, "{}" and "[]" for empty containers and no trailing line break.
///
/// Callers are responsible for well-formed nesting (a key before every object member).
class JsonWriter {
 public:
  enum class Layout { kCompact, kPretty };

  explicit JsonWriter(std::string& out, Layout layout = Layout::kCompact)
      : out_(out), pretty_(layout == Layout::kPretty) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void integer(std::int64_t i);
  void unsigned_integer(std::uint64_t u);
  /// Doubles: shortest round-trip digits; plain decimal for 1e-5 <= |x| < 1e16 with ".0" on
  /// integral values, exponent form otherwise; non-finite as null.
  void number(double d);
  /// 32-bit floats, written from their own shortest digits.
  void number_f32(float f);
  void string(std::string_view s);
  /// A generic value; object members come out sorted by key.
  void value(const JsonValue& v);

 private:
  void before_value();
  void newline_indent();

  std::string& out_;
  bool pretty_;
  // One entry per open container: number of members or elements written so far.
  std::vector<std::uint32_t> counts_;
  bool after_key_ = false;
};

/// Appends `s` as a JSON string literal (quotes included) with minimal escaping.
void append_json_string(std::string& out, std::string_view s);
/// Appends `s` escaped as inside a JSON string literal, without the quotes (for a string written
/// in pieces).
void append_json_string_content(std::string& out, std::string_view s);
/// The text of a double / float in the writer's number form ("20.0", "1e16", "null").
std::string format_json_double(double d);
std::string format_json_float(float f);

/// Compact or pretty text of a generic value.
std::string to_json(const JsonValue& v, JsonWriter::Layout layout = JsonWriter::Layout::kCompact);

}  // namespace kestrix::support
