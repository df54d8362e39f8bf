// Writes the Unicode lookup tables (layout in support/unicode_tables.hpp) as a C++ source file,
// taking every property and lower-case mapping from ICU:
//
//   unicode_gen <output.cpp>
//
// Runs at build time only; the executable then needs no Unicode library.
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/unicode.hpp"
#include "support/unicode_gen/icu_reference.hpp"
#include "support/unicode_tables.hpp"

namespace {

namespace ref = kestrix::support::icu_reference;
namespace tables = kestrix::support::unicode_tables;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "unicode_gen: %s\n", what);
  std::exit(1);
}

std::string utf8(const std::u32string& text) {
  std::string out;
  for (const char32_t cp : text) kestrix::support::append_utf8(out, cp);
  return out;
}

// Mappings are numbered in order of first use; index 0 is the identity.
class MappingTable {
 public:
  MappingTable() { rows_.push_back({0, ""}); }

  std::uint16_t index_of(char32_t cp, const std::u32string& lower) {
    Row row{0, ""};
    if (lower.size() == 1) {
      row.delta = static_cast<std::int32_t>(lower[0]) - static_cast<std::int32_t>(cp);
    } else {
      row.expansion = utf8(lower);
    }
    if (row.delta == 0 && row.expansion.empty()) return 0;
    const auto [it, inserted] = index_.try_emplace({row.delta, row.expansion}, rows_.size());
    if (inserted) rows_.push_back(row);
    if (it->second >= tables::kMaxMappings) fail("too many distinct lower-case mappings");
    return static_cast<std::uint16_t>(it->second);
  }

  void write(std::FILE* out) const {
    std::fprintf(out, "const LowerMapping kLowerMappings[%zu] = {\n", rows_.size());
    for (const Row& row : rows_) {
      std::fprintf(out, "    {%d, \"", row.delta);
      for (const unsigned char c : row.expansion) std::fprintf(out, "\\x%02x", c);
      std::fprintf(out, "\"},\n");
    }
    std::fprintf(out, "};\n\n");
  }

  std::size_t size() const { return rows_.size(); }

 private:
  struct Row {
    std::int32_t delta;
    std::string expansion;
  };
  std::vector<Row> rows_;
  std::map<std::pair<std::int32_t, std::string>, std::size_t> index_;
};

std::uint16_t entry_of(char32_t cp, MappingTable& mappings) {
  std::uint16_t e = 0;
  if (ref::alphabetic(cp)) e |= tables::kAlphabetic;
  if (ref::numeric(cp)) e |= tables::kNumeric;
  if (ref::white_space(cp)) e |= tables::kWhiteSpace;
  if (ref::printable(cp)) e |= tables::kPrintable;
  if (ref::cased(cp)) e |= tables::kCased;
  if (ref::case_ignorable(cp)) e |= tables::kCaseIgnorable;
  // Surrogate code points never occur in UTF-8 text and have no mapping.
  if (cp < 0xD800 || cp > 0xDFFF) {
    const std::u32string lower = ref::lower(std::u32string(1, cp));
    if (lower.empty()) fail("u_strToLower failed");
    e |= static_cast<std::uint16_t>(mappings.index_of(cp, lower) << tables::kMappingShift);
  }
  return e;
}

void write_array(std::FILE* out, const char* declaration, const std::vector<std::uint16_t>& v) {
  std::fprintf(out, "%s[%zu] = {", declaration, v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::fprintf(out, "%s%u,", i % 16 == 0 ? "\n    " : " ", v[i]);
  }
  std::fprintf(out, "\n};\n\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: unicode_gen <output.cpp>");

  MappingTable mappings;
  std::vector<std::uint16_t> block_index;
  std::vector<std::uint16_t> blocks;
  std::map<std::vector<std::uint16_t>, std::uint16_t> block_numbers;
  for (std::uint32_t start = 0; start < tables::kCodePointCount; start += tables::kBlockSize) {
    std::vector<std::uint16_t> block(tables::kBlockSize);
    for (std::uint32_t k = 0; k < tables::kBlockSize; ++k) {
      block[k] = entry_of(static_cast<char32_t>(start + k), mappings);
    }
    const auto [it, inserted] =
        block_numbers.try_emplace(block, static_cast<std::uint16_t>(block_numbers.size()));
    if (inserted) blocks.insert(blocks.end(), block.begin(), block.end());
    block_index.push_back(it->second);
  }

  const std::string path = argv[1];
  const std::string temporary = path + ".tmp";
  std::FILE* out = std::fopen(temporary.c_str(), "w");
  if (out == nullptr) fail("cannot write the output file");
  std::fprintf(out,
               "// Generated at build time by unicode_gen from ICU %s (Unicode %s); do not edit.\n"
               "// %zu blocks of %u entries, %zu lower-case mappings.\n"
               "#include \"support/unicode_tables.hpp\"\n\n"
               "namespace kestrix::support::unicode_tables {\n\n"
               "const char kUnicodeVersion[] = \"%s\";\n\n",
               U_ICU_VERSION, U_UNICODE_VERSION, block_numbers.size(), tables::kBlockSize,
               mappings.size(), U_UNICODE_VERSION);
  write_array(out, "const std::uint16_t kBlockIndex", block_index);
  write_array(out, "const std::uint16_t kBlocks", blocks);
  mappings.write(out);
  std::fprintf(out, "}  // namespace kestrix::support::unicode_tables\n");
  if (std::fclose(out) != 0) fail("cannot write the output file");
  if (std::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot rename the output file");
  return 0;
}
