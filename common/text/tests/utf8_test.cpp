/*
 * Pins down how UTF-8 text is decoded, repaired, counted, cut and encoded, above all when the
 * bytes are broken. One table drives lossy_utf8, scalar_count and is_valid_utf8 together, because
 * the three must agree on where each invalid unit ends. The later tests use the same units for
 * cutting and go the other way with append_utf8.
 */
#include "common/text/utf8.h"

#include <gtest/gtest.h>

namespace ovidra::text {
namespace {

struct LossyCase {
  std::string input;
  std::string expected;
  // Counts units, so an invalid subpart adds one however many bytes it has: E4 B8 is two bytes but
  // one unit.
  std::size_t scalars;
};

// Each maximal invalid subpart becomes exactly one U+FFFD.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  const std::string fffd = "\xEF\xBF\xBD";
  const LossyCase cases[] = {
      {"", "", 0},
      {"plain", "plain", 5},
      {"中文字幕", "中文字幕", 4},
      {"😀", "😀", 1},
      {"a\x80z", "a" + fffd + "z", 3},  // lone continuation byte
      {"\xC0\xAF", fffd + fffd, 2},     // overlong lead is never valid
      {"\xE4\xB8", fffd, 1},            // truncated three-byte sequence: one subpart
      {"\xE4\xB8x", fffd + "x", 2},
      {"\xED\xA0\x80", fffd + fffd + fffd, 3},             // surrogate: ED A0 is not a valid prefix
      {"\xF0\x9F\x98", fffd, 1},                           // truncated four-byte sequence
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, 4},  // above U+10FFFF
      {"\xFF\xFE", fffd + fffd, 2},
      {"\xE0\x80\x80", fffd + fffd + fffd, 3},  // overlong three-byte form
  };
  for (const auto& c : cases) {
    // The trace shows expected because it is valid UTF-8 in each row, which input is not.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(lossy_utf8(c.input), c.expected);
    EXPECT_EQ(scalar_count(c.input), c.scalars);
    // Repair leaves valid text alone and changes invalid text, so comparing the two columns gives
    // the expected validity.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
  }
}

TEST(Utf8Decode, GivesScalarValuesAndLengths) {
  const std::string text = "a中😀\x80";
  EXPECT_EQ(to_scalars(text), (std::u32string{U'a', U'中', U'😀', kReplacementCharacter}));
  // Byte 1 is where the three-byte character starts, just after the one-byte "a".
  const DecodedScalar han = decode_scalar(text, 1);
  EXPECT_TRUE(han.valid);
  EXPECT_EQ(han.value, U'中');
  EXPECT_EQ(han.length, 3u);
}

TEST(Utf8Truncate, CutsOnlyOnCharacterBoundaries) {
  const struct {
    std::string text;
    std::size_t max_bytes;
    std::string expected;
  } cases[] = {
      {"abc", 0, ""},   {"abc", 2, "ab"},   {"abc", 10, "abc"}, {"a中b", 1, "a"}, {"a中b", 2, "a"},
      {"a中b", 3, "a"}, {"a中b", 4, "a中"}, {"😀x", 3, ""},      {"😀x", 4, "😀"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.max_bytes));
    EXPECT_EQ(truncate_to_bytes(c.text, c.max_bytes), c.expected);
  }
}

TEST(Utf8Take, TakesTheFirstScalars) {
  EXPECT_EQ(take_scalars("电影名称", 2), "电影");
  EXPECT_EQ(take_scalars("ab", 5), "ab");
  EXPECT_EQ(take_scalars("ab", 0), "");
  // The cut returns the original bytes: two stray bytes count as two units but are not replaced by
  // U+FFFD.
  EXPECT_EQ(take_scalars("\x80\x80z", 2), "\x80\x80");
}

TEST(Utf8Append, EncodesEveryRangeAndRefusesSurrogates) {
  std::string out;
  // One scalar for each encoded length, from one byte to four.
  for (char32_t c : {U'\x24', U'\xA2', U'\x20AC', U'\U00010348'}) append_utf8(out, c);
  EXPECT_EQ(out, "$¢€𐍈");
  std::string bad;
  append_utf8(bad, 0xD800);
  append_utf8(bad, 0x110000);
  EXPECT_EQ(bad, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace ovidra::text
