/*
 * Checks the JSON reader end to end: read_json either fills a JsonValue or a JsonReadError with a
 * line and column, and to_json writes the value compactly, so each case compares one string. It
 * also checks the wording describe_json_value uses for type errors, how JsonReader cuts raw values
 * and skips them, and the nesting limit. Over the JSONTestSuite corpus and seeded byte mutations
 * of it, it checks that rewrite_json, which writes without building a value, accepts and rejects
 * exactly what read_json does and writes the same text.
 */
#include "support/json_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/json_rewrite.hpp"

namespace kestrix::support {
namespace {

// The compact text of what `text` reads as, or "ERROR <message at line L column C>".
std::string Read(std::string_view text) {
  JsonValue value;
  JsonReadError error;
  // Both outcomes become one string, so a case that should fail but reads shows its value in the
  // failure message, and the reverse shows the error.
  if (!read_json(text, value, error)) return "ERROR " + error.to_string();
  return to_json(value);
}

// `text` rewritten without building it, or "ERROR" when the rewrite refuses it.
std::string Rewritten(std::string_view text) {
  std::string out;
  JsonWriter w(out);
  // Whatever the rewrite has already written before it refuses is dropped, so a partial output
  // never counts as a result.
  return rewrite_json(w, text) ? out : "ERROR";
}

// One input and the text expected from it; the description test below reuses compact to hold the
// expected description.
struct ValueCase {
  std::string_view text;
  std::string_view compact;
};

TEST(JsonReaderTest, ReadsValuesOfEveryType) {
  // Integers that fit uint64 or int64 stay integers, and anything past either range becomes a
  // double. For example, 18446744073709551616 is one more than the uint64 maximum and comes back
  // as 1.8446744073709552e19. Doubles are always written with a fraction or an exponent, so 2.0
  // stays "2.0". Underflow quietly becomes 0.0, and a zero mantissa makes a huge exponent
  // harmless. The rounding case is 2^53+1, exactly halfway between 2^53 and 2^53+2, and 2^53 has
  // the even mantissa.
  const ValueCase cases[] = {
      {"null", "null"},
      {" true ", "true"},
      {"\n\tfalse\r\n", "false"},
      {"0", "0"},
      {"-0", "-0.0"},
      {"-0.0", "-0.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"1.5", "1.5"},
      {"2.0", "2.0"},
      {"-1.5e3", "-1500.0"},
      {"1E2", "100.0"},
      {"1e-400", "0.0"},
      {"0e99999999999", "0.0"},
      {"1e-99999999999", "0.0"},
      // Correct rounding: the halfway case between two doubles rounds to even.
      {"9007199254740993.0", "9007199254740992.0"},
      {"2.2250738585072011e-308", "2.225073858507201e-308"},
      {"\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"", "\"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\""},
      {"\"\\u00e9\\u20AC\\ud83d\\ude00\"", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"\"\\u0000\"", "\"\\u0000\""},
      {"\"\xc2\xa0\xe2\x80\xa8\"", "\"\xc2\xa0\xe2\x80\xa8\""},
      {"[]", "[]"},
      {"[1,[2,[3]],{}]", "[1,[2,[3]],{}]"},
      {"{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}"},
      {"{\"k\":1,\"k\":{\"x\":2},\"k\":3}", "{\"k\":3}"},  // the last value of a key wins
      {"{ \"a\" : [ 1 , 2 ] , \"b\" : { } }", "{\"a\":[1,2],\"b\":{}}"},
  };
  // Streaming c.text into the expectation names the failing input, since one test covers the whole
  // table.
  for (const ValueCase& c : cases) EXPECT_EQ(Read(c.text), c.compact) << c.text;
}

// The type of an integer follows its sign: a non-negative integer is held as uint64 and a negative
// one as int64. "-0" has no integer form that keeps its sign, so it must be held as a double.
TEST(JsonReaderTest, MinusZeroIsANegativeDouble) {
  JsonValue value;
  JsonReadError error;
  ASSERT_TRUE(read_json("-0", value, error));
  // ASSERT stops the test here, so the std::get on the next line cannot throw on the wrong
  // alternative.
  ASSERT_TRUE(std::holds_alternative<double>(value.storage()));
  EXPECT_TRUE(std::signbit(std::get<double>(value.storage())));
  ASSERT_TRUE(read_json("-1", value, error));
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(value.storage()));
  ASSERT_TRUE(read_json("1", value, error));
  EXPECT_TRUE(std::holds_alternative<std::uint64_t>(value.storage()));
}

struct ErrorCase {
  std::string_view text;
  std::string_view error;
};

TEST(JsonReaderTest, SyntaxErrorsNameTheOffendingByte) {
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\", "EOF while parsing a string at line 1 column 3"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nulx", "expected ident at line 1 column 4"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"\xc2\xa0"
       "1",
       "expected value at line 1 column 1"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1ea", "invalid number at line 1 column 3"},
      {"[1e999]", "number out of range at line 1 column 6"},
      {"-1e309", "number out of range at line 1 column 6"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {"\"a\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1] 2", "trailing characters at line 1 column 5"},
      {"{}}", "trailing characters at line 1 column 3"},
      // Positions across line breaks: the column restarts after every LF.
      {"[1,\n2,\n]", "trailing comma at line 3 column 1"},
      {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
      {"[\n", "EOF while parsing a list at line 2 column 0"},
  };
  for (const ErrorCase& c : cases)
    EXPECT_EQ(Read(c.text), "ERROR " + std::string(c.error)) << c.text;
}

TEST(JsonReaderTest, NestingStopsAtTheDepthLimit) {
  // The same limit is checked for arrays and for objects, and each level of an object is opened
  // with the key "k".
  for (const auto& brackets : {std::pair{'[', ']'}, std::pair{'{', '}'}}) {
    const char open = brackets.first;
    const char close = brackets.second;
    // Builds levels openers, then a 0, then the matching closers, so a text has exactly levels
    // containers.
    const auto nest = [&](int levels) {
      std::string text;
      for (int i = 0; i < levels; ++i) {
        text += open;
        if (open == '{') text += "\"k\":";
      }
      text += "0";
      text.append(static_cast<std::size_t>(levels), close);
      return text;
    };
    // Only the first byte is compared: a nest at the limit has to read, and its written form
    // begins with the same bracket.
    EXPECT_EQ(Read(nest(JsonReader::kMaxDepth)).substr(0, 1), std::string(1, open));
    const std::string too_deep = nest(JsonReader::kMaxDepth + 1);
    // One object level is the five bytes {"k": and one array level is a single byte. The error
    // falls on the opener of the extra level, at column step*kMaxDepth+1.
    const std::size_t step = open == '{' ? 5 : 1;
    EXPECT_EQ(Read(too_deep), "ERROR recursion limit exceeded at line 1 column " +
                                  std::to_string(step * JsonReader::kMaxDepth + 1));
  }
  // A hostile depth is refused without recursing into it.
  EXPECT_EQ(Read(std::string(1'000'000, '[')),
            "ERROR recursion limit exceeded at line 1 column 128");
}

// The descriptions write a double in plain decimal from its shortest digits, with no ".0" and no
// exponent. So 1e20 is written out in full, and the double nearest 2^64 becomes its 17 significant
// digits padded with zeros. Integers keep their exact value, and strings are quoted with their own
// escapes.
TEST(JsonReaderTest, DescribesValuesForTypeErrors) {
  const ValueCase cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"2.0", "floating point `2`"},
      {"-1.5e3", "floating point `-1500`"},
      {"1e20", "floating point `100000000000000000000`"},
      {"18446744073709551616", "floating point `18446744073709552000`"},
      {"1.25e-7", "floating point `0.000000125`"},
      {"0.5", "floating point `0.5`"},
      {"-0", "floating point `-0`"},
      {"\"x\"", "string \"x\""},
      {"\"q\\\"b\\\\n\\nr\\rt\\t\"", "string \"q\\\"b\\\\n\\nr\\rt\\t\""},
      {"\"\\u0000\\u001b\\u007f\\u0085\xc3\xa9'\"", "string \"\\0\\u{1b}\\u{7f}\\u{85}\xc3\xa9'\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const ValueCase& c : cases) {
    JsonValue value;
    JsonReadError error;
    // ASSERT ends the whole test at the first input that does not read, because describing an
    // unread value would be meaningless.
    ASSERT_TRUE(read_json(c.text, value, error)) << c.text;
    EXPECT_EQ(describe_json_value(value), c.compact) << c.text;
  }
}

// Inside the quotes of a described string, six characters have short escapes; every other
// character that is not printable is written as \u{hex} with its code point, the rest as it is.
TEST(JsonReaderTest, DescribesStringsWithEscapesForUnprintableCharacters) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {std::string_view("\0", 1), R"(\0)"},
      {"\t", R"(\t)"},
      {"\r", R"(\r)"},
      {"\n", R"(\n)"},
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"\x08\x0c\x1b", R"(\u{8}\u{c}\u{1b})"},
      {"\x7f", R"(\u{7f})"},
      {"\xc2\x85", R"(\u{85})"},              // NEXT LINE, a control
      {"\xc2\xa0", R"(\u{a0})"},              // NO-BREAK SPACE, a space separator
      {"\xe3\x80\x80", R"(\u{3000})"},        // IDEOGRAPHIC SPACE
      {"\xc2\xad", R"(\u{ad})"},              // SOFT HYPHEN, a format character
      {"e\xcc\x81", R"(e\u{301})"},           // a combining acute accent
      {"\xe2\x80\xa8", R"(\u{2028})"},        // LINE SEPARATOR
      {"\xe2\x80\xa9", R"(\u{2029})"},        // PARAGRAPH SEPARATOR
      {"\xe2\x80\x8b", R"(\u{200b})"},        // ZERO WIDTH SPACE
      {"\xee\x80\x80", R"(\u{e000})"},        // private use
      {"\xef\xbb\xbf", R"(\u{feff})"},        // BYTE ORDER MARK
      {"\xcd\xb8", R"(\u{378})"},             // unassigned
      {"\xf4\x8f\xbf\xbf", R"(\u{10ffff})"},  // the last code point, a noncharacter
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xe4\xb8\xad", "\xe4\xb8\xad"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"a b/'`~", "a b/'`~"},
      {"x\xe2\x80\xa8y\"\xc3\xa9", R"(x\u{2028}y\")"
                                   "\xc3\xa9"},
  };
  for (const auto& [text, described] : cases) {
    // The JsonValue is built straight from the bytes, without parsing, so raw control characters
    // reach the describer as they are.
    EXPECT_EQ(describe_json_value(JsonValue(std::string(text))),
              "string \"" + std::string(described) + "\"")
        << text;
  }
}

// The text of a checked value, and what is checked: skip_value checks a number's form only,
// read_raw_value also its range, like read_value.
TEST(JsonReaderTest, RawValuesAreCheckedAndCutExactly) {
  // The raw slice leaves out the whitespace around the value but keeps the whitespace and escapes
  // inside it byte for byte. Range errors are found even inside nested containers.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" [1, {\"a\" : \"x\"}] ", "[1, {\"a\" : \"x\"}]"},
      {"\"a\\\"b\"\t", "\"a\\\"b\""},
      {"-1.5e3\n", "-1.5e3"},
      {"null", "null"},
      {"{}", "{}"},
      {"1e999", "ERROR number out of range at line 1 column 5"},
      {"{\"k\":[0,1e999]}", "ERROR number out of range at line 1 column 13"},
      {"[1,]", "ERROR trailing comma at line 1 column 4"},
      {"\"\\ud800\"", "ERROR unexpected end of hex escape at line 1 column 8"},
  };
  for (const auto& [text, expected] : cases) {
    JsonReader reader(text);
    std::string_view raw;
    // end_of_text is also required, so whitespace after the value must be consumed and nothing
    // else may follow it.
    const std::string got = reader.read_raw_value(raw) && reader.end_of_text()
                                ? std::string(raw)
                                : "ERROR " + reader.error().to_string();
    EXPECT_EQ(got, expected) << text;
  }
  // skip_value accepts numbers that are well-formed but too large, which read_raw_value refuses.
  for (const std::string_view text : {"1e999", "[0,-1e400]", "{\"k\":1e99999999999}"}) {
    JsonReader reader(text);
    EXPECT_TRUE(reader.skip_value() && reader.end_of_text()) << text;
  }
}

// A corpus file's name, whose first letter gives the expected outcome, and its raw bytes.
struct CorpusDocument {
  std::string name;
  std::string text;
};

// Every document of the JSONTestSuite parsing corpus kept in tests/data, sorted by file name. A
// missing folder or an unreadable file fails the calling test.
std::vector<CorpusDocument> CorpusDocuments() {
  const std::filesystem::path dir =
      std::filesystem::path(KESTRIX_TEST_DATA_DIR) / "jsontestsuite" / "test_parsing";
  std::vector<CorpusDocument> docs;
  // With an error_code the iterator does not throw. If the folder cannot be listed, the loop runs
  // no times and the check after it reports the failure.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    // The file is copied whole in binary mode, so every byte reaches the reader unchanged, line
    // endings included.
    text << in.rdbuf();
    // A file that fails to open leaves its stream failed, and this check catches that case.
    EXPECT_TRUE(in.good() || in.eof()) << "cannot read " << entry.path();
    docs.push_back({entry.path().filename().string(), text.str()});
  }
  EXPECT_FALSE(error) << "cannot list " << dir << ": " << error.message();
  // Directory order is unspecified. Sorting fixes the order of failure reports, and it also fixes
  // which documents the seeded mutation test draws its random numbers for.
  std::sort(docs.begin(), docs.end(),
            [](const CorpusDocument& a, const CorpusDocument& b) { return a.name < b.name; });
  return docs;
}

// y_ files must read, n_ files must fail, i_ files may do either but must come back; whatever
// reads is written and read back to the same value, and rewritten without being built to the same
// text; whatever does not read is not rewritten either.
TEST(JsonReaderTest, ConformanceCorpus) {
  const std::vector<CorpusDocument> docs = CorpusDocuments();
  std::map<char, int> kinds;
  for (const CorpusDocument& doc : docs) {
    // Documents are tallied by their first letter: y, n or i.
    ++kinds[doc.name[0]];
    JsonValue value;
    JsonReadError error;
    const bool ok = read_json(doc.text, value, error);
    if (doc.name.starts_with("y_")) {
      // Documents starting with i_ get no expectation on whether they read; they only have to
      // return and then pass the round-trip checks.
      EXPECT_TRUE(ok) << doc.name << ": " << error.to_string();
    } else if (doc.name.starts_with("n_")) {
      EXPECT_FALSE(ok) << doc.name << " was accepted as " << to_json(value);
      // The message is checked only when the document really failed, because otherwise the error
      // may be left over from an earlier document.
      if (!ok) {
        EXPECT_FALSE(error.message.empty()) << doc.name;
      }
    }
    if (ok) {
      JsonValue again;
      // Writing and reading back must give an equal value, so to_json loses nothing that the
      // reader keeps.
      EXPECT_TRUE(read_json(to_json(value), again, error)) << doc.name;
      EXPECT_TRUE(again == value) << doc.name << ": " << to_json(value) << " vs " << to_json(again);
    }
    // The rewrite must produce exactly the compact text of the built value, or refuse where
    // reading failed.
    EXPECT_EQ(Rewritten(doc.text), ok ? to_json(value) : "ERROR") << doc.name;
  }
  // All three kinds of document are there: a corpus that lost its n_ files would pass silently.
  EXPECT_GT(kinds['y'], 0);
  EXPECT_GT(kinds['n'], 0);
  EXPECT_GT(kinds['i'], 0);
}

// Byte-level mutations of the corpus (fixed seed): reading never crashes, every error names a
// position inside the text, and the rewrite refuses exactly what does not read.
TEST(JsonReaderTest, MutatedCorpusErrorsStayInsideTheText) {
  const std::vector<CorpusDocument> docs = CorpusDocuments();
  ASSERT_FALSE(docs.empty());
  // The seed is fixed, so the same mutations are made on every run and any failure can be
  // reproduced.
  std::uint32_t state = 12345;
  const auto next = [&state] {
    // A linear congruential step that wraps modulo 2^32 through unsigned overflow.
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so they are shifted away.
    return state >> 8;
  };
  // Bytes from JSON syntax, whitespace, and non-ASCII bytes, so that mutations often land near the
  // edge of valid text.
  const char kInteresting[] = "[]{},:\"\\u0123456789-+.eEtrufalsn \t\n\r\xc3\xa9\xff";
  for (const CorpusDocument& doc : docs) {
    const std::string& original = doc.text;
    for (int round = 0; round < 20; ++round) {
      std::string text = original;
      // Each round makes one to three edits.
      const int edits = 1 + static_cast<int>(next() % 3);
      // The empty check keeps next() % text.size() from dividing by zero once erasing has used up
      // the text.
      for (int e = 0; e < edits && !text.empty(); ++e) {
        const std::size_t at = next() % text.size();
        switch (next() % 3) {
          case 0:
            // sizeof minus one leaves out the array's terminating NUL.
            text[at] = kInteresting[next() % (sizeof kInteresting - 1)];
            break;
          case 1:
            text.erase(at, 1);
            break;
          default:
            text.insert(at, 1, kInteresting[next() % (sizeof kInteresting - 1)]);
        }
      }
      JsonValue value;
      JsonReadError error;
      const bool ok = read_json(text, value, error);
      // Checked before the early continue, so the rewrite is compared against reading for texts
      // that read as well as those that fail.
      EXPECT_EQ(Rewritten(text), ok ? to_json(value) : "ERROR") << text;
      if (ok) continue;
      EXPECT_GE(error.line, 1u) << text;
      // The number of lines is one more than the number of LF bytes, the largest line an error may
      // name.
      std::size_t lines = 1;
      for (const char c : text) lines += c == '\n' ? 1 : 0;
      EXPECT_LE(error.line, lines) << text;
      // A column may equal the text size, because an error at end of input points just past the
      // last byte.
      EXPECT_LE(error.column, text.size()) << text;
      EXPECT_FALSE(error.message.empty()) << text;
    }
  }
}

}  // namespace
}  // namespace kestrix::support
