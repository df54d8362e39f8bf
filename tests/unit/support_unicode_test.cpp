#include <gtest/gtest.h>

#include "support/clock.hpp"
#include "support/sha256.hpp"
#include "support/style.hpp"
#include "support/unicode.hpp"

namespace kestrix::support {
namespace {

TEST(UnicodeTest, LowerCasingIsFullAndContextual) {
  const struct {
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
  for (auto b : bad) EXPECT_TRUE(is_valid_utf8(to_lower(b)));
}

TEST(UnicodeTest, CharacterClasses) {
  EXPECT_TRUE(is_alphabetic(U'a'));
  EXPECT_TRUE(is_alphabetic(U'ß'));
  EXPECT_TRUE(is_alphabetic(U'字'));
  EXPECT_TRUE(is_alphabetic(U'\u2160'));  // ROMAN NUMERAL ONE is Alphabetic (Nl)
  EXPECT_TRUE(is_alphabetic(U'\u0345'));  // combining ypogegrammeni: Alphabetic, not a letter
  EXPECT_FALSE(is_alphabetic(U'_'));
  EXPECT_FALSE(is_alphabetic(U'-'));
  EXPECT_FALSE(is_alphabetic(U'5'));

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
  for (char32_t not_ws : {U'\u200b', U'\ufeff', U'\u180e', U'a', U'\0'}) {
    EXPECT_FALSE(is_white_space(not_ws)) << static_cast<unsigned>(not_ws);
  }
}

TEST(UnicodeTest, ValidationAndReplacement) {
  EXPECT_TRUE(is_valid_utf8("héllo 🛡️"));
  const struct {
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
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(UnicodeTest, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space("\u00a0 {\"a\":1}\t\u3000"), "{\"a\":1}");
  EXPECT_EQ(trim_white_space(" \u2028 "), "");
  EXPECT_EQ(trim_white_space("x"), "x");
}

TEST(Sha256Test, PublishedVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex({"ab", "", "c"}), sha256_hex("abc"));
}

TEST(ClockTest, Rfc3339FractionDigitsFollowThePrecision) {
  using namespace std::chrono;
  const WallTime base{seconds{1741944413}};  // 2025-03-14T09:26:53Z
  const struct {
    nanoseconds extra;
    const char* text;
  } cases[] = {
      {nanoseconds{0}, "2025-03-14T09:26:53+00:00"},
      {milliseconds{123}, "2025-03-14T09:26:53.123+00:00"},
      {milliseconds{100}, "2025-03-14T09:26:53.100+00:00"},
      {microseconds{123456}, "2025-03-14T09:26:53.123456+00:00"},
      {microseconds{1}, "2025-03-14T09:26:53.000001+00:00"},
      {nanoseconds{123456789}, "2025-03-14T09:26:53.123456789+00:00"},
      {nanoseconds{5}, "2025-03-14T09:26:53.000000005+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(base + duration_cast<system_clock::duration>(c.extra)), c.text);
  }
  EXPECT_EQ(format_rfc3339(WallTime{}), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(format_rfc3339(WallTime{seconds{951782400}}), "2000-02-29T00:00:00+00:00");
}

TEST(ClockTest, EpochAndDate) {
  using namespace std::chrono;
  EXPECT_EQ(epoch_seconds(WallTime{milliseconds{1700000000999}}), 1700000000u);
  EXPECT_EQ(epoch_seconds(WallTime{seconds{-5}}), 0u);
  EXPECT_EQ(format_yyyymmdd(WallTime{seconds{1741944413}}), "20250314");
  EXPECT_EQ(format_yyyymmdd(WallTime{seconds{951868799}}), "20000229");
}

TEST(StyleTest, WrapsOneSequenceBoldFirstWithPaddingInside) {
  const struct {
    Style style;
    std::string_view text;
    std::size_t width;
    bool colored;
    std::string_view out;
  } cases[] = {
      {{Color::kCyan, true}, "x", 0, true, "\x1b[1;36mx\x1b[0m"},
      {{Color::kYellow, false}, "x", 0, true, "\x1b[33mx\x1b[0m"},
      {{Color::kNone, true}, "x", 0, true, "\x1b[1mx\x1b[0m"},
      {{Color::kNone, false}, "x", 3, true, "x  "},
      {{Color::kGreen, false}, "ONLINE", 8, true, "\x1b[32mONLINE  \x1b[0m"},
      {{Color::kGreen, false}, "ONLINE", 8, false, "ONLINE  "},
      {{Color::kGreen, false}, "TOO LONG TEXT", 4, false, "TOO LONG TEXT"},
      {{Color::kNone, false}, "✔é", 4, false, "✔é  "},
      {{Color::kYellow, false}, "a\x1b[0mb", 0, true, "\x1b[33ma\x1b[0m\x1b[33mb\x1b[0m"},
  };
  for (const auto& c : cases) {
    std::string out;
    c.style.append(out, c.text, c.colored, c.width);
    EXPECT_EQ(out, c.out);
  }
}

TEST(StyleTest, ColouringRule) {
  const struct {
    const char* force;
    const char* no_color;
    const char* clicolor;
    bool tty;
    bool on;
  } cases[] = {
      {nullptr, nullptr, nullptr, false, false}, {nullptr, nullptr, nullptr, true, true},
      {"1", nullptr, nullptr, false, true},      {"1", "1", nullptr, false, true},
      {"0", nullptr, nullptr, true, true},       {"0", nullptr, nullptr, false, false},
      {"", nullptr, nullptr, false, true},       {nullptr, "0", nullptr, true, false},
      {nullptr, "", nullptr, true, false},       {nullptr, nullptr, "0", true, false},
      {nullptr, nullptr, "1", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_colouring(c.force, c.no_color, c.clicolor, c.tty), c.on);
  }
}

}  // namespace
}  // namespace kestrix::support
