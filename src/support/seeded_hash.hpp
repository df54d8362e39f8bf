// Hash maps and sets keyed by client input. Their hash is SipHash-1-3 with a key drawn from the
// operating system's random source once per process, so a client cannot choose keys that all
// collide (hash flooding), and no two processes share bucket layouts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace kestrix::support {

/// SipHash-1-3 of `data` under the process's random key.
std::uint64_t seeded_hash(std::string_view data);

/// Transparent hasher, so maps keyed by std::string accept std::string_view look-ups.
struct SeededStringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return seeded_hash(s); }
};

template <typename V>
using StringMap = std::unordered_map<std::string, V, SeededStringHash, std::equal_to<>>;
using StringSet = std::unordered_set<std::string, SeededStringHash, std::equal_to<>>;

}  // namespace kestrix::support
