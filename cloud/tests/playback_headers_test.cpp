/*
 * Checks the header block that accompanies playback of a media address. Defaults for Referer and
 * User-Agent are merged with what the service's entry supplies and written as CRLF-ended lines; a
 * cookie line may then be appended, and finally the text is parsed back into request headers. The
 * steps share only that text format, so each is tested as a plain function without a server.
 */
#include "cloud/playback_headers.h"

#include <gtest/gtest.h>

#include "cloud/cloud_state.h"
#include "common/json/strict_reader.h"

namespace ovidra::cloud115 {
namespace {

constexpr std::string_view kSite = "https://115.com/";
const std::string kDefaults = "Referer: https://115.com/\r\nUser-Agent: " + std::string(kDesktopUserAgent) + "\r\n";

// Dereferences without a check, so callers must pass well-formed JSON.
json::Value parsed(std::string_view text) { return *json::parse_strict(text); }

TEST(PlaybackHeaders, DefaultsAreRefererThenUserAgent) {
  EXPECT_EQ(default_playback_headers(kSite), kDefaults);
  EXPECT_EQ(response_playback_headers(nullptr, kSite), kDefaults);
  const json::Value plain = parsed(R"({"url":"https://cdn.115.com/a","width":1})");
  EXPECT_EQ(response_playback_headers(&plain, kSite), kDefaults);
}

TEST(PlaybackHeaders, EntryMembersOverrideInTheirOrder) {
  struct Case {
    const char* entry;
    std::string expected;
  };
  const std::string ua = "User-Agent: " + std::string(kDesktopUserAgent) + "\r\n";
  // Names match regardless of case, and a later value replaces both value and spelling; lines are
  // sorted by name ignoring case. For the user agent, headers "c" yields to user_agent "a", which
  // yields to userAgent "b". Integers such as 7 are written as text, while fractions, booleans and
  // 18446744073709551615 are dropped. So are blank values, bad names and values with a line feed,
  // which could otherwise start a header line of their own.
  const Case cases[] = {
      {R"({"headers":{"user-agent":"A","X-Token":"t"}})",
       "Referer: https://115.com/\r\nuser-agent: A\r\nX-Token: t\r\n"},
      {R"({"headers":{"User-Agent":"U","user-agent":"l"}})", "Referer: https://115.com/\r\nuser-agent: l\r\n"},
      {R"({"headers":"{\"X-A\":\"1\"}"})", "Referer: https://115.com/\r\n" + ua + "X-A: 1\r\n"},
      {R"({"headers":"X-A: 1\r\nX-B:  2 \nbad name: 3\nX-C:  \nno colon"})",
       "Referer: https://115.com/\r\n" + ua + "X-A: 1\r\nX-B: 2\r\n"},
      {R"({"headers":{"X-A":"line\nfeed","X-B":"tab\there"}})",
       "Referer: https://115.com/\r\n" + ua + "X-B: tab\there\r\n"},
      {R"({"headers":["X-A: 1"]})", kDefaults},
      {R"({"headers":{"X-F":1.5,"X-I":7,"X-Big":18446744073709551615,"X-B":true}})",
       "Referer: https://115.com/\r\n" + ua + "X-I: 7\r\n"},
      {R"({"user_agent":42})", "Referer: https://115.com/\r\nUser-Agent: 42\r\n"},
      {R"({"user_agent":4.2,"userAgent":true})", kDefaults},
      {R"({"user_agent":"a","userAgent":"b","headers":{"User-Agent":"c"}})",
       "Referer: https://115.com/\r\nUser-Agent: b\r\n"},
      {R"({"referer":"https://r/","referrer":"https://rr/"})", "Referer: https://rr/\r\n" + ua},
      {R"({"referer":"   "})", kDefaults},
      {R"({"headers":{"X-A":"1"},"requiredHeaders":{"x-a":"2"}})", "Referer: https://115.com/\r\n" + ua + "x-a: 2\r\n"},
      {R"({"headers":{"range":"r","Cookie-X":"c","accept":"a"}})",
       "accept: a\r\nCookie-X: c\r\nrange: r\r\nReferer: https://115.com/\r\n" + ua},
  };
  for (const Case& c : cases) {
    const json::Value entry = parsed(c.entry);
    EXPECT_EQ(response_playback_headers(&entry, kSite), c.expected) << c.entry;
  }
}

TEST(PlaybackHeaders, CookieLineOnlyForUsableCookiesOnTheServicesHttpsHosts) {
  const std::string base = "X-A: 1\r\nCookie: old\r\n";
  const std::string url = "https://cdn.115.com/v.m3u8";
  // The cookie line is appended and an existing Cookie line in the base text is left in place.
  EXPECT_EQ(cookie_header_line(base, "UID=1", url), base + "Cookie: UID=1\r\n");
  EXPECT_EQ(cookie_header_line(base, "", url), base);
  EXPECT_EQ(cookie_header_line(base, "UID=1\r", url), base);
  // The explicit length keeps the trailing NUL in the view; built from the literal alone, it would
  // end at "UID" and test nothing.
  EXPECT_EQ(cookie_header_line(base, std::string_view("UID\0", 4), url), base);
  EXPECT_EQ(cookie_header_line(base, "UID=1", "https://cdn.example.net/v.m3u8"), base);
  EXPECT_EQ(cookie_header_line(base, "UID=1", "http://cdn.115.com/v.m3u8"), base);
}

TEST(PlaybackHeaders, RequiredHeadersAreAddedLineByLine) {
  http::Request request;
  apply_required_playback_headers(
      request, "X-A: 1\r\nX-A: 2\r\nx_under: u\nno colon\nX-Bad: a\x01z\n bad name : v\nX-Empty:\nX-Last: end");
  std::vector<std::pair<std::string, std::string>> sent;
  for (const http::Header& header : request.headers) sent.emplace_back(header.name, header.value);
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{
                      {"X-A", "1"}, {"X-A", "2"}, {"x_under", "u"}, {"X-Empty", ""}, {"X-Last", "end"}}));
}

}  // namespace
}  // namespace ovidra::cloud115
