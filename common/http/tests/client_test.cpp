/*
 * Drives Client against local fake servers and checks both ends of an exchange: the Result the
 * caller gets and the requests the server recorded. A test first scripts replies and faults by
 * method and path, then sends, then reads the record back; an empty record shows that a refusal
 * came before anything was sent. Time limits are tested with upper bounds, chosen below the other
 * limits in force so that the elapsed time tells which limit ended the transfer. Redirects between
 * hosts and TLS names work through the loopback setting, which routes a host name to a fake
 * server's port.
 */
#include "common/http/client.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/http/redirect.h"
#include "testing/http/fake_server.h"

namespace ovidra::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeServer;
using testing::Faults;
using testing::RecordedRequest;
using testing::Reply;

// Leaves every other field at its default, so the method is GET and the total limit 30 s unless a
// test overwrites them.
Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

// The redirect carries a body of its own, so a test comparing the final body would notice text
// left over from a hop.
Reply redirect_to(std::string location, int status = 302) {
  return Reply{.status = status, .headers = {{"Location", std::move(location)}}, .body = "moved"};
}

// GoogleTest builds a new fixture for each test, so scripted replies, faults and recorded requests
// do not carry over from one test to the next.
class ClientTest : public ::testing::Test {
 protected:
  FakeServer server;
  Client client;
};

TEST_F(ClientTest, AnswersAnyStatusAsAResponse) {
  // The padding around 3 is there for the header check below, which expects the trimmed value and
  // asks for the name in lower case.
  server.reply("GET", "/busy", Reply{.status = 503, .headers = {{"Retry-After", " 3 "}}, .body = "later"});
  Result result = client.send(get(server.url("/busy")));
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result.response().status, 503);
  EXPECT_EQ(result.response().body, "later");
  EXPECT_EQ(result.response().header("retry-after"), "3");

  // The same 503 that send reports as a completed exchange becomes an error only when passed
  // through require_success, which keeps the status in the error.
  Result strict = require_success(client.send(get(server.url("/busy"))));
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().kind, ErrorKind::kHttpStatus);
  EXPECT_EQ(strict.error().status, 503);
}

TEST_F(ClientTest, RefusesOtherSchemesBeforeAnyIo) {
  struct Case {
    std::string url;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"file:///etc/passwd", ErrorKind::kProtocolRefused},
      {"FILE:///etc/passwd", ErrorKind::kProtocolRefused},
      {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/x", ErrorKind::kProtocolRefused},
      {"gopher://127.0.0.1:" + std::to_string(server.port()) + "/x", ErrorKind::kProtocolRefused},
      {"localhost:" + std::to_string(server.port()) + "/x", ErrorKind::kProtocolRefused},
      {"127.0.0.1:" + std::to_string(server.port()) + "/x", ErrorKind::kInvalidRequest},
      {"/relative/only", ErrorKind::kInvalidRequest},
  };
  for (const Case& c : cases) {
    Result result = client.send(get(c.url));
    ASSERT_FALSE(result.ok()) << c.url;
    EXPECT_EQ(result.error().kind, c.kind) << c.url;
  }
  // Several cases name the fake server's own port, so the empty record has meaning: no request
  // reached a server that was there to take it.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientTest, RefusesARedirectToAnotherScheme) {
  // A refused target turns the whole exchange into an error; the caller does not get the 302 or
  // 307 answer as a response.
  server.reply("GET", "/to-file", redirect_to("file:///etc/passwd"));
  server.reply("GET", "/to-ftp", redirect_to("ftp://127.0.0.1/x", 307));
  for (const char* path : {"/to-file", "/to-ftp"}) {
    Result result = client.send(get(server.url(path)));
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(result.error().kind, ErrorKind::kProtocolRefused) << path;
  }
}

TEST_F(ClientTest, RefusesMalformedRequests) {
  Request bad_header = get(server.url("/x"));
  // A line break in a value would end the header line and make "Injected" a header of its own, so
  // the request is refused as a whole.
  bad_header.add_header("X-Split", "a\r\nInjected: yes");
  Request bad_name = get(server.url("/x"));
  // A space is not allowed in an HTTP header name.
  bad_name.add_header("Bad Name", "v");
  Request both = get(server.url("/x"));
  both.method = "POST";
  both.body = "raw";
  // With both a raw body and parts there is no telling which one to send, so neither wins.
  both.parts.push_back({"field", "value"});
  for (const Request& request : {bad_header, bad_name, both}) {
    Result result = client.send(request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ErrorKind::kInvalidRequest);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientTest, FollowsRedirectsUpToTheCap) {
  // The chain mixes a relative Location, which is resolved against the URL that answered, with an
  // absolute one.
  server.reply("GET", "/one", redirect_to("/two", 301));
  server.reply("GET", "/two", redirect_to(server.url("/three"), 308));
  server.reply("GET", "/three", Reply{.body = "arrived"});
  server.reply("GET", "/loop", redirect_to("/loop"));

  Result result = client.send(get(server.url("/one?k=v")));
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result.response().body, "arrived");
  // The reported URL is that of the last hop, and the query k=v of the first URL is not carried
  // over to the targets.
  EXPECT_EQ(result.response().url, server.url("/three"));

  Request looping = get(server.url("/loop"));
  looping.max_redirects = 3;
  Result loop = client.send(looping);
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().kind, ErrorKind::kTooManyRedirects);
  // The cap counts redirects followed, not requests: the first request plus 3 hops makes 4, and
  // the redirect in the fourth answer is the one that exceeds the cap.
  EXPECT_EQ(server.requests_to("/loop").size(), 4u);
}

TEST_F(ClientTest, SeeOtherTurnsAPostIntoAGetWithoutBody) {
  // The two statuses are contrasted: 303 switches to GET, 307 repeats the method and the body.
  // Each target is scripted for the one method expected there.
  server.reply("POST", "/submit", redirect_to("/result", 303));
  server.reply("GET", "/result", Reply{.body = "done"});
  server.reply("POST", "/keep", redirect_to("/kept", 307));
  server.reply("POST", "/kept", Reply{.body = "kept"});
  Request submit = get(server.url("/submit"));
  submit.method = "POST";
  submit.set_form({{"a", "1"}});
  // Copied after set_form, so both requests post the same form and differ only in their URL.
  Request keep = submit;
  keep.url = server.url("/keep");

  ASSERT_TRUE(client.send(submit).ok());
  ASSERT_TRUE(client.send(keep).ok());
  std::vector<RecordedRequest> result = server.requests_to("/result");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].body, "");
  // Content-Type has to go together with the body it described, or the GET would announce content
  // it does not have.
  EXPECT_FALSE(result[0].has_header("Content-Type"));
  std::vector<RecordedRequest> kept = server.requests_to("/kept");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].form_value("a"), "1");
}

TEST_F(ClientTest, TimesOutOnAStalledServer) {
  server.reply("GET", "/silent", Reply{.body = "never"});
  server.set_faults("GET", "/silent", Faults{.stall = Faults::Stall::kBeforeHeaders});
  server.reply("GET", "/headers-only", Reply{.body = "never"});
  server.set_faults("GET", "/headers-only", Faults{.stall = Faults::Stall::kAfterHeaders});
  struct Case {
    const char* path;
    std::chrono::milliseconds total;
    std::chrono::milliseconds stall;
    std::chrono::milliseconds bound;
  };
  // The total limit is exact; the stall limit counts whole seconds.
  const Case cases[] = {{"/silent", 400ms, 20s, 3s}, {"/headers-only", 30s, 1s, 4s}};
  // In each case one limit is short and the other far beyond the bound, so staying under the bound
  // shows which one fired. "/silent" has 400 ms in total against a 20 s stall limit and must end
  // within 3 s; "/headers-only" has a 1 s stall limit against 30 s in total and must end within 4
  // s.
  for (const Case& c : cases) {
    Request request = get(server.url(c.path));
    request.total_timeout = c.total;
    request.stall_timeout = c.stall;
    Clock::time_point start = Clock::now();
    Result result = client.send(request);
    ASSERT_FALSE(result.ok()) << c.path;
    EXPECT_EQ(result.error().kind, ErrorKind::kTimeout) << c.path;
    EXPECT_LT(Clock::now() - start, c.bound) << c.path;
  }
}

TEST_F(ClientTest, EndsATricklingTransferAtTheLowSpeedLimit) {
  // 4 bytes a second never stalls outright, but stays far below a 1 KiB/s floor.
  server.reply("GET", "/trickle", Reply{.body = std::string(400, 't')});
  server.set_faults("GET", "/trickle", Faults{.bytes_per_second = 4});
  Request request = get(server.url("/trickle"));
  // Both limits report kTimeout, so the kind alone cannot tell them apart. The total is set to 60
  // s, well past the 30 s bound, which leaves the speed floor as the limit that ended the
  // transfer.
  request.total_timeout = 60s;
  request.stall_timeout = 2s;
  request.low_speed_bytes_per_second = 1024;
  const Clock::time_point start = Clock::now();
  Result result = client.send(request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::kTimeout);
  // The body alone would take 100 s; the floor ends it within the window and libcurl's speed sample.
  EXPECT_LT(Clock::now() - start, 30s);
}

TEST_F(ClientTest, AFloorFromTheFirstByteWaitsForASlowAnswerAndStillEndsATrickle) {
  // An answer that begins after 3 s, beyond the 1 s window: only the total limit bounds the wait.
  server.reply("GET", "/late", Reply{.body = std::string(4000, 'l')});
  server.set_faults("GET", "/late", Faults{.delay = 3s});
  Request late = get(server.url("/late"));
  late.stall_timeout = 1s;
  late.low_speed_bytes_per_second = 1024;
  // Without this the 3 s of silence would count against the 1 s window and end the request. The
  // total limit stays at its 30 s default, which leaves room for the delay.
  late.stall_counts_from_first_byte = true;
  Result answered = client.send(late);
  ASSERT_TRUE(answered.ok()) << answered.error().message;
  EXPECT_EQ(answered.response().body.size(), 4000u);

  server.reply("GET", "/trickle", Reply{.body = std::string(400, 't')});
  server.set_faults("GET", "/trickle", Faults{.bytes_per_second = 4});
  Request trickle = get(server.url("/trickle"));
  trickle.total_timeout = 60s;
  trickle.stall_timeout = 2s;
  trickle.low_speed_bytes_per_second = 1024;
  // The same trickle as in the test before, now with the flag set: once the first byte is in, 4
  // bytes a second is again held against the floor of 1024.
  trickle.stall_counts_from_first_byte = true;
  const Clock::time_point start = Clock::now();
  Result result = client.send(trickle);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::kTimeout);
  EXPECT_LT(Clock::now() - start, 30s);
}

TEST_F(ClientTest, TotalLimitSpansRedirects) {
  server.reply("GET", "/slow-hop", redirect_to("/slow-end"));
  server.set_faults("GET", "/slow-hop", Faults{.delay = 300ms});
  server.reply("GET", "/slow-end", Reply{.body = "late"});
  server.set_faults("GET", "/slow-end", Faults{.delay = 300ms});
  Request request = get(server.url("/slow-hop"));
  // Each hop's delay of 300 ms fits in 450 ms, but the two together take 600 ms. A limit that
  // started afresh on each hop would let this request succeed.
  request.total_timeout = 450ms;
  Result result = client.send(request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::kTimeout);
}

TEST_F(ClientTest, StopsAtTheBodyCap) {
  server.serve_bytes("/declared", std::string(5000, 'd'));
  // A chunked answer declares no length, so here the cap can act only on bytes received;
  // "/declared" gives its 5000 bytes in advance.
  server.reply("GET", "/chunked", Reply{.body = std::string(200000, 'c'), .chunked = true});
  for (const char* path : {"/declared", "/chunked"}) {
    Request request = get(server.url(path));
    request.max_body_bytes = 1000;
    Result result = client.send(request);
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(result.error().kind, ErrorKind::kTooLarge) << path;
  }
  // The answer to HEAD declares 5000 bytes but brings none, so the cap of 1000 must not be applied
  // to the declared length.
  Request head = get(server.url("/declared"));
  head.method = "HEAD";
  head.max_body_bytes = 1000;
  Result headed = client.send(head);
  ASSERT_TRUE(headed.ok()) << headed.error().message;
  EXPECT_EQ(headed.response().header("Content-Length"), "5000");

  // The cap is inclusive: a body of exactly 5000 bytes passes a cap of 5000.
  Request exact = get(server.url("/declared"));
  exact.max_body_bytes = 5000;
  Result fits = client.send(exact);
  ASSERT_TRUE(fits.ok()) << fits.error().message;
  EXPECT_EQ(fits.response().body.size(), 5000u);
}

TEST_F(ClientTest, ReportsTransportFailures) {
  server.serve_bytes("/cut", std::string(1000, 'x'));
  // The connection ends after 100 of 1000 bytes. That must be an error, not a success with a short
  // body, since the caller could not tell the difference.
  server.set_faults("GET", "/cut", Faults{.truncate_after = 100});
  server.set_faults("GET", "/hang-up", Faults{.close_connection = true});
  for (const char* path : {"/cut", "/hang-up"}) {
    Result result = client.send(get(server.url(path)));
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(result.error().kind, ErrorKind::kNetwork) << path;
  }
  // The URL is taken while the server runs; after stop nothing listens on that port, so the
  // failure falls in the connecting phase and has a kind of its own.
  std::string gone = server.url("/x");
  server.stop();
  Result refused = client.send(get(gone));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ErrorKind::kConnect);
}

TEST_F(ClientTest, ErrorsNameNeitherQueryNorHeaderValues) {
  // The stall is a means to get an error whose message names the request.
  server.set_faults("GET", "/secret", Faults{.stall = Faults::Stall::kBeforeHeaders});
  Request request = get(server.url("/secret?token=hunter2"));
  request.add_header("Authorization", "Bearer hunter2");
  request.total_timeout = 200ms;
  Result result = client.send(request);
  ASSERT_FALSE(result.ok());
  // The path must stay in the message to make it useful. The same word serves as query token and
  // as credential, so one search covers both places.
  EXPECT_NE(result.error().message.find("/secret"), std::string::npos);
  EXPECT_EQ(result.error().message.find("hunter2"), std::string::npos) << result.error().message;
}

TEST_F(ClientTest, FormAndMultipartBodiesArriveAsSent) {
  server.reply("POST", "/form", Reply{.body = "{}"});
  Request form = get(server.url("/form"));
  form.method = "POST";
  // A space, "&", "=" and non-ASCII text are the characters that would split or damage the pairs
  // if they were sent unencoded.
  form.set_form({{"client_id", "a b"}, {"code", "x&y=z"}, {"名", "值"}});
  ASSERT_TRUE(client.send(form).ok());

  Request multipart = get(server.url("/form"));
  multipart.method = "POST";
  // The explicit length of 3 is needed because the content begins with a zero byte; built from the
  // literal alone the string would be empty.
  multipart.parts = {{"target", "U_1_0"}, {"file", std::string("\0\x01\xff", 3), "a.bin", "application/octet-stream"}};
  ASSERT_TRUE(client.send(multipart).ok());

  Request raw = get(server.url("/form"));
  raw.method = "POST";
  raw.body = R"({"k":1})";
  raw.content_type = "application/json";
  ASSERT_TRUE(client.send(raw).ok());

  // The three requests were sent one after another, so the record holds them in that order: form,
  // multipart, raw.
  std::vector<RecordedRequest> seen = server.requests_to("/form");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].form, (testing::NameValues{{"client_id", "a b"}, {"code", "x&y=z"}, {"名", "值"}}));
  ASSERT_EQ(seen[1].parts.size(), 2u);
  EXPECT_EQ(seen[1].parts[0].name, "target");
  EXPECT_EQ(seen[1].parts[0].content, "U_1_0");
  EXPECT_EQ(seen[1].parts[1].filename, "a.bin");
  EXPECT_EQ(seen[1].parts[1].content_type, "application/octet-stream");
  EXPECT_EQ(seen[1].parts[1].content, std::string("\0\x01\xff", 3));
  EXPECT_EQ(seen[2].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[2].body, R"({"k":1})");
}

TEST_F(ClientTest, SendsHeadersAndTheDefaultUserAgent) {
  server.reply("GET", "/h", Reply{});
  Client branded(ClientSettings{.user_agent = "Ovidra/0.1"});
  Request plain = get(server.url("/h"));
  // Two headers of one name must both go out. The check below reads the first through header() and
  // looks for the second in the server's full list.
  plain.add_header("X-Twice", "1");
  plain.add_header("X-Twice", "2");
  Request own = get(server.url("/h"));
  own.add_header("User-Agent", "Custom/1");
  ASSERT_TRUE(branded.send(plain).ok());
  ASSERT_TRUE(branded.send(own).ok());

  std::vector<RecordedRequest> seen = server.requests_to("/h");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("User-Agent"), "Ovidra/0.1");
  EXPECT_EQ(seen[0].header("X-Twice"), "1");
  EXPECT_EQ(
      std::count(seen[0].headers.begin(), seen[0].headers.end(), std::pair<std::string, std::string>{"X-Twice", "2"}),
      1);
  // A User-Agent given on the request takes the place of the client's own.
  EXPECT_EQ(seen[1].header("User-Agent"), "Custom/1");
}

TEST_F(ClientTest, StreamsChunksAndCancels) {
  std::string media(300000, 'm');
  server.serve_bytes("/media", media);
  std::string streamed;
  Request stream = get(server.url("/media"));
  // The pieces are joined in arrival order, so comparing with the whole also shows that none was
  // lost, repeated or swapped.
  stream.on_chunk = [&](std::string_view chunk) {
    streamed += chunk;
    return true;
  };
  Result whole = client.send(stream);
  ASSERT_TRUE(whole.ok()) << whole.error().message;
  EXPECT_EQ(streamed, media);
  EXPECT_TRUE(whole.response().body.empty());

  Request stop_at_chunk = get(server.url("/media"));
  // Refusing the first piece ends the exchange as cancelled, a kind distinct from a network
  // failure.
  stop_at_chunk.on_chunk = [](std::string_view) { return false; };
  Result stopped = client.send(stop_at_chunk);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().kind, ErrorKind::kCancelled);
}

TEST_F(ClientTest, TheHeadOfTheFinalAnswerComesBeforeItsFirstChunk) {
  server.serve_bytes("/media", std::string(5000, 'm'));
  server.reply("GET", "/moved", redirect_to("/media"));
  // Both callbacks append to one list, which makes their order visible. Had the redirect's answer
  // been shown too, the first entry would start with 302 instead of 200.
  std::vector<std::string> seen;
  Request stream = get(server.url("/moved"));
  stream.on_head = [&](const Response& head) {
    seen.push_back(std::to_string(head.status) + " " + head.header("Content-Length").value_or("none"));
    return true;
  };
  stream.on_chunk = [&](std::string_view) {
    seen.emplace_back("chunk");
    return true;
  };
  ASSERT_TRUE(client.send(stream).ok());
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], "200 5000");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "200 5000"), 1);
  EXPECT_EQ(seen.back(), "chunk");

  Request refused = get(server.url("/media"));
  refused.on_head = [](const Response&) { return false; };
  // Has to be set for the refusal to be tested: a chunk handed over after on_head returned false
  // fails the test here.
  refused.on_chunk = [](std::string_view) {
    ADD_FAILURE() << "no chunk after a refused head";
    return true;
  };
  Result stopped = client.send(refused);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().kind, ErrorKind::kCancelled);
}

TEST_F(ClientTest, ProgressCallbackCancelsEvenWhileNothingMoves) {
  server.serve_bytes("/slow", std::string(100000, 's'));
  // At 20000 bytes a second the 100000 bytes take about 5 s, so the callback can cancel near 10000
  // while the transfer is still under way.
  server.set_faults("GET", "/slow", Faults{.bytes_per_second = 20000});
  server.reply("GET", "/stuck", Reply{.body = "never"});
  server.set_faults("GET", "/stuck", Faults{.stall = Faults::Stall::kAfterHeaders});

  std::optional<std::uint64_t> expected;
  Request slow = get(server.url("/slow"));
  slow.on_progress = [&](const Progress& progress) {
    // Each call overwrites the value; what remains is the size known at the moment of cancelling,
    // taken from the declared length.
    expected = progress.expected;
    return progress.received < 10000;
  };
  Result cancelled = client.send(slow);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().kind, ErrorKind::kCancelled);
  EXPECT_EQ(expected, 100000u);

  Clock::time_point start = Clock::now();
  Request stuck = get(server.url("/stuck"));
  // No bytes move after the headers, so the callback can cancel only if it is also called while
  // idle. Idle calls come about once a second, hence the bound of 3 s for a refusal due after 300
  // ms.
  stuck.on_progress = [&](const Progress&) { return Clock::now() - start < 300ms; };
  Result stalled = client.send(stuck);
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().kind, ErrorKind::kCancelled);
  EXPECT_LT(Clock::now() - start, 3s);
}

// Two fake hosts under names of their own, so that a redirect can change host.
class RedirectCredentialsTest : public ::testing::Test {
 protected:
  // Reads the ports of both servers, so they must be declared before the client: members are
  // initialised in order of declaration.
  RedirectCredentialsTest()
      : client(ClientSettings{.loopback = {{"a.test", "127.0.0.1:" + std::to_string(a.port())},
                                           {"b.test", "127.0.0.1:" + std::to_string(b.port())}}}) {}

  FakeServer a;
  FakeServer b;
  Client client;
};

TEST_F(RedirectCredentialsTest, DropsCredentialsWhenTheOriginChanges) {
  a.reply("GET", "/same", redirect_to("/landing"));
  a.reply("GET", "/landing", Reply{});
  a.reply("GET", "/away", redirect_to("http://b.test/landing"));
  b.reply("GET", "/landing", Reply{});
  b.reply("GET", "/back", redirect_to("http://a.test/landing"));
  // Only the port differs from the starting URL, which is enough to change the origin. The route
  // for a.test still leads to the first server, although it does not listen on port 1.
  a.reply("GET", "/other-port", redirect_to("http://a.test:1/landing"));
  struct Case {
    std::string url;
    FakeServer* lands_on;
    bool credentials_kept;
  };
  // What counts is the origin the request began with: a request begun on b.test loses its
  // credentials at a.test, although that host keeps them in the first case.
  const Case cases[] = {
      {"http://a.test/same", &a, true},
      {"http://a.test/away", &b, false},
      // Dropped once, dropped for good, also on the way back.
      {"http://b.test/back", &a, false},
      {"http://a.test/other-port", &a, false},
  };
  for (const Case& c : cases) {
    // Three of the cases land on the same server and path, so old records must go for the count of
    // 1 below to hold.
    a.clear_requests();
    b.clear_requests();
    Request request = get(c.url);
    request.add_header("Authorization", "Bearer t");
    // Written in lower case and not marked sensitive: Cookie is recognised by its name, whatever
    // the case. X-Session depends on its mark instead, and X-Plain must survive every hop.
    request.add_header("cookie", "UID=1");
    request.add_header("X-Session", "s", true);
    request.add_header("X-Plain", "p");
    Result result = client.send(request);
    ASSERT_TRUE(result.ok()) << c.url << ": " << result.error().message;
    std::vector<RecordedRequest> landed = c.lands_on->requests_to("/landing");
    ASSERT_EQ(landed.size(), 1u) << c.url;
    EXPECT_EQ(landed[0].has_header("Authorization"), c.credentials_kept) << c.url;
    EXPECT_EQ(landed[0].has_header("Cookie"), c.credentials_kept) << c.url;
    EXPECT_EQ(landed[0].has_header("X-Session"), c.credentials_kept) << c.url;
    EXPECT_EQ(landed[0].header("X-Plain"), "p") << c.url;
  }
}

TEST_F(RedirectCredentialsTest, AllowRedirectSeesEveryHopBeforeItIsSent) {
  a.reply("GET", "/start", redirect_to("/middle"));
  a.reply("GET", "/middle", redirect_to("http://b.test/landing?key=k"));
  b.reply("GET", "/landing", Reply{});
  std::vector<std::string> shown;
  Request request = get("http://a.test/start?key=k");
  // Records each target before judging it, so the list also holds the one that is refused. The
  // starting URL is not in it, as the callback sees redirect targets only.
  request.allow_redirect = [&](const url::Url& target) {
    shown.push_back(target.href());
    return *target.host() == "a.test";
  };
  Result result = client.send(request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::kRedirectRefused);
  // The refused target had a query; the message must not repeat it.
  EXPECT_EQ(result.error().message.find("key="), std::string::npos) << result.error().message;
  EXPECT_EQ(shown, (std::vector<std::string>{"http://a.test/middle", "http://b.test/landing?key=k"}));
  EXPECT_EQ(a.requests_to("/middle").size(), 1u);
  EXPECT_TRUE(b.requests().empty());

  // The service-only rule: the same origin is followed, another host is not.
  Request same = get("http://a.test/start");
  same.allow_redirect = only_to_origin_of(same.url);
  // Takes the place of the redirect scripted for this path above, so the chain now ends on the
  // first host.
  a.reply("GET", "/middle", Reply{.body = "here"});
  Result followed = client.send(same);
  ASSERT_TRUE(followed.ok()) << followed.error().message;
  EXPECT_EQ(followed.response().body, "here");
  Request away = get("http://a.test/away");
  a.reply("GET", "/away", redirect_to("http://b.test/landing"));
  away.allow_redirect = only_to_origin_of(away.url);
  EXPECT_EQ(client.send(away).error().kind, ErrorKind::kRedirectRefused);
  // The second server's record was not cleared during the test, so this covers both refusals.
  EXPECT_TRUE(b.requests().empty());
}

TEST(ClientTls, VerifiesAgainstTheTestCaAndServesProductionNames) {
  // The certificate covers this one name, which the last case below relies on.
  testing::TestCertificates certs({"api.themoviedb.org"});
  FakeServer tmdb(FakeServer::Options{.tls = &certs});
  tmdb.reply("GET", "/3/configuration", Reply{.body = R"({"images":{}})", .content_type = "application/json"});
  // The route changes only where the connection goes. The URL, the Host header and the name
  // checked in the certificate remain those of the real service.
  std::map<std::string, std::string> loopback = {{"api.themoviedb.org", "127.0.0.1:" + std::to_string(tmdb.port())}};

  Client trusting(ClientSettings{.ca_file = certs.ca_file(), .loopback = loopback});
  Result result = trusting.send(get("https://api.themoviedb.org/3/configuration"));
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result.response().body, R"({"images":{}})");
  ASSERT_EQ(tmdb.requests().size(), 1u);
  EXPECT_EQ(tmdb.requests()[0].header("Host"), "api.themoviedb.org");

  // Same server and route, but without the test CA file: the system's store does not know that CA,
  // so the certificate is refused.
  Client system_store(ClientSettings{.loopback = loopback});
  Result refused = system_store.send(get("https://api.themoviedb.org/3/configuration"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ErrorKind::kTls);

  // Here the CA is accepted and the route works, so the host name missing from the certificate is
  // the one thing left to fail.
  Client wrong_name(ClientSettings{.ca_file = certs.ca_file(),
                                   .loopback = {{"image.tmdb.org", "127.0.0.1:" + std::to_string(tmdb.port())}}});
  Result mismatch = wrong_name.send(get("https://image.tmdb.org/t/p/x.jpg"));
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().kind, ErrorKind::kTls);
}

TEST(ClientSettingsCheck, RefusesARouteOffTheMachine) {
  EXPECT_THROW(Client(ClientSettings{.loopback = {{"api.example", "10.0.0.1:80"}}}), std::invalid_argument);
}

TEST_F(ClientTest, ServesConcurrentRequestsFromCopies) {
  server.on("GET", "/echo", [](const RecordedRequest& request) { return Reply{.body = request.query_value("n")}; });
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    // Each thread owns a copy of the client, and the captured copy is const, so send must be
    // callable on a const Client. The loop counter t is captured by value because it changes while
    // the threads run.
    threads.emplace_back([&, t, copy = client] {
      for (int i = 0; i < 5; ++i) {
        // Every request has a number of its own, such as 302 for thread 3 and i = 2, so an answer
        // delivered to the wrong caller would not match.
        std::string n = std::to_string(t * 100 + i);
        Result result = copy.send(get(server.url("/echo?n=" + n)));
        if (result.ok() && result.response().body == n) ++good;
      }
    });
  }
  // Must come before good is read and before the locals captured by reference go out of scope.
  for (std::thread& thread : threads) thread.join();
  // 8 threads with 5 requests each.
  EXPECT_EQ(good.load(), 40);
}

}  // namespace
}  // namespace ovidra::http
