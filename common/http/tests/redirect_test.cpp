/*
 * Tests how follow_redirect rewrites a request in place for its next hop, and which statuses
 * is_redirect_status accepts. One table varies status and method and looks at the method, body and
 * content type; the other varies the target and looks at which headers survive. Every row builds a
 * fresh Request, because the call changes it.
 */
#include "common/http/redirect.h"

#include <gtest/gtest.h>

namespace ovidra::http {
namespace {

url::Url parse(const char* text) { return *url::parse_url(text); }

TEST(FollowRedirect, MethodAndBodyByStatus) {
  struct Case {
    int status;
    const char* method;
    const char* next_method;
    // False means that content_type and the Content-Type header must go as well, since both
    // describe the dropped body.
    bool body_kept;
  };
  const Case cases[] = {
      {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
      {303, "PUT", "GET", false},  {303, "HEAD", "HEAD", true}, {307, "POST", "POST", true},
      {308, "PUT", "PUT", true},   {301, "PUT", "PUT", true},   {302, "GET", "GET", true},
  };
  for (const Case& c : cases) {
    Request request;
    request.method = c.method;
    request.body = "a=1";
    request.content_type = "application/x-www-form-urlencoded";
    request.add_header("Content-Type", "text/plain");
    follow_redirect(request, c.status, parse("https://h.test/a"), parse("https://h.test/b"));
    EXPECT_EQ(request.method, c.next_method) << c.status << " " << c.method;
    EXPECT_EQ(!request.body.empty(), c.body_kept) << c.status << " " << c.method;
    EXPECT_EQ(!request.content_type.empty(), c.body_kept) << c.status << " " << c.method;
    EXPECT_EQ(request.headers.size(), c.body_kept ? 1u : 0u) << c.status << " " << c.method;
    EXPECT_EQ(request.url, "https://h.test/b");
  }
}

TEST(FollowRedirect, CredentialsStayWithinTheOrigin) {
  struct Case {
    const char* to;
    bool kept;
  };
  const Case cases[] = {
      {"https://h.test/b", true}, {"https://H.TEST:443/b?x", true}, {"https://other.test/b", false},
      {"http://h.test/b", false}, {"https://h.test:8443/b", false}, {"https://sub.h.test/b", false},
  };
  for (const Case& c : cases) {
    Request request;
    request.add_header("AUTHORIZATION", "Bearer t");
    request.add_header("Cookie", "UID=1");
    request.add_header("X-Token", "t", true);
    request.add_header("Referer", "https://115.com/");
    follow_redirect(request, 302, parse("https://h.test/a"), parse(c.to));
    // Leaving the origin drops three of the four headers. Referer was added last, so back() finds
    // it in both cases.
    EXPECT_EQ(request.headers.size(), c.kept ? 4u : 1u) << c.to;
    EXPECT_EQ(request.headers.back().name, "Referer") << c.to;
  }
}

TEST(IsRedirectStatus, OnlyTheFiveFollowedStatuses) {
  for (int status : {301, 302, 303, 307, 308}) EXPECT_TRUE(is_redirect_status(status)) << status;
  for (int status : {200, 300, 304, 305, 306, 400}) EXPECT_FALSE(is_redirect_status(status)) << status;
}

}  // namespace
}  // namespace ovidra::http
