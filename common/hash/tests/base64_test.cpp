#include "common/hash/base64.h"

#include <gtest/gtest.h>

#include <string>

#include "common/hash/sha256.h"

namespace ovidra::hash {
namespace {

TEST(Base64, EncodesAndDecodesTheRfc4648Vectors) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes);
  }
}

TEST(Base64, RefusesEveryNonCanonicalText) {
  for (std::string bad : {
           "Zg",     // padding missing
           "Zg=",    // padding short
           "Zg===",  // padding surplus
           "Zm9v====",
           "====",
           "Z===",
           "Zh==",  // low bits of the last character not zero
           "Zm9=",
           "Zm 9v",  // white space inside
           "Zm9v\n",
           " Zm9v",
           "Zm9-",  // URL-safe character in the standard alphabet
           "Zm9_",
           "Z=g=",  // padding in the middle
           "Zg==Zg==",
           "Zm9v*A==",
           "Z",
       }) {
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
  }
}

TEST(Base64Url, UsesTheUrlSafeAlphabetWithOrWithoutPadding) {
  const std::string bytes = "\xFB\xFF\xBF\xFB";
  EXPECT_EQ(base64url_encode(bytes, Base64Padding::kRequired), "-_-_-w==");
  EXPECT_EQ(base64url_encode(bytes, Base64Padding::kNone), "-_-_-w");
  EXPECT_EQ(base64url_decode("-_-_-w==", Base64Padding::kRequired), bytes);
  EXPECT_EQ(base64url_decode("-_-_-w", Base64Padding::kNone), bytes);

  EXPECT_EQ(base64url_decode("-_-_-w", Base64Padding::kRequired), std::nullopt);
  EXPECT_EQ(base64url_decode("-_-_-w==", Base64Padding::kNone), std::nullopt);
  EXPECT_EQ(base64url_decode("+/+/", Base64Padding::kNone), std::nullopt);
  EXPECT_EQ(base64url_decode("-_-_-", Base64Padding::kNone), std::nullopt);   // five characters cannot be Base64
  EXPECT_EQ(base64url_decode("-_-_-x", Base64Padding::kNone), std::nullopt);  // non-zero trailing bits
}

// The PKCE example of RFC 7636, appendix B: verifier and challenge are unpadded Base64url.
TEST(Base64Url, GivesThePkceChallengeOfTheRfcExample) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  EXPECT_EQ(base64url_encode(sha256(verifier), Base64Padding::kNone), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(base64url_encode(std::string(48, 'x'), Base64Padding::kNone).size(), 64u);
}

}  // namespace
}  // namespace ovidra::hash
