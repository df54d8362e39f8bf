// Layout of the Unicode lookup tables. The tables themselves are generated at build time by
// support/unicode_gen (linked against ICU) into <build>/src/support/unicode_tables.cpp; the
// executable reads them and links no Unicode library.
//
// Every code point 0..U+10FFFF has a 16-bit entry: six property bits and, above them, the index of
// its full lower-case mapping (0: the code point maps to itself). Entries are found through a
// two-stage table: kBlockIndex[cp >> kBlockShift] names a block of 1 << kBlockShift entries in
// kBlocks, and identical blocks are stored once.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrix::support::unicode_tables {

inline constexpr std::uint32_t kCodePointCount = 0x110000;
inline constexpr unsigned kBlockShift = 7;
inline constexpr std::uint32_t kBlockSize = 1u << kBlockShift;
inline constexpr std::uint32_t kBlockCount = kCodePointCount >> kBlockShift;

// Property bits of an entry.
inline constexpr std::uint16_t kAlphabetic = 1u << 0;     // Alphabetic
inline constexpr std::uint16_t kNumeric = 1u << 1;        // general category Nd, Nl or No
inline constexpr std::uint16_t kWhiteSpace = 1u << 2;     // White_Space
inline constexpr std::uint16_t kPrintable = 1u << 3;      // shown as itself in descriptions
inline constexpr std::uint16_t kCased = 1u << 4;          // Cased
inline constexpr std::uint16_t kCaseIgnorable = 1u << 5;  // Case_Ignorable
inline constexpr unsigned kMappingShift = 6;              // bits 6..15: lower-case mapping index
inline constexpr std::uint32_t kMaxMappings = 1u << (16 - kMappingShift);

/// A full lower-case mapping: most are an offset added to the code point; mappings to several
/// code points (U+0130 -> "i" U+0307) are spelled out as UTF-8 in `expansion`.
struct LowerMapping {
  std::int32_t delta;
  std::string_view expansion;  // empty unless the mapping has more than one code point
};

extern const char kUnicodeVersion[];  // the Unicode version of the data, e.g. "15.0"
extern const std::uint16_t kBlockIndex[kBlockCount];
extern const std::uint16_t kBlocks[];
extern const LowerMapping kLowerMappings[];  // index 0 is the identity

/// The entry of `cp` (0 for values above U+10FFFF).
inline std::uint16_t entry(char32_t cp) {
  if (cp >= kCodePointCount) return 0;
  return kBlocks[(static_cast<std::uint32_t>(kBlockIndex[cp >> kBlockShift]) << kBlockShift) |
                 (cp & (kBlockSize - 1))];
}

}  // namespace kestrix::support::unicode_tables
