/*
 * Compares SHA-256 digests with fixed expected values, through the direct hex function and through
 * the raw digest passed to hex_lower.
 */
#include "common/hash/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace ovidra::hash {
namespace {

TEST(Sha256, MatchesPublishedDigests) {
  // The input with a zero byte needs its explicit length 3; built from the literal alone it would
  // stop after "a".
  const struct {
    std::string input;
    std::string hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(sha256_hex(c.input), c.hex);
    EXPECT_EQ(hex_lower(sha256(c.input)), c.hex);
  }
}

}  // namespace
}  // namespace ovidra::hash
