#include "support/sha256.hpp"

#include <openssl/sha.h>

namespace kestrix::support {
namespace {

std::string to_hex(const unsigned char* digest, unsigned int len) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (unsigned int i = 0; i < len; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace

// OpenSSL's SHA-256 compression functions (with their SHA-NI/AVX2 code paths) called directly.
// The EVP front door would first initialise OpenSSL's provider and configuration machinery, which
// costs more than everything else a one-shot command does; the digest computed is the same.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::string sha256_hex(std::initializer_list<std::string_view> parts) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  for (std::string_view part : parts) SHA256_Update(&ctx, part.data(), part.size());
  SHA256_Final(digest, &ctx);
  return to_hex(digest, SHA256_DIGEST_LENGTH);
}
#pragma GCC diagnostic pop

std::string sha256_hex(std::string_view data) { return sha256_hex({data}); }

}  // namespace kestrix::support
