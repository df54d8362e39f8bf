/*
 * Hashes byte strings with SipHash-1-3 under one key per process. process_key draws that key from
 * getrandom on first use, or from the clock and a stack address when that fails. seeded_hash then
 * feeds the text through SipState in 8-byte words and a final length word, and finishes with three
 * rounds.
 */
#include "support/seeded_hash.hpp"

#include <sys/random.h>

#include <chrono>
#include <cstring>

namespace kestrix::support {
namespace {

struct SipKey {
  std::uint64_t k0, k1;
};

SipKey random_key() {
  SipKey key{};
  // A short read counts as failure too, so the key is never half random.
  if (getrandom(&key, sizeof key, 0) != static_cast<ssize_t>(sizeof key)) {
    // No random source: fall back to the clock and an address, which still differ per process.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    key.k0 = static_cast<std::uint64_t>(now) ^ 0x736f6d6570736575ULL;
    key.k1 = reinterpret_cast<std::uintptr_t>(&key) ^ 0x646f72616e646f6dULL;
  }
  return key;
}

const SipKey& process_key() {
  // A function-local static is built once, on first call, even with several threads; every later
  // hash reuses that key.
  static const SipKey key = random_key();
  return key;
}

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();  // one compression round (SipHash-1-3)
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t seeded_hash(std::string_view data) {
  const SipKey& key = process_key();
  SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
             key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
  const char* p = data.data();
  std::size_t left = data.size();
  for (; left >= 8; left -= 8, p += 8) {
    std::uint64_t m;
    std::memcpy(&m, p, 8);
    s.absorb(m);
  }
  // Only the low 8 bits of the length survive the shift. For an 11-byte text, bytes 0 to 7 were
  // absorbed above, and this word holds 11 in its top byte and bytes 8 to 10 in its low three
  // bytes.
  std::uint64_t last = static_cast<std::uint64_t>(data.size()) << 56;
  for (std::size_t i = 0; i < left; ++i) {
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  }
  s.absorb(last);
  // Flipping v2 starts finalisation; three rounds follow, as SipHash-1-3 requires.
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace kestrix::support
