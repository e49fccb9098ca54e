/*
 * Fixes the exact text of the compact and pretty layouts, for the most part against literals.
 * sample_record supplies one varied value that several tests share. Where a literal would be
 * unwieldy the tests compare two routes to the same text: deep indentation against the library's
 * own dump, and array runs written by separate TextWriters against one writer doing it all. Floats
 * are also read back from random bit patterns, and the last test covers values that cannot be
 * written.
 */
#include "common/json/writer.h"

#include <gtest/gtest.h>

#include "common/json/text_writer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

namespace ovidra::json {
namespace {

// A record shaped like those of the library's data files: nested objects and arrays, empty ones,
// integers at both 64-bit ends, floats, null, Chinese text and characters that need escaping.
Value sample_record() {
  Value entry = Value::object();
  entry["id"] = std::numeric_limits<std::uint64_t>::max();
  entry["offset"] = std::numeric_limits<std::int64_t>::min();
  entry["title"] = "流浪地球 \"2\"";
  entry["rating"] = 8.0;
  entry["tags"] = Value::array();
  entry["extra"] = Value::object();
  Value season = Value::object();
  season["number"] = 1;
  season["episodes"] = Value::array({1, 2});
  season["people"] = Value::array({Value::object({{"name", "吴京"}, {"role", nullptr}})});
  entry["seasons"] = Value::array({season});
  entry["watched"] = false;
  return entry;
}

TEST(Writer, PrettyLayoutMatchesTheDataFiles) {
  const Value list = Value::array({sample_record()});
  EXPECT_EQ(write_pretty(list), R"([
  {
    "id": 18446744073709551615,
    "offset": -9223372036854775808,
    "title": "流浪地球 \"2\"",
    "rating": 8.0,
    "tags": [],
    "extra": {},
    "seasons": [
      {
        "number": 1,
        "episodes": [
          1,
          2
        ],
        "people": [
          {
            "name": "吴京",
            "role": null
          }
        ]
      }
    ],
    "watched": false
  }
])");
}

// Deep enough that the indentation outgrows what one separator append carries.
TEST(Writer, PrettyLayoutIndentsAnyDepth) {
  // Each round adds an object and an array, so 60 rounds around an object holding a list put the
  // innermost numbers 122 levels deep, behind 244 spaces. The value holds just integers and plain
  // keys, which leaves the layout as the thing compared with dump(2).
  Value value = Value::object({{"leaf", 1}, {"list", Value::array({1, 2})}});
  for (int depth = 0; depth < 60; ++depth) value = Value::object({{"d", Value::array({value, depth})}});
  EXPECT_EQ(write_pretty(value), value.dump(2));
}

// Two runs of an array's elements, written by writers of their own and appended in order, give the
// text one writer gives, at every depth and wherever the cut falls (an empty run included).
TEST(Writer, ElementRunsWrittenApartJoinIntoTheWholeText) {
  const Value elements = Value::array({sample_record(), 1, "两", Value::array(), sample_record()});
  for (const Layout layout : {Layout::kCompact, Layout::kPretty}) {
    for (int depth = 0; depth < 3; ++depth) {
      for (std::size_t cut = 0; cut <= elements.size(); ++cut) {
        SCOPED_TRACE(::testing::Message() << "depth " << depth << ", cut " << cut);
        TextWriter out(layout);
        // Leaves `depth` objects open, each waiting for the value of its key; begin_array below
        // supplies the innermost one.
        for (int d = 0; d < depth; ++d) {
          out.begin_object();
          out.key("k");
        }
        out.begin_array();
        // Both runs are made before any element is written, so neither can learn from `out`
        // whether elements precede it. The head starts the array; the tail has predecessors
        // exactly when cut > 0. With cut 0 the head stays empty and the tail's first element must
        // come without a comma.
        TextWriter head = out.run_in_open_array(false);
        TextWriter tail = out.run_in_open_array(cut > 0);
        for (std::size_t i = 0; i < elements.size(); ++i) (i < cut ? head : tail).value(elements[i]);
        out.append_run(head);
        out.append_run(tail);
        out.end_array();
        // Wrapped once for each object closed, so that the whole Value ends up with the nesting
        // that the calls on `out` produced.
        Value whole = elements;
        for (int d = 0; d < depth; ++d) {
          out.end_object();
          whole = Value::object({{"k", whole}});
        }
        EXPECT_EQ(out.take(), layout == Layout::kPretty ? write_pretty(whole) : write_compact(whole));
      }
    }
  }
}

TEST(Writer, CompactLayoutHasNoWhiteSpace) {
  EXPECT_EQ(write_compact(sample_record()),
            R"({"id":18446744073709551615,"offset":-9223372036854775808,"title":"流浪地球 \"2\"",)"
            R"("rating":8.0,"tags":[],"extra":{},"seasons":[{"number":1,"episodes":[1,2],)"
            R"("people":[{"name":"吴京","role":null}]}],"watched":false})");
}

TEST(Writer, WritesScalarsAndEmptyContainersAlikeInBothLayouts) {
  // An empty container is a bare pair of brackets even in the pretty layout, and a scalar at the
  // top level gets no line break, so one expected text serves both.
  const struct {
    Value value;
    std::string text;
  } cases[] = {
      {Value(), "null"},           {Value(true), "true"},  {Value(0), "0"},
      {Value(-42), "-42"},         {Value::array(), "[]"}, {Value::object(), "{}"},
      {Value("文本"), "\"文本\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(write_compact(c.value), c.text);
    EXPECT_EQ(write_pretty(c.value), c.text);
  }
}

TEST(Writer, WritesFloatsInShortestFormThatStillReadsAsAFloat) {
  // The rows sit on both sides of each change of notation: 1234567890123456.0 is written out but
  // 1e16 has an exponent, and 0.00001 is written out but 1e-6 has one. The largest finite double
  // and the smallest positive one, 5e-324, are included. NaN and the infinities have no JSON
  // number and become null.
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {0.1, "0.1"},
      {8.5, "8.5"},
      {-123.456, "-123.456"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(write_compact(Value(c.value)), c.text);
  }
}

TEST(Writer, FloatTextReadsBackAsTheSameDouble) {
  // The constant seed makes each run test the same values. Drawing raw bits instead of a range of
  // numbers spreads the samples over all exponents and both signs.
  std::mt19937_64 random(20240601);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // Non-finite patterns are written as null and have no number to read back.
    if (!std::isfinite(value)) continue;
    const std::string text = write_compact(Value(value));
    SCOPED_TRACE(text);
    // Without a point or an exponent the reader would take the text for an integer.
    ASSERT_NE(text.find_first_of(".e"), std::string::npos);
    const double back = std::strtod(text.c_str(), nullptr);
    // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0);
  }
}

TEST(Writer, EscapesOnlyWhatJsonRequires) {
  // The explicit length keeps the leading NUL, at which a plain literal would end. DEL (0x7f), the
  // slash and the HTML characters must come through unescaped.
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"say \"hi\"", R"("say \"hi\"")"}, {"C:\\dir", R"("C:\\dir")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"}, {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/<>&'", "\"\x7f/<>&'\""},    {"中文 é 🎬", "\"中文 é 🎬\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(write_compact(Value(c.text)), c.written);
  }
  // Object keys need the same escaping as string values.
  EXPECT_EQ(write_compact(Value::object({{"a\nb", 1}})), R"({"a\nb":1})");
}

TEST(Writer, RefusesTextItsReaderWouldRefuse) {
  // Covers a bad string value, a bad object key and a type that JSON has no form for. 0xFF cannot
  // occur in UTF-8, and 0xC0 0xAF is an overlong form.
  EXPECT_THROW(write_compact(Value("bad \xFF byte")), std::invalid_argument);
  EXPECT_THROW(write_pretty(Value::object({{"\xC0\xAF", 1}})), std::invalid_argument);
  EXPECT_THROW(write_compact(Value::binary({1, 2})), std::invalid_argument);
}

}  // namespace
}  // namespace ovidra::json
