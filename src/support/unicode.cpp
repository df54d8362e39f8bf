#include "support/unicode.hpp"

#include "support/unicode_tables.hpp"

namespace kestrix::support {
namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes there are ill-formed;
// `bad` then receives the length of the maximal subpart to replace with one U+FFFD.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::size_t utf8_valid_prefix_length(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad;
    const std::size_t n = sequence_length(text, i, bad);
    if (n == 0) break;
    i += n;
  }
  return i;
}

bool is_valid_utf8(std::string_view text) { return utf8_valid_prefix_length(text) == text.size(); }

std::string utf8_replace_invalid(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad;
    const std::size_t n = sequence_length(bytes, i, bad);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      i += bad;
    } else {
      out.append(bytes.data() + i, n);
      i += n;
    }
  }
  return out;
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  std::size_t bad;
  return sequence_length(text, i, bad);
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count && pos < text.size(); ++i) decode_utf8(text, pos);
  return text.substr(0, pos);
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the first byte of the character that does not fit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
  char32_t cp = b0 & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra && pos + k < text.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  }
  pos += extra + 1;
  return cp;
}

bool lower_ascii_into(std::string_view text, char* out) {
  // Branch-free, so the compiler vectorises it; the OR of all bytes tells whether any was not
  // ASCII, in which case the caller must lower the text again with full Unicode rules.
  unsigned char seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    seen |= c;
    out[i] = static_cast<char>(c + ((static_cast<unsigned char>(c - 'A') < 26) << 5));
  }
  return seen < 0x80;
}

namespace {

using unicode_tables::entry;

// The Final_Sigma condition of full lower-casing looks past case-ignorable characters (apostrophes,
// combining marks, ...) for a cased letter. A character that is both cased and case-ignorable
// (U+0345, modifier letters) counts as case-ignorable, the same reading as ICU's u_strToLower.

// Whether a cased letter precedes byte offset `pos` of valid UTF-8 text, with only case-ignorable
// characters between.
bool cased_letter_before(std::string_view text, std::size_t pos) {
  while (pos > 0) {
    std::size_t start = pos - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    const std::uint16_t e = entry(decode_utf8(text, next));
    if ((e & unicode_tables::kCaseIgnorable) == 0) return (e & unicode_tables::kCased) != 0;
    pos = start;
  }
  return false;
}

// Whether a cased letter follows byte offset `pos`, with only case-ignorable characters between.
bool cased_letter_after(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const std::uint16_t e = entry(decode_utf8(text, pos));
    if ((e & unicode_tables::kCaseIgnorable) == 0) return (e & unicode_tables::kCased) != 0;
  }
  return false;
}

void lower_valid_utf8(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size() + text.size() / 8);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte + ((static_cast<unsigned char>(byte - 'A') < 26) << 5)));
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t cp = decode_utf8(text, pos);
    if (cp == U'\u03A3') {
      // Capital sigma: final form at the end of a word, the ordinary small sigma elsewhere.
      const bool final_form = cased_letter_before(text, start) && !cased_letter_after(text, pos);
      append_utf8(out, final_form ? U'\u03C2' : U'\u03C3');
      continue;
    }
    const std::uint16_t mapping = entry(cp) >> unicode_tables::kMappingShift;
    if (mapping == 0) {
      out.append(text.data() + start, pos - start);
      continue;
    }
    const unicode_tables::LowerMapping& m = unicode_tables::kLowerMappings[mapping];
    if (m.expansion.empty()) {
      append_utf8(out, static_cast<char32_t>(static_cast<std::int32_t>(cp) + m.delta));
    } else {
      out.append(m.expansion);
    }
  }
}

}  // namespace

void to_lower_into(std::string_view text, std::string& out) {
  out.resize(text.size());
  if (lower_ascii_into(text, out.data())) return;
  // Ill-formed input is lowered as its U+FFFD substitution rather than rejected.
  if (is_valid_utf8(text)) {
    lower_valid_utf8(text, out);
  } else {
    lower_valid_utf8(utf8_replace_invalid(text), out);
  }
}

std::string to_lower(std::string_view text) {
  std::string out;
  to_lower_into(text, out);
  return out;
}

bool is_alphabetic(char32_t cp) {
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return (entry(cp) & unicode_tables::kAlphabetic) != 0;
}

bool is_numeric(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return (entry(cp) & unicode_tables::kNumeric) != 0;
}

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return (entry(cp) & unicode_tables::kWhiteSpace) != 0;
}

bool is_printable(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  return (entry(cp) & unicode_tables::kPrintable) != 0;
}

bool is_cased(char32_t cp) { return (entry(cp) & unicode_tables::kCased) != 0; }

bool is_case_ignorable(char32_t cp) { return (entry(cp) & unicode_tables::kCaseIgnorable) != 0; }

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode_utf8(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    if (!is_white_space(decode_utf8(text, pos))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace kestrix::support
