/*
 * Checks sha256_hex against published test vectors, and checks that hashing a list of pieces, one
 * of them empty, gives the same digest as hashing the pieces joined together.
 */
#include <gtest/gtest.h>

#include "support/sha256.hpp"

namespace kestrix::support {
namespace {

TEST(Sha256Test, PublishedVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex({"ab", "", "c"}), sha256_hex("abc"));
}

}  // namespace
}  // namespace kestrix::support
