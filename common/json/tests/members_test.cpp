/*
 * Checks how single members are looked up and read out of a parsed Value, and how an empty
 * std::optional is written. The cases parse a small literal with the strict reader, call the
 * helper and compare the returned flag, often together with what the target variable then holds.
 * Plain targets demand a member of their own type, while std::optional targets also take a missing
 * or null member as nothing.
 */
#include "common/json/members.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/strict_reader.h"
#include "common/json/writer.h"

namespace ovidra::json {
namespace {

// A refused literal makes value() throw std::bad_optional_access, so a typo in a case fails its
// test.
Value parsed(std::string_view text) { return parse_strict(text).value(); }

TEST(Members, MemberIsNullWhenAbsentOrNotAnObject) {
  const Value object = parsed(R"({"a":1,"b":null})");
  ASSERT_NE(member(object, "a"), nullptr);
  EXPECT_EQ(*member(object, "a"), 1);
  ASSERT_NE(member(object, "b"), nullptr);
  EXPECT_TRUE(member(object, "b")->is_null());
  EXPECT_EQ(member(object, "c"), nullptr);
  // The array holds the string "a", which must not count as a member of that name.
  EXPECT_EQ(member(parsed(R"(["a"])"), "a"), nullptr);
  EXPECT_EQ(member(parsed(R"("a")"), "a"), nullptr);
}

TEST(Members, OrNullWritesAbsentAsNull) {
  const Value out = {{"text", or_null(std::optional<std::string>("片名"))},
                     {"none", or_null(std::optional<std::string>())},
                     {"count", or_null(std::optional<std::uint64_t>(7))},
                     {"id", or_null(std::optional<std::int64_t>(-3))}};
  EXPECT_EQ(write_compact(out), R"({"text":"片名","none":null,"count":7,"id":-3})");
}

struct FieldCase {
  const char* object;
  bool reads;
};

TEST(Members, PlainFieldsNeedTheMemberOfExactlyTheirType) {
  for (const FieldCase& c : {FieldCase{R"({"v":"x"})", true}, FieldCase{R"({"v":""})", true}, FieldCase{R"({})", false},
                             FieldCase{R"({"v":null})", false}, FieldCase{R"({"v":1})", false}}) {
    // The starting value shows that a refused read leaves the target untouched.
    std::string text = "before";
    EXPECT_EQ(read_member(parsed(c.object), "v", text), c.reads) << c.object;
    if (!c.reads) {
      EXPECT_EQ(text, "before") << c.object;
    }
  }
  // 18446744073709551615 is the largest uint64, -1 must not wrap round to it, and 1.0 stays a
  // float in the strict reader, so it is no integer here.
  for (const FieldCase& c : {FieldCase{R"({"v":0})", true}, FieldCase{R"({"v":18446744073709551615})", true},
                             FieldCase{R"({"v":-1})", false}, FieldCase{R"({"v":1.0})", false},
                             FieldCase{R"({"v":"1"})", false}, FieldCase{R"({})", false}}) {
    std::uint64_t number = 42;
    EXPECT_EQ(read_member(parsed(c.object), "v", number), c.reads) << c.object;
    if (!c.reads) {
      EXPECT_EQ(number, 42u) << c.object;
    }
  }
  for (const FieldCase& c : {FieldCase{R"({"v":false})", true}, FieldCase{R"({"v":0})", false},
                             FieldCase{R"({"v":"true"})", false}, FieldCase{R"({})", false}}) {
    bool flag = true;
    EXPECT_EQ(read_member(parsed(c.object), "v", flag), c.reads) << c.object;
  }
}

struct OptionalCase {
  const char* object;
  bool reads;
  std::optional<std::string> text;
};

TEST(Members, OptionalFieldsTakeMissingAndNullAsNothing) {
  for (const OptionalCase& c :
       {OptionalCase{R"({"v":"x"})", true, "x"}, OptionalCase{R"({})", true, std::nullopt},
        OptionalCase{R"({"v":null})", true, std::nullopt}, OptionalCase{R"({"v":5})", false, std::nullopt},
        OptionalCase{R"({"v":[]})", false, std::nullopt}}) {
    std::optional<std::string> text;
    EXPECT_EQ(read_member(parsed(c.object), "v", text), c.reads) << c.object;
    EXPECT_EQ(text, c.text) << c.object;
  }
  std::optional<std::uint64_t> number;
  EXPECT_TRUE(read_member(parsed(R"({"v":9})"), "v", number));
  EXPECT_EQ(number, 9u);
  // The refused -9 must neither clear nor replace the 9 read just before.
  EXPECT_FALSE(read_member(parsed(R"({"v":-9})"), "v", number));
  EXPECT_EQ(number, 9u);
}

}  // namespace
}  // namespace ovidra::json
