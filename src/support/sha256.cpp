#include "support/sha256.hpp"

#include <openssl/sha.h>

namespace kestrix::support {

// OpenSSL's SHA-256 compression functions (with their SHA-NI/AVX2 code paths) called directly.
// The EVP front door would first initialise OpenSSL's provider and configuration machinery, which
// costs more than everything else a one-shot command does; the digest computed is the same.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
Sha256Digest sha256(std::initializer_list<std::string_view> parts) {
  static_assert(SHA256_DIGEST_LENGTH == std::tuple_size_v<Sha256Digest>);
  Sha256Digest digest;
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  for (std::string_view part : parts) SHA256_Update(&ctx, part.data(), part.size());
  SHA256_Final(digest.data(), &ctx);
  return digest;
}
#pragma GCC diagnostic pop

std::string to_hex(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(digest.size() * 2, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return out;
}

std::string sha256_hex(std::initializer_list<std::string_view> parts) {
  return to_hex(sha256(parts));
}

std::string sha256_hex(std::string_view data) { return sha256_hex({data}); }

}  // namespace kestrix::support
