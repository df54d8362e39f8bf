// The Unicode properties the system uses, defined once on top of ICU. The table generator writes
// them out for every code point, and the unit tests compare the generated tables with them. Only
// build-time programs and tests include this header: the executable links no ICU.
#pragma once

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <string>
#include <vector>

namespace kestrix::support::icu_reference {

inline bool alphabetic(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) != 0;
}

inline bool numeric(char32_t cp) {
  const auto type = u_charType(static_cast<UChar32>(cp));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

inline bool white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }

// Shown as itself in a quoted description: not a control, format, surrogate, private-use or
// unassigned code point, not a separator other than U+0020, and not a combining mark
// (Grapheme_Extend).
inline bool printable(char32_t cp) {
  if (cp == U' ') return true;
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND)) return false;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

inline bool cased(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_CASED) != 0;
}

inline bool case_ignorable(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_CASE_IGNORABLE) != 0;
}

/// u_strToLower in the root locale over UTF-16 text.
inline std::u16string lower_utf16(const std::u16string& text) {
  std::u16string out(text.size() * 3 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(out.data(), static_cast<int32_t>(out.size()), text.data(),
                                 static_cast<int32_t>(text.size()), "", &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(n));
  return out;
}

inline std::u16string to_utf16(const std::u32string& text) {
  std::u16string out;
  for (const char32_t cp : text) {
    if (cp > 0xFFFF) {
      out.push_back(static_cast<char16_t>(U16_LEAD(cp)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(cp)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

inline std::u32string to_utf32(const std::u16string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    UChar32 cp;
    U16_NEXT(text.data(), i, text.size(), cp);
    out.push_back(static_cast<char32_t>(cp));
  }
  return out;
}

/// Full lower-casing (root locale) of a text given as code points, through u_strToLower.
inline std::u32string lower(const std::u32string& text) {
  return to_utf32(lower_utf16(to_utf16(text)));
}

}  // namespace kestrix::support::icu_reference
