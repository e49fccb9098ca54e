/*
 * Checks answer_range against a ten-byte and an empty body, covering open, suffix, clamped,
 * unsatisfiable and unusable headers.
 */
#include "testing/http/byte_range.h"

#include <gtest/gtest.h>

namespace ovidra::testing {
namespace {

using Kind = RangeAnswer::Kind;

TEST(AnswerRange, SingleRangesAgainstATenByteBody) {
  struct Case {
    const char* header;
    Kind kind;
    std::uint64_t first;
    std::uint64_t length;
  };
  // Ends past the body are clamped: "bytes=5-99" leaves 5 bytes, and the suffix "-30" the whole
  // ten. Reversed, multiple, foreign or malformed ranges count as no range at all.
  const Case cases[] = {
      {"", Kind::kWhole, 0, 10},
      {"bytes=2-4", Kind::kPartial, 2, 3},
      {"bytes=0-", Kind::kPartial, 0, 10},
      {"bytes=7-", Kind::kPartial, 7, 3},
      {"bytes=5-99", Kind::kPartial, 5, 5},
      {"bytes=-3", Kind::kPartial, 7, 3},
      {"bytes=-30", Kind::kPartial, 0, 10},
      {"bytes=10-", Kind::kUnsatisfiable, 0, 0},
      {"bytes=-0", Kind::kUnsatisfiable, 0, 0},
      {"bytes=4-2", Kind::kWhole, 0, 10},
      {"bytes=0-1,4-5", Kind::kWhole, 0, 10},
      {"items=0-1", Kind::kWhole, 0, 10},
      {"bytes=x-1", Kind::kWhole, 0, 10},
  };
  for (const Case& c : cases) {
    RangeAnswer answer = answer_range(c.header, 10);
    EXPECT_EQ(answer.kind, c.kind) << c.header;
    // Position and length are not checked for these; the zeros in the table carry no expectation.
    if (c.kind == Kind::kUnsatisfiable) continue;
    EXPECT_EQ(answer.first, c.first) << c.header;
    EXPECT_EQ(answer.length, c.length) << c.header;
  }
}

// Even position 0 lies past the end of an empty body.
TEST(AnswerRange, AnyRangeOfAnEmptyBodyIsUnsatisfiable) {
  EXPECT_EQ(answer_range("bytes=0-", 0).kind, Kind::kUnsatisfiable);
  EXPECT_EQ(answer_range("bytes=-5", 0).kind, Kind::kUnsatisfiable);
}

}  // namespace
}  // namespace ovidra::testing
