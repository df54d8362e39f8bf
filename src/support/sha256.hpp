// SHA-256 (FIPS 180-4) as 64 lower-case hexadecimal digits.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kestrix::support {

/// Digest of `data`.
std::string sha256_hex(std::string_view data);
/// Digest of the concatenation of `parts`, with nothing between them.
std::string sha256_hex(std::initializer_list<std::string_view> parts);

}  // namespace kestrix::support
