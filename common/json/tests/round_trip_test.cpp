/*
 * Parses JSON text with the strict reader, writes the result back and compares it with literal
 * text. Two tests use the compact layout through rewrite_compact, and the last one sends an
 * indented text through write_pretty.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/json/strict_reader.h"
#include "common/json/writer.h"

namespace ovidra::json {
namespace {

std::string rewrite_compact(const std::string& text) {
  const auto value = parse_strict(text);
  // Written JSON text cannot be the bare word refused, so a table row can expect a refusal in the
  // same column as a text.
  return value ? write_compact(*value) : "refused";
}

TEST(RoundTrip, CompactTextComesBackByteForByte) {
  for (const std::string text : {
           R"([1,1.0,-1,-1.0,100.0,0.5,1e16,18446744073709551615,-9223372036854775808])",
           R"({"z":{"b":[],"a":{}},"y":null,"x":"流浪地球\n\"2\"","w":[true,false]})",
           R"("\u0000\u001f\\\"")",
       }) {
    EXPECT_EQ(rewrite_compact(text), text);
  }
}

TEST(RoundTrip, NumbersKeepTheirKindThroughReadAndWrite) {
  // "-0" loses its sign because it is read as an integer, while "-0.0" stays a float and keeps it.
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"1", "1"},
      {"1.0", "1.0"},
      {"1e2", "100.0"},
      {"1E+2", "100.0"},
      {"2.50", "2.5"},
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"1e400000000000000000000", "refused"},
      {"12345678901234567890", "12345678901234567890"},
      {"123456789012345678901", "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rewrite_compact(c.text), c.written);
  }
}

TEST(RoundTrip, PrettyFileReadsAndWritesBackUnchanged) {
  const std::string file = R"([
  {
    "cid": "12",
    "label": "音乐",
    "size": 18446744073709551615,
    "ratio": 1.0,
    "root": null,
    "parts": [
      [],
      {}
    ]
  }
])";
  const auto value = parse_strict(file);
  ASSERT_TRUE(value);
  EXPECT_EQ(write_pretty(*value), file);
}

}  // namespace
}  // namespace ovidra::json
