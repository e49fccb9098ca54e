/*
 * Checks the length of random byte strings, that two draws differ, and that a count of zero
 * succeeds with an empty string.
 */
#include "common/hash/secure_random.h"

#include <gtest/gtest.h>

namespace ovidra::hash {
namespace {

TEST(SecureRandom, GivesTheRequestedCountOfFreshBytes) {
  const auto first = secure_random_bytes(48);
  const auto second = secure_random_bytes(48);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 48u);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(secure_random_bytes(0), std::string());
}

}  // namespace
}  // namespace ovidra::hash
