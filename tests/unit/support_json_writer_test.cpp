/*
 * Checks JSON output: shortest round-trip digits for doubles and floats with a fixed choice
 * between plain and exponent form, escaping only what JSON requires, keys of a JsonObject sorted
 * by bytes, two-space pretty layout, and call order kept by the streaming JsonWriter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/json.hpp"

namespace kestrix::support {
namespace {

TEST(JsonWriterTest, DoublesUseShortestDigitsAndFixedLayout) {
  // The cases show the layout rules: integral values up to 1e15 are written in plain form with
  // ".0", and 1e16 switches to an exponent. Small values stay plain down to 0.00001, while 1e-6
  // takes an exponent. NaN and both infinities become null.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {20.0, "20.0"},
      {98.8, "98.8"},
      {0.12, "0.12"},
      {1.4, "1.4"},
      {1000000000000000.0, "1000000000000000.0"},
      {1e16, "1e16"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {1e-6, "1e-6"},
      {1.5e300, "1.5e300"},
      {-2.5, "-2.5"},
      {123456.789, "123456.789"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_json_double(c.value), c.text) << c.text;
  }
}

TEST(JsonWriterTest, FloatsUseTheirOwnShortestDigits) {
  // Float digits come from the float itself, so 0.1f prints as 0.1 instead of the digits of its
  // widened double.
  EXPECT_EQ(format_json_float(10.0f), "10.0");
  EXPECT_EQ(format_json_float(15.0f), "15.0");
  EXPECT_EQ(format_json_float(0.1f), "0.1");  // not 0.10000000149011612
  EXPECT_EQ(format_json_float(5.0f), "5.0");
}

TEST(JsonWriterTest, StringsAreEscapedMinimally) {
  const struct {
    std::string_view in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"/ é 🛡️ \u2028", "\"/ é 🛡️ \u2028\""},
      {"\x1b[0m", R"("\u001b[0m")"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsonWriterTest, EscapesAreFoundAtEveryOffsetOfLongStrings) {
  // The writer skips clean text eight bytes at a time; every offset must still be seen.
  for (char special : {'"', '\\', '\n', '\x1f', '\x00'}) {
    // Twenty offsets put the special byte at every position within an eight-byte block and in the
    // tail after the last full block.
    for (std::size_t at = 0; at < 20; ++at) {
      std::string text(20, 'a');
      text[at] = special;
      text += "\xc3\xa9\x7f ";  // non-ASCII and DEL pass through unescaped
      std::string expected = "\"";
      for (char c : text) {
        if (c == special) {
          std::string esc;
          append_json_string(esc, std::string_view(&c, 1));
          // The expected escape comes from the writer itself with its quotes removed, so this test
          // checks where escapes are found; their spelling is checked by the test above.
          expected += esc.substr(1, esc.size() - 2);
        } else {
          expected += c;
        }
      }
      expected += "\"";
      std::string out;
      append_json_string(out, text);
      EXPECT_EQ(out, expected) << "offset " << at;
    }
  }
}

// Keys are compared by byte value, so "B" (0x42) comes before "a" (0x61) and the multi-byte key
// sorts last. The int64 minimum is written as -9223372036854775807-1 because its literal form
// would not fit.
TEST(JsonWriterTest, GenericObjectsAreSortedByKeyBytes) {
  JsonObject obj;
  obj["b"] = 1;
  obj["a"] = JsonArray{JsonValue(true), JsonValue(nullptr), JsonValue("x")};
  obj["B"] = std::uint64_t{18446744073709551615ULL};
  obj["\xc3\xa9"] = std::int64_t{-9223372036854775807LL - 1};
  EXPECT_EQ(to_json(JsonValue(obj)),
            R"({"B":18446744073709551615,"a":[true,null,"x"],"b":1,"é":-9223372036854775808})");
}

// Empty containers stay on one line even in the pretty layout, and nested levels add two spaces
// each.
TEST(JsonWriterTest, PrettyLayoutIndentsByTwoAndKeepsEmptyContainersShort) {
  JsonObject inner;
  inner["k"] = 1.5;
  JsonObject obj;
  obj["empty_arr"] = JsonArray{};
  obj["empty_obj"] = JsonObject{};
  obj["list"] = JsonArray{JsonValue(1), JsonValue(inner)};
  EXPECT_EQ(to_json(JsonValue(obj), JsonWriter::Layout::kPretty),
            "{\n"
            "  \"empty_arr\": [],\n"
            "  \"empty_obj\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"k\": 1.5\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(to_json(JsonValue(JsonArray{}), JsonWriter::Layout::kPretty), "[]");
}

// Keys written through the streaming writer appear in the order of the calls, unlike the sorted
// JsonObject.
TEST(JsonWriterTest, StreamedRecordsKeepDeclarationOrder) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("z");
  w.number_f32(20.0f);
  w.key("a");
  w.begin_array();
  w.end_array();
  w.key("m");
  w.null();
  w.end_object();
  EXPECT_EQ(out, R"({"z":20.0,"a":[],"m":null})");
}

}  // namespace
}  // namespace kestrix::support
