/*
 * Checks how cloud requests are spaced, retried, capped and turned into command errors, and which
 * hosts may receive the playback cookie. The fixture builds a small request, a test scripts faults
 * or answers on the fake server, and the sending functions run against it. Results are then read
 * from three places: the returned value, the fake's record of arrivals, and the pauses noted by
 * the manual sleeper. Pauses pass on the test clock, so exact gaps can be compared; the trickling
 * test alone measures real elapsed time. The cookie test needs no server, since it only inspects
 * the headers put on a request.
 */
#include "cloud/request_sending.h"

#include "cloud/tests/cloud_harness.h"

namespace ovidra::cloud115::testing {
namespace {

using ovidra::testing::Faults;

class SendingTest : public CloudTest {
 protected:
  // The request carries no Authorization header, so once scripted faults are used up the fake
  // answers 401. Tests below use that status as proof that an attempt got through to an ordinary
  // answer.
  http::Request probe(std::string method = "GET") {
    http::Request request;
    request.method = std::move(method);
    request.url = cloud().endpoints().cloud_open + "/open/user/info";
    return request;
  }
  http::Client client() { return cloned_client(cloud()).value(); }
};

// A gap of 0ns asks for nothing beyond the minimum, which still applies. Request i must start 210
// ms times i after the first, so the sixth starts at 1050 ms.
TEST_F(SendingTest, SixThrottledRequestsStartAtTheMinimumSpacing) {
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(send_cloud_request(cloud(), client(), 0ns, probe(), "ctx", true).ok());
  const std::vector<ovidra::testing::Arrival> arrivals = fake.arrivals();
  ASSERT_EQ(arrivals.size(), 6u);
  for (std::size_t i = 0; i < arrivals.size(); ++i)
    EXPECT_EQ(arrivals[i].at - arrivals[0].at, std::chrono::milliseconds(210) * i) << i;
}

TEST_F(SendingTest, GapsCountFromTheStartOfThePreviousRequestOfAnyKind) {
  // The throttle calls only take a slot and send nothing, which is why the fake sees two arrivals
  // although four slots are used.
  throttle_write_request(cloud());
  const auto write_start = clock.monotonic_now();
  ASSERT_TRUE(send_cloud_request(cloud(), client(), 0ns, probe(), "ctx", true).ok());
  ASSERT_TRUE(send_cloud_request(cloud(), client(), kWriteGap, probe(), "ctx", true).ok());
  throttle_login_request(cloud());
  const std::vector<ovidra::testing::Arrival> arrivals = fake.arrivals();
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_EQ(arrivals[0].at - write_start, 210ms);
  EXPECT_EQ(arrivals[1].at - arrivals[0].at, 1500ms);
  // The login throttle has already waited when it returns, so the clock itself shows its 1200 ms
  // gap after the second request.
  EXPECT_EQ(clock.monotonic_now() - arrivals[1].at, 1200ms);
}

struct RateLimitCase {
  const char* retry_after;
  std::vector<std::chrono::nanoseconds> sleeps;
  const char* error_message;  // nullptr: the retry succeeds
};

TEST_F(SendingTest, RateLimitAnswersFollowTheirRetryAfter) {
  // Waits up to the 10 seconds tried here are slept through, and spaces or a plus sign do not
  // spoil the number. An empty value means one second. At 11 seconds the call gives up without
  // sleeping and names the wait; for a value that is no number it gives up with a message that has
  // no figure.
  const RateLimitCase cases[] = {
      {"3", {3s}, nullptr},
      {" +10 ", {10s}, nullptr},
      {"", {1s}, nullptr},
      {"11", {}, "ctx：服务端要求等待 11 秒，请稍后再操作"},
      {"soon", {}, "ctx：服务端要求稍后重试，请稍后再操作"},
  };
  for (const RateLimitCase& c : cases) {
    SCOPED_TRACE(c.retry_after);
    // Moves past the spacing owed to the previous case's request, so the sleeps compared below are
    // the retry wait alone.
    clock.advance(5s);
    fake.server().fail_next("GET", "/open/user/info", Faults{.status = 429, .retry_after = c.retry_after});
    const std::size_t before = sleeper.sleeps().size();
    Outcome<http::Response> sent = send_cloud_request(cloud(), client(), 0ns, probe(), "ctx", true);
    const std::vector<std::chrono::nanoseconds> all = sleeper.sleeps();
    // The sleeper keeps its record across cases; only the entries added since this case began
    // belong to it.
    const std::vector<std::chrono::nanoseconds> slept(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_EQ(slept, c.sleeps);
    if (c.error_message) {
      ASSERT_FALSE(sent.ok());
      EXPECT_EQ(sent.error(), (CommandError{"cloud_rate_limited", c.error_message, true}));
    } else {
      ASSERT_TRUE(sent.ok());
      EXPECT_EQ(sent.value().status, 401);
    }
  }
}

TEST_F(SendingTest, ServerErrorsAreRetriedThriceWithGrowingPauses) {
  // Three attempts use up the three faults, with 300 ms and then 600 ms between them. The last 503
  // is handed back as a successful outcome, so callers must look at the status themselves.
  fake.server().fail_next("GET", "/open/user/info", Faults{.status = 503}, 3);
  Outcome<http::Response> sent = send_cloud_request(cloud(), client(), 0ns, probe(), "ctx", true);
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(sent.value().status, 503);
  EXPECT_EQ(sleeper.sleeps(), (std::vector<std::chrono::nanoseconds>{300ms, 600ms}));
  EXPECT_EQ(fake.requests_to("/open/user/info").size(), 3u);

  // A 501 is not retried: the request count rises only from 3 to 4.
  fake.server().fail_next("GET", "/open/user/info", Faults{.status = 501});
  EXPECT_EQ(send_cloud_request(cloud(), client(), 0ns, probe(), "ctx", true).value().status, 501);
  EXPECT_EQ(fake.requests_to("/open/user/info").size(), 4u);
}

TEST_F(SendingTest, TransportFailuresBecomeNetworkErrorsWithTheContext) {
  fake.server().fail_next("GET", "/open/user/info", Faults{.close_connection = true});
  // The last argument is false here, which limits the call to one attempt. With true, the second
  // half fails twice and succeeds on the third attempt, giving 1 + 3 = 4 requests.
  Outcome<http::Response> sent = send_cloud_request(cloud(), client(), 0ns, probe(), "115 云端目录读取失败", false);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), (CommandError{"cloud_network_error", "115 云端目录读取失败：网络请求失败", true}));
  EXPECT_EQ(fake.requests_to("/open/user/info").size(), 1u);

  fake.server().fail_next("GET", "/open/user/info", Faults{.close_connection = true}, 2);
  EXPECT_TRUE(send_cloud_request(cloud(), client(), 0ns, probe(), "ctx", true).ok());
  EXPECT_EQ(fake.requests_to("/open/user/info").size(), 4u);
}

TEST_F(SendingTest, ATricklingAnswerEndsAtTheLowSpeedFloorSoonAfterItsFirstByte) {
  // 2 bytes a second: never silent, and the 4000-byte answer would take over half an hour. The
  // attempt after it is answered at once.
  fake.server().reply("GET", "/open/user/info", {.body = std::string(4000, 'x')});
  fake.server().fail_next("GET", "/open/user/info", Faults{.bytes_per_second = 2});
  Outcome<http::Response> sent = send_cloud_request(cloud(), client(), 0ns, probe(), "115 云端目录读取失败", true);
  ASSERT_TRUE(sent.ok());
  // A full 4000 bytes shows that the answer is the second attempt's, with nothing left over from
  // the cut-off first one.
  EXPECT_EQ(sent.value().body.size(), 4000u);
  const auto requests = fake.requests_to("/open/user/info");
  ASSERT_EQ(requests.size(), 2u);
  // The floor holds over 6 s from the first byte (sent as the request arrives); the retry pause
  // is the manual sleeper's, so the gap is the trickling attempt alone. Far below the attempt's
  // 30 s, with room for a loaded machine.
  EXPECT_LT(requests[1].arrived - requests[0].arrived, 15s);
  EXPECT_EQ(sleeper.sleeps(), (std::vector<std::chrono::nanoseconds>{300ms}));
}

TEST_F(SendingTest, AnUnbuildableRequestFailsAtOnceWithoutARetry) {
  http::Request broken = probe();
  // A line break is not allowed inside a header value, so the request fails before anything could
  // be sent. Repeating it would fail the same way, hence the check for no sleeps.
  broken.add_header("X-Note", "two\nlines");
  Outcome<http::Response> sent = send_cloud_request(cloud(), client(), 0ns, broken, "ctx", true);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), (CommandError{"cloud_network_error", "ctx：网络请求失败", true}));
  EXPECT_TRUE(sleeper.sleeps().empty());

  // Data transfers return the HTTP layer's own error kind instead of a command error with a
  // context text.
  const http::Result transfer = send_data_request(cloud(), client(), broken);
  ASSERT_FALSE(transfer.ok());
  EXPECT_EQ(transfer.error().kind, http::ErrorKind::kInvalidRequest);
  EXPECT_TRUE(sleeper.sleeps().empty());
}

TEST_F(SendingTest, ApiCallsFollowNoRedirectOffTheirService) {
  // Another host of the same fake, so only the rule can keep the call from landing there.
  fake.server().reply("GET", "/open/user/info",
                      {.status = 302, .headers = {{"Location", "https://cdn.115.com/landing"}}});
  fake.server().reply("GET", "/landing", {.body = R"({"state":true})"});
  Outcome<http::Response> sent = send_cloud_request(cloud(), client(), 0ns, probe(), "ctx", true);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().code, "cloud_network_error");
  EXPECT_TRUE(fake.requests_to("/landing").empty());
}

TEST_F(SendingTest, MultipartRequestsAndDataTransfersKeepTheirOwnRules) {
  http::Request multipart = probe("POST");
  multipart.url = cloud().endpoints().cloud_open + "/open/ufile/update";
  // Having parts makes this a multipart request, which is sent once even though the last argument
  // allows retries.
  multipart.parts = {{"file_id", "1", "", ""}};
  fake.server().fail_next("POST", "/open/ufile/update", Faults{.status = 503});
  EXPECT_EQ(send_cloud_request(cloud(), client(), 0ns, multipart, "ctx", true).value().status, 503);
  EXPECT_EQ(fake.requests_to("/open/ufile/update").size(), 1u);

  // A data transfer gets past two 429 answers and reaches the 401 on its third request, although a
  // Retry-After of 60 would make send_cloud_request give up.
  fake.server().fail_next("GET", "/open/user/info", Faults{.status = 429, .retry_after = "60"}, 2);
  const http::Result transfer = send_data_request(cloud(), client(), probe());
  ASSERT_TRUE(transfer.ok());
  EXPECT_EQ(transfer.response().status, 401);
  EXPECT_EQ(fake.requests_to("/open/user/info").size(), 3u);
}

TEST_F(SendingTest, EveryAnswerBodyIsCapped) {
  // One byte over the limit is enough to turn a complete answer into a network error.
  fake.server().reply("GET", "/open/user/info", {.body = std::string(kCloudBodyLimit + 1, 'x')});
  Outcome<http::Response> sent = send_cloud_request(cloud(), client(), 0ns, probe(), "ctx", false);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().code, "cloud_network_error");
}

TEST(WebSessionHeaders, CookieGoesOnlyToTheServicesHttpsHosts) {
  const http::Endpoints endpoints;
  struct Case {
    const char* url;
    bool cookie;
  };
  // The host must be 115.com or end in it after a dot, and the scheme must be https. The refused
  // hosts show why a plain text match would not do: evil115.com ends with the same letters and
  // 115.com.evil.net starts with them.
  const Case cases[] = {{"https://webapi.115.com/files", true},    {"https://115.com/", true},
                        {"http://webapi.115.com/files", false},    {"https://evil115.com/files", false},
                        {"https://115.com.evil.net/files", false}, {"https://127.0.0.1/files", false}};
  for (const Case& c : cases) {
    http::Request request;
    request.url = c.url;
    apply_playback_request_headers(request, "UID=1; CID=2; SEID=3; KID=4", endpoints);
    const bool has_cookie = std::any_of(request.headers.begin(), request.headers.end(),
                                        [](const http::Header& header) { return header.name == "Cookie"; });
    EXPECT_EQ(has_cookie, c.cookie) << c.url;
    // The user agent is added whether or not the cookie was, and it comes last.
    EXPECT_EQ(request.headers.back().value, kDesktopUserAgent);
  }
}

}  // namespace
}  // namespace ovidra::cloud115::testing
