/*
 * Checks is_letter_or_number against characters of several scripts, then against punctuation,
 * spaces and symbols.
 */
#include "common/text/char_class.h"

#include <gtest/gtest.h>

namespace ovidra::text {
namespace {

TEST(LetterOrNumber, KeepsLettersAndNumeralsOfAnyScript) {
  // The decimal digits, '①' and '²' are not Alphabetic, so they pass only by their numeric
  // category.
  for (char32_t c : {U'a', U'Z', U'é', U'中', U'あ', U'ア', U'한', U'7', U'٣', U'Ⅻ', U'①', U'²'}) {
    EXPECT_TRUE(is_letter_or_number(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U' ', U'-', U'_', U'(', U'·', U'。', U'！', U'\u3000', U'😀', U'\uFFFD'}) {
    EXPECT_FALSE(is_letter_or_number(c)) << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace ovidra::text
