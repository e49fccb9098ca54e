#include "common/url/url.h"

#include <gtest/gtest.h>

#include <string>

namespace ovidra::url {
namespace {

Url parsed(std::string_view text) {
  std::optional<Url> url = parse_url(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url.value_or(Url{});
}

TEST(UrlAppendQueryPair, AddsAFormEncodedPairAfterTheExistingOnes) {
  const struct {
    std::string url;
    std::string expected;
  } cases[] = {
      {"https://cdn.example.com/v.m3u8?t=1&sign=a%2Bb", "https://cdn.example.com/v.m3u8?t=1&sign=a%2Bb&definition=4+k"},
      {"https://cdn.example.com/v.m3u8", "https://cdn.example.com/v.m3u8?definition=4+k"},
      {"https://cdn.example.com/v.m3u8?", "https://cdn.example.com/v.m3u8?definition=4+k"},
      {"https://cdn.example.com/v.m3u8#top", "https://cdn.example.com/v.m3u8?definition=4+k#top"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Url url = parsed(c.url);
    url.append_query_pair("definition", "4 k");
    EXPECT_EQ(url.href(), c.expected);
  }
}

TEST(UrlSetScheme, ChangesBetweenSpecialSchemesOnly) {
  Url url = parsed("http://img.115.com:443/a.jpg?x=1");
  EXPECT_TRUE(url.set_scheme("https"));
  EXPECT_EQ(url.href(), "https://img.115.com/a.jpg?x=1");

  Url ported = parsed("http://img.115.com:8080/a.jpg");
  EXPECT_TRUE(ported.set_scheme("HTTPS"));
  EXPECT_EQ(ported.href(), "https://img.115.com:8080/a.jpg");

  Url web = parsed("http://example.com/");
  EXPECT_FALSE(web.set_scheme("mailto"));
  EXPECT_FALSE(web.set_scheme(""));
  EXPECT_FALSE(web.set_scheme("ht tp"));
  EXPECT_FALSE(parsed("http://u@example.com/").set_scheme("file"));
  EXPECT_FALSE(parsed("file:///etc/hosts").set_scheme("http"));
  EXPECT_FALSE(parsed("mailto:x").set_scheme("http"));
  EXPECT_EQ(web.href(), "http://example.com/");
}

TEST(UrlForLogs, DropsQueryAndFragment) {
  EXPECT_EQ(parsed("https://u:p@cdn.example.com/v.m3u8?sign=secret#x").href_without_query(),
            "https://u:p@cdn.example.com/v.m3u8");
  EXPECT_EQ(strip_query("https://cdn.example.com/a?sign=secret"), "https://cdn.example.com/a");
  EXPECT_EQ(strip_query("not a url#frag?x"), "not a url");
  EXPECT_EQ(strip_query("https://cdn.example.com/a"), "https://cdn.example.com/a");
}

}  // namespace
}  // namespace ovidra::url
