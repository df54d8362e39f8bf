// Unicode helpers over UTF-8 text. Every function takes an ASCII fast path first and reads the
// generated Unicode tables (support/unicode_tables.hpp) only for text that holds non-ASCII bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrix::support {

/// Full Unicode lower-casing (root locale): one character may become several, a capital sigma at
/// the end of a word becomes the final sigma, U+0130 becomes "i" followed by U+0307. Ill-formed
/// UTF-8 is lowered as if each ill-formed sequence were U+FFFD.
std::string to_lower(std::string_view text);
/// Same as to_lower, writing into `out` (cleared first) so callers can reuse its capacity.
void to_lower_into(std::string_view text, std::string& out);

/// Writes the ASCII lower-case form of `text` (text.size() bytes) at `out` and returns whether
/// every byte was ASCII; when it returns false the bytes written are not the full lower-casing.
bool lower_ascii_into(std::string_view text, char* out);

/// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text);
/// Length of the longest prefix of `text` that is well-formed UTF-8: the index of the first byte
/// that does not start a well-formed sequence, or text.size() when there is none.
std::size_t utf8_valid_prefix_length(std::string_view text);
/// Decodes bytes as UTF-8, replacing every ill-formed sequence with U+FFFD (maximal subparts, the
/// same substitution practice as most decoders).
std::string utf8_replace_invalid(std::string_view bytes);

/// Length of the well-formed UTF-8 sequence starting at `text[i]`, or 0 when the bytes there are
/// ill-formed (overlong, surrogate, above U+10FFFF, truncated).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

/// The first `count` characters of valid UTF-8 text (all of it when shorter).
std::string_view first_chars(std::string_view text, std::size_t count);

/// The longest prefix of valid UTF-8 text that has at most `max_bytes` bytes and ends at a
/// character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

/// Decodes one code point at `pos` of valid UTF-8 and advances `pos` past it.
char32_t decode_utf8(std::string_view text, std::size_t& pos);
/// Appends the UTF-8 form of `cp`.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

/// The Alphabetic property (not merely general category L).
bool is_alphabetic(char32_t cp);
/// General categories Nd, Nl and No.
bool is_numeric(char32_t cp);
/// The White_Space property.
bool is_white_space(char32_t cp);
/// Whether a character is shown as itself in a quoted description of a text. False for general
/// categories Cc, Cf, Cs, Co, Cn (unassigned), Zl, Zp, Zs other than U+0020, and for characters
/// with the Grapheme_Extend property (combining marks): those are written as escapes.
bool is_printable(char32_t cp);

/// The Cased and Case_Ignorable properties, which decide where a capital sigma takes its final
/// form.
bool is_cased(char32_t cp);
bool is_case_ignorable(char32_t cp);

/// Removes White_Space characters from both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view text);

}  // namespace kestrix::support
