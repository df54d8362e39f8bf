// SHA-256 (FIPS 180-4), as 32 bytes or as 64 lower-case hexadecimal digits.
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kestrix::support {

using Sha256Digest = std::array<unsigned char, 32>;

/// Digest of the concatenation of `parts`, with nothing between them.
Sha256Digest sha256(std::initializer_list<std::string_view> parts);

/// Lower-case hexadecimal form of a digest.
std::string to_hex(const Sha256Digest& digest);

/// Digest of `data` in hexadecimal.
std::string sha256_hex(std::string_view data);
/// Digest of the concatenation of `parts` in hexadecimal.
std::string sha256_hex(std::initializer_list<std::string_view> parts);

}  // namespace kestrix::support
