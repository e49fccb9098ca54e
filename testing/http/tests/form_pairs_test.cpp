/*
 * Runs decode_form_pairs over a table of query strings and compares the decoded pairs, order
 * included.
 */
#include "testing/http/form_pairs.h"

#include <gtest/gtest.h>

namespace ovidra::testing {
namespace {

TEST(DecodeFormPairs, KeepsOrderAndDecodesEscapes) {
  struct Case {
    const char* text;
    NameValues pairs;
  };
  // Empty segments between ampersands vanish, a name without = gets an empty value, only the first
  // = splits, and malformed escapes stay as typed.
  const Case cases[] = {
      {"", {}},
      {"b=2&a=1", {{"b", "2"}, {"a", "1"}}},
      {"q=a+b%20c&e=%E4%B8%AD", {{"q", "a b c"}, {"e", "\xE4\xB8\xAD"}}},
      {"flag&x=", {{"flag", ""}, {"x", ""}}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},
      {"k=v=w", {{"k", "v=w"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_form_pairs(c.text), c.pairs) << c.text;
}

}  // namespace
}  // namespace ovidra::testing
