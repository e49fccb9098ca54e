#include "common/url/web_url.h"

#include <gtest/gtest.h>

#include <string>

namespace ovidra::url {
namespace {

TEST(WebUrl, HttpAndHttpsInAnyLetterCaseFollowedByTwoSlashes) {
  const struct {
    std::string text;
    bool web;
  } cases[] = {
      {"http://host/a", true},
      {"https://host/a", true},
      {"HTTP://host/a", true},
      {"HtTpS://host", true},
      {"https://", true},
      {"ftp://host/a", false},
      {"http:/x", false},
      {"http:x", false},
      {"", false},
      {"httpx://host", false},
      {"xhttp://host", false},
      {" http://host", false},
      {"//host/a", false},
      {"file:///tmp/http://x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_web_url(c.text), c.web) << c.text;
}

TEST(WebUrl, SchemeAlone) {
  EXPECT_TRUE(is_web_scheme("http"));
  EXPECT_TRUE(is_web_scheme("HTTPS"));
  EXPECT_FALSE(is_web_scheme("ws"));
  EXPECT_FALSE(is_web_scheme("http:"));
  EXPECT_FALSE(is_web_scheme(""));
}

}  // namespace
}  // namespace ovidra::url
