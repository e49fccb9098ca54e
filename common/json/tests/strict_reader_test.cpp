/*
 * Holds parse_strict to exact results: which texts it accepts, what Value it builds, and where and
 * with which message it refuses. Refusals mostly go through expect_refused, which compares the
 * offset and message of the ParseError the reader fills in. Tests of accepted text read the Value
 * back for key order, number type and exact integers. The locale test changes process-wide state
 * and puts the numeric locale back before it checks the parsed value.
 */
#include "common/json/strict_reader.h"
#include "testing/paths/build_paths.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace ovidra::json {
namespace {

struct Refusal {
  std::string text;
  // A byte position counted from zero: in {"a":1,"a":2} the opening quote of the second key is
  // byte 7.
  std::size_t offset;
  std::string message;
};

void expect_refused(const Refusal& c) {
  SCOPED_TRACE(c.text);
  ParseError error;
  EXPECT_FALSE(parse_strict(c.text, &error).has_value());
  EXPECT_EQ(error.offset, c.offset);
  EXPECT_EQ(error.message, c.message);
}

// Each numbered member ends in a comma, so a last member has to follow: `extra` if given,
// otherwise "end":0. A count of 2 gives {"k0":0,"k1":1,"end":0}.
std::string object_with_keys(int count, const std::string& extra = "") {
  std::string text = "{";
  for (int i = 0; i < count; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += extra.empty() ? "\"end\":0" : extra;
  return text + "}";
}

TEST(StrictReader, RefusesADuplicateKeyAtAnyDepthAndNamesWhereItStarts) {
  // The 41st member repeats k17; rfind in the last row finds that repeat and not the first k17.
  const std::string many = object_with_keys(40, "\"k17\":1");
  const Refusal cases[] = {
      {R"({"a":1,"a":2})", 7, "重复的键 \"a\""},
      {R"({"a":{"b":1, "b":2}})", 13, "重复的键 \"b\""},
      {R"([{"x":1},{"y":{"z":[{"k":1,"k":1}]}}])", 27, "重复的键 \"k\""},
      // An escape that decodes to a key already present is the same key.
      {R"({"a":1,"\u0061":2})", 7, "重复的键 \"a\""},
      {R"({"q\"":1,"q\"":2})", 9, "重复的键 \"q\"\""},
      // Past the size where the scan gives way to the hash index.
      {many, many.rfind("\"k17\""), "重复的键 \"k17\""},
  };
  for (const auto& c : cases) expect_refused(c);
}

TEST(StrictReader, NamesALongDuplicateKeyShortened) {
  // The character after the 63 k's takes three bytes, so cutting the key after 64 or 65 bytes
  // would split it. The expected message stops in front of it.
  const std::string key = std::string(63, 'k') + "键" + std::string(100, 'x');
  ParseError error;
  EXPECT_FALSE(parse_strict("{\"" + key + "\":1,\"" + key + "\":2}", &error));
  EXPECT_EQ(error.message, "重复的键 \"" + std::string(63, 'k') + "…\"");
}

TEST(StrictReader, AcceptsTheSameKeyInDifferentObjects) {
  for (const std::string& text : {
           std::string(R"([{"a":1},{"a":2}])"),
           std::string(R"({"a":{"a":{"a":1}}})"),
           // A large object followed by a small one at the same depth: no key carries over.
           "[" + object_with_keys(40) + "," + object_with_keys(3) + "]",
       }) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_strict(text).has_value());
  }
}

TEST(StrictReader, KeepsKeysInDocumentOrder) {
  const auto value = parse_strict(R"({"b":1,"a":2,"c":{"z":1,"y":2}})");
  ASSERT_TRUE(value);
  // Outer keys b, a, c and then inner keys z, y make "baczy"; sorted objects would give "abcyz".
  std::string order;
  for (const auto& [key, member] : value->items()) order += key;
  for (const auto& [key, member] : (*value)["c"].items()) order += key;
  EXPECT_EQ(order, "baczy");
}

TEST(StrictReader, KeepsBothEndsOfThe64BitIntegersExactly) {
  const auto max_unsigned = parse_strict("18446744073709551615");
  ASSERT_TRUE(max_unsigned);
  EXPECT_TRUE(max_unsigned->is_number_unsigned());
  EXPECT_EQ(max_unsigned->get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());

  const auto min_signed = parse_strict("[-9223372036854775808]");
  ASSERT_TRUE(min_signed);
  EXPECT_TRUE((*min_signed)[0].is_number_integer());
  // is_number_integer is true for unsigned numbers as well, so this check is what proves the
  // signed type.
  EXPECT_FALSE((*min_signed)[0].is_number_unsigned());
  EXPECT_EQ((*min_signed)[0].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
}

TEST(StrictReader, RefusesIntegersBeyond64BitsRatherThanRoundingThem) {
  // An integer out of range is reported at its first byte, minus sign included, while 1e400 is
  // reported at its last byte, 4.
  const Refusal cases[] = {
      {"18446744073709551616", 0, "整数超出 64 位范围"},
      {"[1, 18446744073709551616]", 4, "整数超出 64 位范围"},
      {"{\"n\":-9223372036854775809}", 5, "整数超出 64 位范围"},
      {"[100000000000000000000000000000 ]", 1, "整数超出 64 位范围"},
      {"1e400", 4, "数字超出范围"},
  };
  for (const auto& c : cases) expect_refused(c);
}

// A graphical program runs under the user's locale, where the decimal separator may be a comma.
TEST(StrictReader, ReadsFloatsUnderACommaDecimalLocale) {
  // glibc looks under LOCPATH when setlocale loads a locale, so the variable has to be set first.
  setenv("LOCPATH", ovidra::testing::build_path(OVIDRA_TEST_LOCALE_DIR).c_str(), 1);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "the build's de_DE.UTF-8 locale did not load";
  const auto value = parse_strict("[1.5,2e3,-0.25]");
  // Comes before the ASSERT below, which leaves the test on failure and would otherwise keep the
  // comma in force for later tests.
  std::setlocale(LC_NUMERIC, "C");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, Value::array({1.5, 2000.0, -0.25}));
}

TEST(StrictReader, TellsIntegersFromFloats) {
  // A point or an exponent makes a float, even for a whole number such as 1e2, and a minus sign
  // makes a signed integer, even for -0. 1e-400 is too small for a double yet is accepted, unlike
  // 1e400.
  const struct {
    std::string text;
    Value::value_t type;
  } cases[] = {
      {"1", Value::value_t::number_unsigned}, {"-1", Value::value_t::number_integer},
      {"-0", Value::value_t::number_integer}, {"1.0", Value::value_t::number_float},
      {"1e2", Value::value_t::number_float},  {"1E-2", Value::value_t::number_float},
      {"-0.0", Value::value_t::number_float}, {"1e-400", Value::value_t::number_float},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = parse_strict(c.text);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type(), c.type);
  }
  EXPECT_EQ(parse_strict("1e2")->get<double>(), 100.0);
}

TEST(StrictReader, RefusesMalformedText) {
  // Text that simply stops too early is refused at its own length: "[1,2" gives 4. Rows with a NUL
  // pass a length to std::string, because construction from the literal alone would stop at the
  // NUL. In "01" the 0 is already a whole value, so the 1 counts as surplus.
  const Refusal cases[] = {
      {"", 0, "JSON 文本不完整"},
      {"  ", 2, "JSON 文本不完整"},
      {"[1,2", 4, "JSON 文本不完整"},
      {"1 x", 2, "JSON 值后有多余内容"},
      {"{} {}", 3, "JSON 值后有多余内容"},
      {std::string("[] \0 x", 6), 3, "JSON 值后有多余内容"},  // the parser alone takes a NUL for the end
      {std::string("1\0", 2), 1, "JSON 值后有多余内容"},
      {std::string("[1,\0 2]", 7), 3, "JSON 文本不完整"},
      {"\xEF\xBB\xBF{}", 0, "不接受字节顺序标记"},
      {"\"a\xFF\"", 2, "无效的 UTF-8 编码"},
      {"\"\xC0\xAF\"", 1, "无效的 UTF-8 编码"},      // overlong form of "/"
      {"\"\xED\xA0\x80\"", 2, "无效的 UTF-8 编码"},  // a surrogate encoded directly
      {"[\xFF]", 1, "JSON 语法错误"},
      {"\"\\ud800\"", 7, "字符串无效"},  // unpaired surrogate escape
      {"\"a\x01\"", 2, "字符串无效"},    // raw control character
      {"\"\\x41\"", 2, "字符串无效"},
      {"[1,]", 3, "JSON 语法错误"},
      {"{\"a\" 1}", 5, "JSON 语法错误"},
      {"{'a':1}", 1, "JSON 语法错误"},
      {"01", 1, "JSON 值后有多余内容"},
      {"NaN", 0, "JSON 语法错误"},
      {"/* note */ 1", 0, "JSON 语法错误"},
  };
  for (const auto& c : cases) expect_refused(c);
}

TEST(StrictReader, AcceptsWhiteSpaceAroundTheValueAndRawUtf8) {
  const auto value = parse_strict(" \t\r\n{\"名称\" : \"流浪地球 🌍\"}\n");
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["名称"], "流浪地球 🌍");
  // The surrogate pair joins into one code point: 0x10000 + (0x3C << 10) + 0x30D = 0x1F30D.
  EXPECT_EQ(parse_strict("\"\\ud83c\\udf0d\"")->get<std::string>(), "🌍");
}

TEST(StrictReader, LimitsNestingDepth) {
  const auto nested = [](std::size_t depth, const std::string& open, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  EXPECT_TRUE(parse_strict(nested(kMaxDepth, "[", "]")));
  // Each group opens two containers, so half as many groups reach exactly kMaxDepth, which is
  // still accepted.
  EXPECT_TRUE(parse_strict(nested(kMaxDepth / 2, "{\"a\":[", "]}")));

  // The brackets at bytes 0 to kMaxDepth - 1 are within the limit, so the refused one is at byte
  // kMaxDepth.
  expect_refused({nested(kMaxDepth + 1, "[", "]"), kMaxDepth, "嵌套层数过多"});
  // The 513th container is the "[" opening the 257th "[{"a":" group.
  expect_refused({nested(kMaxDepth / 2 + 1, "[{\"a\":", "}]"), kMaxDepth / 2 * 6, "嵌套层数过多"});
  // Hostile input far beyond the limit is refused at the limit, not after exhausting anything.
  expect_refused({std::string(1'000'000, '['), kMaxDepth, "嵌套层数过多"});
}

}  // namespace
}  // namespace ovidra::json
