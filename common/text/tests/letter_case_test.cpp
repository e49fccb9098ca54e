/*
 * Checks two kinds of case handling: to_lower follows the Unicode mapping, while the ascii_
 * functions treat A-Z alone as letters with case. Non-ASCII letters appear on both sides, which
 * shows where the two differ. The table rows run in a loop under SCOPED_TRACE, so a failure names
 * its row.
 */
#include "common/text/letter_case.h"

#include <gtest/gtest.h>

#include <string>

namespace ovidra::text {
namespace {

TEST(FullLowerCase, UsesTheFullUnicodeMapping) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"ABC xyz", "abc xyz"},
      {"İstanbul", "i\u0307stanbul"},  // one capital becomes two characters
      {"ẞ", "ß"},
      {"ÀÉÎ", "àéî"},
      {"ΟΔΟΣ", "οδος"},  // final sigma in word-final position
      {"Σ", "σ"},
      {"中文片名 ABC", "中文片名 abc"},
      {"ＡＢＣ", "ａｂｃ"},  // full-width letters
      {"a\x80Z", "a\uFFFDz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(to_lower(c.input), c.expected);
  }
}

TEST(AsciiCase, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("MKV Ä ＭＫＶ _Z"), "mkv Ä ＭＫＶ _z");
  EXPECT_TRUE(ascii_iequals("Content-Type", "content-type"));
  EXPECT_FALSE(ascii_iequals("Ä", "ä"));
  EXPECT_FALSE(ascii_iequals("abc", "ab"));
}

TEST(AsciiCaseOrder, SortsLowerCasedBytes) {
  const struct {
    std::string a;
    std::string b;
    // The order is strict: "a" and "A" give false both ways round, which makes them equivalent as
    // sort keys.
    bool less;
  } cases[] = {
      {"a", "B", true},     {"B", "a", false}, {"a", "A", false}, {"A", "a", false},       {"ab", "abc", true},
      {"abc", "ab", false}, {"Z", "_", false},  // z is 122, the underscore 95
      {"_", "Z", true},     {"", "", false},   {"", "a", true},   {"a", "\xC3\x84", true},  // non-ASCII bytes compare unsigned
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " < " + c.b);
    EXPECT_EQ(ascii_iless(c.a, c.b), c.less);
  }
}

}  // namespace
}  // namespace ovidra::text
