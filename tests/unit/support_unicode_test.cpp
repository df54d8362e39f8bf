/*
 * Checks the Unicode helpers, namely lower-casing, character classes, UTF-8 validation and
 * replacement, and white-space trimming, first on hand-picked cases. It then compares them with
 * the icu_reference wrappers for every code point and in the contexts that the final-sigma rule
 * looks at. Mismatches gathers disagreements, so a bad table reports one count and a few code
 * points rather than one failure per code point.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/unicode.hpp"
#include "support/unicode_gen/icu_reference.hpp"
#include "support/unicode_tables.hpp"

namespace kestrix::support {
namespace {

TEST(UnicodeTest, LowerCasingIsFullAndContextual) {
  const struct {
    // Capital sigma depends on its context: it becomes final sigma at the end of a word or before
    // a space, and ordinary sigma at the start of a word. U+0130 lowers to two code points, so the
    // output can be longer than the input.
    std::string_view in, out;
  } cases[] = {
      {"UNION SELECT", "union select"},
      {"", ""},
      {"ÀÉÎ", "àéî"},
      {"ΟΔΟΣ", "οδος"},        // final sigma at the end of a word
      {"ΣΑΣ ΣΑΣ", "σας σας"},  // and before a space, but not at the start
      {"\u0130", "i\u0307"},   // dotted capital I grows by one code point
      {"ＡＢＣ", "ａｂｃ"},    // full-width letters
      {"Straße", "straße"},
      {"MIXED ascii Ω", "mixed ascii ω"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(UnicodeTest, LowerCasingNeverProducesInvalidUtf8) {
  const std::string_view bad[] = {"\xff\xfe", "A\xc3", "\xed\xa0\x80Z", "\xe2\x82"};
  // Whatever to_lower does with ill-formed bytes, its output must still pass is_valid_utf8.
  for (auto b : bad) EXPECT_TRUE(is_valid_utf8(to_lower(b)));
}

TEST(UnicodeTest, CharacterClasses) {
  EXPECT_TRUE(is_alphabetic(U'a'));
  // Alphabetic is wider than letters alone: it also takes letter numbers and some combining marks.
  EXPECT_TRUE(is_alphabetic(U'ß'));
  EXPECT_TRUE(is_alphabetic(U'字'));
  EXPECT_TRUE(is_alphabetic(U'\u2160'));  // ROMAN NUMERAL ONE is Alphabetic (Nl)
  EXPECT_TRUE(is_alphabetic(U'\u0345'));  // combining ypogegrammeni: Alphabetic, not a letter
  EXPECT_FALSE(is_alphabetic(U'_'));
  EXPECT_FALSE(is_alphabetic(U'-'));
  EXPECT_FALSE(is_alphabetic(U'5'));

  // Numeric here covers decimal digits, other numbers such as fractions, and letter numbers.
  EXPECT_TRUE(is_numeric(U'7'));
  EXPECT_TRUE(is_numeric(U'\u0663'));  // ARABIC-INDIC DIGIT THREE (Nd)
  EXPECT_TRUE(is_numeric(U'\u00bd'));  // VULGAR FRACTION ONE HALF (No)
  EXPECT_TRUE(is_numeric(U'\u2160'));  // Nl
  EXPECT_FALSE(is_numeric(U'x'));

  for (char32_t ws :
       {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680', U'\u2000',
        U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'}) {
    EXPECT_TRUE(is_white_space(ws)) << static_cast<unsigned>(ws);
  }
  // Zero width space, the byte order mark and U+180E are not White_Space, although they are often
  // treated as spaces.
  for (char32_t not_ws : {U'\u200b', U'\ufeff', U'\u180e', U'a', U'\0'}) {
    EXPECT_FALSE(is_white_space(not_ws)) << static_cast<unsigned>(not_ws);
  }
}

TEST(UnicodeTest, ValidationAndReplacement) {
  EXPECT_TRUE(is_valid_utf8("héllo 🛡️"));
  const struct {
    // Each ill-formed sequence gets one replacement for a truncated but otherwise valid prefix,
    // and one replacement per byte when the bytes can never begin a valid sequence, such as
    // overlong forms, surrogates and values above U+10FFFF.
    std::string_view in, out;
  } cases[] = {
      {"ok", "ok"},
      {"a\xff"
       "b",
       "a\uFFFDb"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},                      // overlong: each byte on its own
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xe2\x82", "\uFFFD"},                            // truncated sequence: one replacement
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xf0\x9f\x98"
       "A",
       "\uFFFDA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_replace_invalid(c.in), c.out);
    // Text counts as valid exactly when replacement leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(UnicodeTest, TrimsUnicodeWhiteSpace) {
  // White space is trimmed from both ends by Unicode White_Space, so non-ASCII spaces go too, and
  // a text made only of white space becomes empty.
  EXPECT_EQ(trim_white_space("\u00a0 {\"a\":1}\t\u3000"), "{\"a\":1}");
  EXPECT_EQ(trim_white_space(" \u2028 "), "");
  EXPECT_EQ(trim_white_space("x"), "x");
}

// The generated tables against ICU, the source they were generated from.

namespace icu = icu_reference;

std::string fmt_code_point(char32_t cp) {
  char buf[16];
  // At least four hex digits, so 0x41 prints as "U+0041" and code points above 0xFFFF get more.
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

std::string utf8(const std::u32string& text) {
  std::string out;
  // Encodes each code point with append_utf8, the library's own encoder, so that ICU's output and
  // ours are compared as the same bytes.
  for (const char32_t cp : text) append_utf8(out, cp);
  return out;
}

std::string hex(const std::u32string& text) {
  std::string out;
  for (const char32_t cp : text) out += fmt_code_point(cp) + " ";
  return out;
}

// Collects disagreements and reports the first few, so one bad table does not print a million
// lines.
class Mismatches {
 public:
  void add(std::string what) {
    if (list_.size() < 12) list_.push_back(std::move(what));
    ++count_;
  }
  std::size_t count() const { return count_; }
  std::string first() const {
    std::string out;
    for (const std::string& m : list_) out += m + "\n";
    return out;
  }

 private:
  std::vector<std::string> list_;
  std::size_t count_ = 0;
};

TEST(UnicodeTablesTest, TablesComeFromTheIcuThisBuildLinks) {
  // The generated tables and the ICU this build links must share one Unicode version, or the
  // every-code-point comparisons below would fail for reasons unrelated to the code.
  EXPECT_STREQ(unicode_tables::kUnicodeVersion, U_UNICODE_VERSION);
}

TEST(UnicodeTablesTest, PropertiesMatchIcuForEveryCodePoint) {
  const struct {
    const char* name;
    bool (*ours)(char32_t);
    bool (*icu)(char32_t);
  } properties[] = {
      {"Alphabetic", is_alphabetic, icu::alphabetic},
      {"numeric", is_numeric, icu::numeric},
      {"White_Space", is_white_space, icu::white_space},
      {"printable", is_printable, icu::printable},
      {"Cased", is_cased, icu::cased},
      {"Case_Ignorable", is_case_ignorable, icu::case_ignorable},
  };
  for (const auto& p : properties) {
    Mismatches mismatches;
    // Every code point below kCodePointCount is compared, surrogates included, since these
    // properties are defined for them.
    for (char32_t cp = 0; cp < unicode_tables::kCodePointCount; ++cp) {
      if (p.ours(cp) != p.icu(cp)) mismatches.add(fmt_code_point(cp));
    }
    EXPECT_EQ(mismatches.count(), 0u) << p.name << " differs at\n" << mismatches.first();
  }
  // Values past the last code point must give false rather than read outside the tables.
  EXPECT_FALSE(is_alphabetic(0x110000));
  EXPECT_FALSE(is_printable(0xFFFFFFFF));
}

TEST(UnicodeTablesTest, LowerCasingMatchesIcuForEveryCodePoint) {
  Mismatches mismatches;
  for (char32_t cp = 0; cp < unicode_tables::kCodePointCount; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // not representable in UTF-8
    const std::u32string one(1, cp);
    const std::string expected = utf8(icu::lower(one));
    const std::string ours = to_lower(utf8(one));
    if (ours != expected) mismatches.add(fmt_code_point(cp));
  }
  EXPECT_EQ(mismatches.count(), 0u) << mismatches.first();
}

// Capital sigma next to every cased or case-ignorable character (and a sample of the others), in
// the places where the final-sigma rule looks: before it, after it, and between it and a letter.
TEST(UnicodeTablesTest, FinalSigmaMatchesIcuInEveryContext) {
  std::vector<char32_t> neighbours;
  for (char32_t cp = 0; cp < unicode_tables::kCodePointCount; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    // Neighbours are every cased or case-ignorable code point, which are the ones the final-sigma
    // rule inspects, plus every 251st code point as a sample of the rest.
    if (icu::cased(cp) || icu::case_ignorable(cp) || cp % 251 == 0) neighbours.push_back(cp);
  }
  // Each shape puts the neighbour before a sigma, after it, or between it and a letter, with
  // repeats so that case-ignorable runs are crossed.
  const std::function<std::u32string(char32_t)> shapes[] = {
      [](char32_t c) {
        return std::u32string{U'Σ', c};
      },
      [](char32_t c) {
        return std::u32string{c, U'Σ'};
      },
      [](char32_t c) {
        return std::u32string{U'A', c, U'Σ'};
      },
      [](char32_t c) {
        return std::u32string{U'A', U'Σ', c};
      },
      [](char32_t c) {
        return std::u32string{U'A', U'Σ', c, U'b'};
      },
      [](char32_t c) { return std::u32string{U'A', c, c, U'Σ', c, c}; },
      [](char32_t c) { return std::u32string{c, U'Σ', c, U'Σ', U' ', c}; },
  };
  Mismatches mismatches;
  for (const char32_t c : neighbours) {
    for (const auto& shape : shapes) {
      const std::u32string text = shape(c);
      if (to_lower(utf8(text)) != utf8(icu::lower(text))) mismatches.add(hex(text));
    }
  }
  EXPECT_EQ(mismatches.count(), 0u) << mismatches.first();
}

// Random strings over an alphabet of the characters lower-casing treats specially.
TEST(UnicodeTablesTest, LowerCasingMatchesIcuOnRandomStrings) {
  const char32_t alphabet[] = {
      U'Σ',          U'σ',      U'ς',      U'A',      U'z',      U' ',      U'\'',
      U'.',          U'-',      U'1',      U'\u0130', U'\u0345', U'\u0307', U'\u02B0',
      U'\u00AD',     U'\u2019', U'\u1E9E', U'\u01C5', U'\u2160', U'\u24B6', U'\U00010400',
      U'\U0001D400', U'\uFB00', U'\u0587', U'Ω',      U'\u0390', U'\uFF21', U'\U0001E900',
      U'\u3000',     U'\u00A0', U'\u200D', U'\uFFFD',
  };
  // A fixed seed makes the same 20000 strings on every run, so a failure can be reproduced.
  std::mt19937 random(20250314);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
  // Lengths from 1 to 12 are enough to put several special characters around each sigma.
  std::uniform_int_distribution<std::size_t> length(1, 12);
  Mismatches mismatches;
  for (int i = 0; i < 20000; ++i) {
    std::u32string text;
    for (std::size_t n = length(random); n > 0; --n) text.push_back(alphabet[pick(random)]);
    if (to_lower(utf8(text)) != utf8(icu::lower(text))) mismatches.add(hex(text));
  }
  EXPECT_EQ(mismatches.count(), 0u) << mismatches.first();
}

}  // namespace
}  // namespace kestrix::support
