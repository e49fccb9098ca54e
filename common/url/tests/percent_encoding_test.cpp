#include "common/url/percent_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace ovidra::url {
namespace {

TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
  const struct {
    std::string input;
    std::string encoded;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b+c&d=e/f?g#h%", "a%20b%2Bc%26d%3De%2Ff%3Fg%23h%25"},
      {"!*'();:@$,[]", "%21%2A%27%28%29%3B%3A%40%24%2C%5B%5D"},
      {"中", "%E4%B8%AD"},
      {std::string("\0\xFF", 2), "%00%FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(percent_encode(c.input), c.encoded);
    EXPECT_EQ(percent_decode(c.encoded), c.input);
  }
}

TEST(PercentDecode, RefusesMalformedEscapes) {
  EXPECT_EQ(percent_decode("a+b%2b%2B"), "a+b++");
  EXPECT_EQ(percent_decode("%e4%b8%ad"), "中");
  for (std::string bad : {"%", "%2", "abc%", "%zz", "%2g", "%%41", "a%-1"}) {
    EXPECT_EQ(percent_decode(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(percent_decode_lenient("%zz%41%4"), "%zzA%4");
}

TEST(EncodePathSegment, KeepsSlashesAndPercentSignsInsideTheName) {
  EXPECT_EQ(encode_path_segment("My Movie (2019).mkv"), "My%20Movie%20(2019).mkv");
  EXPECT_EQ(encode_path_segment("a/b%c?d#e"), "a%2Fb%25c%3Fd%23e");
  EXPECT_EQ(encode_path_segment("电影"), "%E7%94%B5%E5%BD%B1");
  EXPECT_EQ(encode_path_segment("~!$&'*+,;=:@"), "~!$&'*+,;=:@");
}

}  // namespace
}  // namespace ovidra::url
