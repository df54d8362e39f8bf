#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/json_reader.hpp"
#include "support/json_rewrite.hpp"

namespace kestrix::support {
namespace {

constexpr std::string_view kNotRead = "NOT READ";

// The text rewritten without building it, or kNotRead when the rewrite refuses it.
std::string Rewrite(std::string_view text,
                    JsonWriter::Layout layout = JsonWriter::Layout::kCompact) {
  std::string out;
  JsonWriter w(out, layout);
  return rewrite_json(w, text) ? out : std::string(kNotRead);
}

// The text read into a JsonValue and written, or kNotRead when it does not read.
std::string Built(std::string_view text, JsonWriter::Layout layout = JsonWriter::Layout::kCompact) {
  JsonValue value;
  JsonReadError error;
  return read_json(text, value, error) ? to_json(value, layout) : std::string(kNotRead);
}

struct Case {
  std::string text;
  std::string expected;  // compact
};

void ExpectRewrittenAsBuilt(const Case& c) {
  const std::string shown = c.text.size() > 80 ? c.text.substr(0, 80) + "..." : c.text;
  EXPECT_EQ(Rewrite(c.text), c.expected) << shown;
  EXPECT_EQ(Rewrite(c.text), Built(c.text)) << shown;
  EXPECT_EQ(Rewrite(c.text, JsonWriter::Layout::kPretty),
            Built(c.text, JsonWriter::Layout::kPretty))
      << shown;
}

TEST(JsonRewriteTest, ScalarsTakeTheWritersForms) {
  const Case cases[] = {
      {"0", "0"},
      {"-0", "-0.0"},
      {"-0.0e5", "-0.0"},
      {"1.0", "1.0"},
      {"1e2", "100.0"},
      {"1E2", "100.0"},
      {"2.50", "2.5"},
      {"1e-7", "1e-7"},
      {"0.00001", "0.00001"},
      {"1e16", "1e16"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"123456789012345678901234567890", "1.2345678901234568e29"},
      {"1e-400", "0.0"},
      {"true", "true"},
      {"false", "false"},
      {"null", "null"},
      {R"("")", R"("")"},
      {R"("\u00e9\/\n\"\\")", "\"\xc3\xa9/\\n\\\"\\\\\""},
      {R"("\u0000\u001f\u007f")", "\"\\u0000\\u001f\x7f\""},
      {R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
      {" \t\"x\"\r\n", R"("x")"},
  };
  for (const Case& c : cases) ExpectRewrittenAsBuilt(c);
}

// Members come out sorted by their decoded keys in byte order, whatever their escapes, and of equal
// keys (however spelled) the last one counts.
TEST(JsonRewriteTest, ObjectsAreSortedByDecodedKeyKeepingTheLast) {
  const Case cases[] = {
      {"{}", "{}"},
      {"[]", "[]"},
      {"[[],{},[{}]]", "[[],{},[{}]]"},
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"k":1,"k":2})", R"({"k":2})"},
      {R"({"k":1,"j":0,"k":[3]})", R"({"j":0,"k":[3]})"},
      {R"({"k":{"z":1},"k":{}})", R"({"k":{}})"},
      // "\u0062" is "b": written with an escape it would sort before "a".
      {R"({"\u0062":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"\u00e9":1,"z":2})", "{\"z\":2,\"\xc3\xa9\":1}"},
      {R"({"\uffff":1,"\ud83d\ude00":2})", "{\"\xef\xbf\xbf\":1,\"\xf0\x9f\x98\x80\":2}"},
      {R"({"a":1,"\u0061":2})", R"({"a":2})"},
      {R"({"\u0061":1,"a":2})", R"({"a":2})"},
      {R"({"a\/b":1,"a/b":2,"a\u002fb":3})", R"({"a/b":3})"},
      // NUL sorts after the empty key and before everything else; a prefix sorts first.
      {R"({"\u0000":1,"":2,"a":3,"a\u0000":4})", R"({"":2,"\u0000":1,"a":3,"a\u0000":4})"},
      {R"({"ab":1,"a":2,"a\"":3})", R"({"a":2,"a\"":3,"ab":1})"},
      {R"({"\n":1,"\t":2})", R"({"\t":2,"\n":1})"},
      {R"([{"b":1,"a":2},{"d":{"y":1,"x":2}},[{"c":[{"f":0,"e":0}]}]])",
       R"([{"a":2,"b":1},{"d":{"x":2,"y":1}},[{"c":[{"e":0,"f":0}]}]])"},
      {R"( { "b" : [ 1 , -0 ] , "a" : { } } )", R"({"a":{},"b":[1,-0.0]})"},
  };
  for (const Case& c : cases) ExpectRewrittenAsBuilt(c);
}

// "{"k0":0,"k1":1,...}" with `count` members whose keys cycle through `distinct` names, given
// in descending order, every third one spelled with an escape.
std::string ManyMembers(int count, int distinct) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) {
    const int k = distinct - 1 - i % distinct;
    if (i > 0) text += ',';
    text += i % 3 == 0 ? "\"\\u006b" : "\"k";
    text += std::to_string(k) + "\":" + std::to_string(i);
  }
  return text + "}";
}

// Long member lists are compacted while they are read; what is written does not change.
TEST(JsonRewriteTest, LongObjectsWriteEveryKeyOnceWithItsLastValue) {
  const Case cases[] = {
      {ManyMembers(20000, 1), R"({"k0":19999})"},
      {ManyMembers(20000, 3), R"({"k0":19997,"k1":19999,"k2":19998})"},
      {ManyMembers(9000, 9000), ""},
      {ManyMembers(30000, 5000), ""},
      {"[" + ManyMembers(10000, 7) + "," + ManyMembers(5000, 4100) + "]", ""},
  };
  for (Case c : cases) {
    if (c.expected.empty()) c.expected = Built(c.text);
    ExpectRewrittenAsBuilt(c);
  }
}

// What does not read as one value is refused, including an error that only a member's value holds
// and one past the deepest level a value may have.
TEST(JsonRewriteTest, TextsThatDoNotReadAreRefused) {
  const std::string_view texts[] = {
      "",
      "[1,]",
      R"({"a":1,})",
      R"({"a" 1})",
      R"({"a":1} x)",
      R"({"a":1,"a":1E400})",
      R"({"b":{"a":[1,2,x]}})",
      "1E400",
      "[-1e999]",
      R"("\ud800")",
      R"({"\udc00":1})",
      "[\"\xc3\"]",
      "\"a\tb\"",
      "{1:2}",
      "[tru]",
  };
  for (const std::string_view text : texts) {
    EXPECT_EQ(Built(text), kNotRead) << text;
    EXPECT_EQ(Rewrite(text), kNotRead) << text;
  }
}

TEST(JsonRewriteTest, NestingIsLimitedAsWhenReading) {
  const auto nested = [](int levels, std::string_view open, std::string_view close) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += "0";
    for (int i = 0; i < levels; ++i) text += close;
    return text;
  };
  for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{R"({"a":)", "}"}}) {
    const std::string deepest = nested(JsonReader::kMaxDepth, open, close);
    EXPECT_EQ(Rewrite(deepest), Built(deepest));
    EXPECT_NE(Rewrite(deepest), kNotRead);
    const std::string too_deep = nested(JsonReader::kMaxDepth + 1, open, close);
    EXPECT_EQ(Rewrite(too_deep), kNotRead);
  }
}

}  // namespace
}  // namespace kestrix::support
