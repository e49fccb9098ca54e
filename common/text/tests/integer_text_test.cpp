/*
 * Parses each text of a table twice under the same rules, as an unsigned and as a signed 64-bit
 * integer, then tries narrower types and base 16. The two expected columns differ where a minus
 * sign or the range of the type matters.
 */
#include "common/text/integer_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace ovidra::text {
namespace {

TEST(ParseInteger, TakesTheWholeTextAsOneNumberWithinTheType) {
  constexpr IntegerRules kPlain{};
  constexpr IntegerRules kPlus{.plus_sign = true};
  constexpr IntegerRules kSaturated{.plus_sign = true, .saturate = true};
  const struct {
    std::string text;
    IntegerRules rules;
    // An empty optional means that the parser must refuse the text for that type.
    std::optional<std::uint64_t> unsigned_value;
    std::optional<std::int64_t> signed_value;
  } cases[] = {
      {"0", kPlain, 0, 0},
      {"42", kPlain, 42, 42},
      {"007", kPlain, 7, 7},
      {"00000000000000000000002", kPlain, 2, 2},  // leading zeros do not overflow
      {"", kPlain, std::nullopt, std::nullopt},
      {"+4", kPlain, std::nullopt, std::nullopt},
      {"+4", kPlus, 4, 4},
      {"+", kPlus, std::nullopt, std::nullopt},
      {"+-4", kPlus, std::nullopt, std::nullopt},
      {"++4", kPlus, std::nullopt, std::nullopt},
      {"-4", kPlus, std::nullopt, -4},
      {"-", kPlain, std::nullopt, std::nullopt},
      {" 4", kPlain, std::nullopt, std::nullopt},
      {"4 ", kPlain, std::nullopt, std::nullopt},
      {"4x", kPlain, std::nullopt, std::nullopt},
      {"0x10", kPlain, std::nullopt, std::nullopt},
      {"１", kPlain, std::nullopt, std::nullopt},  // a full-width digit is not an ASCII digit
      {"18446744073709551615", kPlain, UINT64_MAX, std::nullopt},
      {"18446744073709551616", kPlain, std::nullopt, std::nullopt},
      {"-9223372036854775808", kPlain, std::nullopt, INT64_MIN},
      {"-9223372036854775809", kPlain, std::nullopt, std::nullopt},
      {"99999999999999999999", kSaturated, UINT64_MAX, INT64_MAX},
      {"-99999999999999999999", kSaturated, std::nullopt, INT64_MIN},
      {"9x", kSaturated, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // std::from_chars takes no minus for an unsigned type and stops at the first byte, so
    // "-99999999999999999999" gives nothing here even when saturating, not 0.
    EXPECT_EQ(parse_integer<std::uint64_t>(c.text, c.rules), c.unsigned_value);
    // The same text is read to its end as signed, is out of range and saturates to INT64_MIN; "9x"
    // stops before the "x" and is refused before saturation is considered.
    EXPECT_EQ(parse_integer<std::int64_t>(c.text, c.rules), c.signed_value);
  }
}

TEST(ParseInteger, NarrowTypesAndOtherBases) {
  EXPECT_EQ(parse_integer<std::uint16_t>("65535"), 65535);
  // One above the largest 16-bit value is refused and does not wrap to 0.
  EXPECT_EQ(parse_integer<std::uint16_t>("65536"), std::nullopt);
  EXPECT_EQ(parse_integer<std::uint32_t>("1F600", {.base = 16}), 0x1F600u);
  EXPECT_EQ(parse_integer<std::uint32_t>("1f600", {.base = 16}), 0x1F600u);
  // Parsing stops at "G" after reading 1, and a number that ends before the text does is refused.
  EXPECT_EQ(parse_integer<std::uint32_t>("1G", {.base = 16}), std::nullopt);
}

}  // namespace
}  // namespace ovidra::text
