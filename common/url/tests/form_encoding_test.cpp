#include "common/url/form_encoding.h"

#include <gtest/gtest.h>

namespace ovidra::url {
namespace {

TEST(FormEncode, WritesSpaceAsPlusAndEscapesTheRest) {
  EXPECT_EQ(form_encode("a b"), "a+b");
  EXPECT_EQ(form_encode("AZaz09*-._"), "AZaz09*-._");
  EXPECT_EQ(form_encode("~!'()+&=%/"), "%7E%21%27%28%29%2B%26%3D%25%2F");
  EXPECT_EQ(form_encode("刷新"), "%E5%88%B7%E6%96%B0");
  EXPECT_EQ(form_encode_pairs({{"client_id", "1 2"}, {"code_challenge", "a+b/c="}, {"empty", ""}}),
            "client_id=1+2&code_challenge=a%2Bb%2Fc%3D&empty=");
  EXPECT_EQ(form_encode_pairs({{"files_new_name[42]", "新 名"}}), "files_new_name%5B42%5D=%E6%96%B0+%E5%90%8D");
  EXPECT_EQ(form_encode_pairs({}), "");
}

TEST(FormDecode, ReadsPairsInOrder) {
  const struct {
    std::string encoded;
    FormPairs pairs;
  } cases[] = {
      {"", {}},
      {"&&", {}},
      {"t=123&sign=abc", {{"t", "123"}, {"sign", "abc"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
      {"flag&x=", {{"flag", ""}, {"x", ""}}},
      {"k=v=w", {{"k", "v=w"}}},
      {"=v", {{"", "v"}}},
      {"q=a+b%2Bc", {{"q", "a b+c"}}},
      {"%E4%B8%AD=%e6%96%87", {{"中", "文"}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},
      {"x=%FF", {{"x", "\uFFFD"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(form_decode_pairs(c.encoded), c.pairs);
  }
}

TEST(FormDecode, ReadsBackWhatWasEncoded) {
  const FormPairs pairs{{"a b", "c&d=e"}, {"中文", "+%~"}};
  EXPECT_EQ(form_decode_pairs(form_encode_pairs(pairs)), pairs);
}

}  // namespace
}  // namespace ovidra::url
