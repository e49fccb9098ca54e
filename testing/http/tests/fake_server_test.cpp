/*
 * Drives the fake server through real httplib clients over loopback and checks both sides: what
 * the client receives and what the server recorded. Each test builds its own server, so routes,
 * faults and logs do not mix. Tests of stalls give the client a short read timeout, or end the
 * server, so that something definite ends the wait; tests of timing assert bounds chosen to tell
 * the intended cause from the client's own timeout.
 */
#include "testing/http/fake_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>

#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kTen = "0123456789";

// The five-second read timeout makes an answer that never comes fail the test long before the
// server's default lifetime of 90 seconds.
httplib::Client client_of(const FakeServer& server) {
  httplib::Client client(server.base_url());
  client.set_read_timeout(5, 0);
  return client;
}

TEST(FakeServer, RecordsQueryHeadersAndAnswersFromTheHandler) {
  FakeServer server;
  server.on("GET", "/items", [](const RecordedRequest& request) {
    // The repeated "b" shows that query_value gives the first of several values: the header must
    // be "2", not "3".
    return Reply{.status = 201, .headers = {{"X-Seen", request.query_value("b")}}, .body = "ok"};
  });
  httplib::Client client = client_of(server);
  auto result = client.Get("/items?b=2&a=x%20y&b=3", httplib::Headers{{"X-Token", "t1"}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 201);
  EXPECT_EQ(result->body, "ok");
  EXPECT_EQ(result->get_header_value("X-Seen"), "2");

  std::vector<RecordedRequest> requests = server.requests_to("/items");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/items?b=2&a=x%20y&b=3");
  // The order b, a, b would be lost if the pairs came from a container sorted by name.
  EXPECT_EQ(requests[0].query, (NameValues{{"b", "2"}, {"a", "x y"}, {"b", "3"}}));
  EXPECT_EQ(requests[0].header("x-token"), "t1");
  // The library adds this entry to the headers itself; the client did not send it.
  EXPECT_FALSE(requests[0].has_header("REMOTE_ADDR"));
  EXPECT_LE(requests[0].arrived, Clock::now());
}

TEST(FakeServer, UnknownPathIsNotFoundAndStillRecorded) {
  FakeServer server;
  auto result = client_of(server).Get("/missing");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 404);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/missing");
}

// The names z, a and second, file, first are out of alphabetical order on purpose, so that sorting
// anywhere on the way would show.
TEST(FakeServer, RecordsFormAndMultipartBodiesInOrder) {
  FakeServer server;
  server.reply("POST", "/form", Reply{.body = "{}"});
  httplib::Client client = client_of(server);
  ASSERT_TRUE(client.Post("/form", "z=1&a=%E4%B8%AD+x", "application/x-www-form-urlencoded"));
  ASSERT_TRUE(client.Post(
      "/form", httplib::MultipartFormDataItems{
                   {"second", "2", "", ""}, {"file", "bytes\r\n", "a.srt", "text/plain"}, {"first", "1", "", ""}}));

  std::vector<RecordedRequest> requests = server.requests_to("/form");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].form, (NameValues{{"z", "1"}, {"a", "\xE4\xB8\xAD x"}}));
  // The raw body stays encoded; only the form pairs are decoded.
  EXPECT_EQ(requests[0].body, "z=1&a=%E4%B8%AD+x");
  ASSERT_EQ(requests[1].parts.size(), 3u);
  EXPECT_EQ(requests[1].parts[0].name, "second");
  EXPECT_EQ(requests[1].parts[1].name, "file");
  EXPECT_EQ(requests[1].parts[1].filename, "a.srt");
  EXPECT_EQ(requests[1].parts[1].content_type, "text/plain");
  EXPECT_EQ(requests[1].parts[1].content, "bytes\r\n");
  EXPECT_EQ(requests[1].parts[2].content, "1");
}

TEST(FakeServer, ServesByteRanges) {
  FakeServer server;
  server.serve_bytes("/media", kTen);
  struct Case {
    const char* range;
    int status;
    std::string body;
    std::string content_range;
  };
  const Case cases[] = {
      {"", 200, kTen, ""},
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
  };
  httplib::Client client = client_of(server);
  for (const Case& c : cases) {
    httplib::Headers headers;
    // The empty string in the table means that no Range header is sent, rather than one with an
    // empty value.
    if (*c.range != '\0') headers.emplace("Range", c.range);
    auto result = client.Get("/media", headers);
    ASSERT_TRUE(result) << c.range;
    EXPECT_EQ(result->status, c.status) << c.range;
    EXPECT_EQ(result->body, c.body) << c.range;
    // An absent header reads as an empty string, which is what the table holds for the 200 answer.
    EXPECT_EQ(result->get_header_value("Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(result->get_header_value("Accept-Ranges"), "bytes") << c.range;
  }
}

TEST(FakeServer, ServesAFileWithRanges) {
  const TempFolder folder;
  const std::filesystem::path file = folder / "served";
  // 200004 bytes take several reads of 64 KiB, and the range starting at 200000 must return just
  // the last four, which fails if the start is not added to the read position.
  write_test_file(file, std::string(200000, 'a') + "tail");
  FakeServer server;
  server.serve_file("/file", file);
  httplib::Client client = client_of(server);
  auto whole = client.Get("/file");
  auto tail = client.Get("/file", httplib::Headers{{"Range", "bytes=200000-"}});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body.size(), 200004u);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, "tail");
}

TEST(FakeServer, ChunkedReplyDeclaresNoLength) {
  FakeServer server;
  // Larger than two 64 KiB pieces, so the body needs three chunks before the closing one.
  server.reply("GET", "/stream", Reply{.body = std::string(150000, 'c'), .chunked = true});
  auto result = client_of(server).Get("/stream");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->body, std::string(150000, 'c'));
  EXPECT_FALSE(result->has_header("Content-Length"));
  EXPECT_EQ(result->get_header_value("Transfer-Encoding"), "chunked");
}

// The same range gets 206 and three bytes when the fault is not set.
TEST(FakeServer, IgnoreRangeAnswersTheWholeBody) {
  FakeServer server;
  server.serve_bytes("/media", kTen);
  server.set_faults("GET", "/media", Faults{.ignore_range = true});
  auto result = client_of(server).Get("/media", httplib::Headers{{"Range", "bytes=2-4"}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, kTen);
}

TEST(FakeServer, ByteSpanLimitsTheFaultsToRangesStartingInIt) {
  FakeServer server;
  server.serve_bytes("/media", kTen);
  server.set_faults("GET", "/media", Faults{.ignore_range = true, .from_byte = 3, .to_byte = 6});
  httplib::Client client = client_of(server);
  struct Case {
    const char* range;
    int status;
  };
  // Status 200 shows the fault in force and 206 shows it dropped. The starts 2, 3, 5 and 6 test
  // both edges of the span: 3 is inside, 6 is not.
  for (const Case& c : {Case{"bytes=2-4", 206}, Case{"bytes=3-", 200}, Case{"bytes=5-8", 200}, Case{"bytes=6-", 206}}) {
    auto result = client.Get("/media", httplib::Headers{{"Range", c.range}});
    ASSERT_TRUE(result) << c.range;
    EXPECT_EQ(result->status, c.status) << c.range;
  }
}

TEST(FakeServer, DelayHoldsTheAnswer) {
  FakeServer server;
  server.reply("GET", "/slow", Reply{.body = "late"});
  server.set_faults("GET", "/slow", Faults{.delay = 300ms});
  Clock::time_point start = Clock::now();
  auto result = client_of(server).Get("/slow");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->body, "late");
  // Only a lower bound is checked, since an upper one would depend on the load of the machine.
  EXPECT_GE(Clock::now() - start, 300ms);
}

TEST(FakeServer, StallBeforeHeadersSendsNothing) {
  FakeServer server;
  server.reply("GET", "/stuck", Reply{.body = "never"});
  server.set_faults("GET", "/stuck", Faults{.stall = Faults::Stall::kBeforeHeaders});
  httplib::Client client = client_of(server);
  // The client gives up after one second; the server's destructor then releases the worker that is
  // still stalled.
  client.set_read_timeout(1, 0);
  auto result = client.Get("/stuck");
  EXPECT_FALSE(result);
  // A read error, not a connection error: the request went out and no answer came.
  EXPECT_EQ(result.error(), httplib::Error::Read);
}

TEST(FakeServer, StallAfterHeadersSendsHeadersButNoBody) {
  FakeServer server;
  server.reply("GET", "/stuck", Reply{.body = "never"});
  server.set_faults("GET", "/stuck", Faults{.stall = Faults::Stall::kAfterHeaders});
  httplib::Client client = client_of(server);
  client.set_read_timeout(1, 0);
  int status = 0;
  std::string body;
  // The callbacks keep what arrived before the failure, since the failed result carries no
  // response to inspect.
  auto result = client.Get(
      "/stuck",
      [&](const httplib::Response& response) {
        status = response.status;
        return true;
      },
      [&](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
      });
  EXPECT_FALSE(result);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "");
}

TEST(FakeServer, TruncatedBodyClosesAfterTheGivenBytes) {
  FakeServer server;
  server.serve_bytes("/media", kTen);
  server.set_faults("GET", "/media", Faults{.truncate_after = 4});
  std::string body;
  std::string declared;
  auto result = client_of(server).Get(
      "/media",
      [&](const httplib::Response& response) {
        declared = response.get_header_value("Content-Length");
        return true;
      },
      [&](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
      });
  // Ten bytes are declared and four arrive, so the client must report a failure instead of a short
  // body.
  EXPECT_FALSE(result);
  EXPECT_EQ(declared, "10");
  EXPECT_EQ(body, "0123");
}

TEST(FakeServer, StallAfterBytesSendsThemThenNothing) {
  FakeServer server;
  server.serve_bytes("/media", kTen);
  server.set_faults("GET", "/media", Faults{.stall_after = 4});
  httplib::Client client = client_of(server);
  client.set_read_timeout(1, 0);
  std::string body;
  auto result = client.Get("/media", [&](const char* data, std::size_t size) {
    body.append(data, size);
    return true;
  });
  // The connection stays open after the four bytes, so it is the read timeout that ends the
  // request.
  EXPECT_FALSE(result);
  EXPECT_EQ(result.error(), httplib::Error::Read);
  EXPECT_EQ(body, "0123");
}

TEST(FakeServer, CloseConnectionAnswersNothing) {
  FakeServer server;
  server.reply("GET", "/gone", Reply{.body = "never"});
  server.set_faults("GET", "/gone", Faults{.close_connection = true});
  auto result = client_of(server).Get("/gone");
  EXPECT_FALSE(result);
  // The request is logged before the connection is cut, so it counts although it got no answer.
  EXPECT_EQ(server.requests_to("/gone").size(), 1u);
}

TEST(FakeServer, FailNextAnswersTheStatusThenTheRoute) {
  FakeServer server;
  server.reply("GET", "/api", Reply{.body = "fine"});
  // The count of 2 covers just the two requests of the loop; the third falls back to the route's
  // own answer.
  server.fail_next("GET", "/api", Faults{.status = 429, .retry_after = "3"}, 2);
  httplib::Client client = client_of(server);
  for (int i = 0; i < 2; ++i) {
    auto limited = client.Get("/api");
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->status, 429);
    EXPECT_EQ(limited->get_header_value("retry-after"), "3");
  }
  auto fine = client.Get("/api");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 200);
  EXPECT_EQ(fine->body, "fine");
}

TEST(FakeServer, ThrottleLimitsTheBodyRate) {
  FakeServer server;
  server.serve_bytes("/media", std::string(20000, 'x'));
  server.set_faults("GET", "/media", Faults{.bytes_per_second = 40000});
  Clock::time_point start = Clock::now();
  auto result = client_of(server).Get("/media");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->body.size(), 20000u);
  // The last of twenty 2000-byte slices is due 19/20 of half a second after the first.
  EXPECT_GE(Clock::now() - start, 450ms);
}

TEST(FakeServer, StopReleasesAStalledRequest) {
  FakeServer server;
  // No handler is needed: setting the fault creates the route, and the stall comes before any
  // answer is looked up.
  server.set_faults("GET", "/stuck", Faults{.stall = Faults::Stall::kBeforeHeaders});
  // On another thread because the call blocks until the server stops.
  auto pending = std::async(std::launch::async, [&] { return static_cast<bool>(client_of(server).Get("/stuck")); });
  // Without this wait, stop() could run before the request arrives, and the test would show only a
  // refused connection.
  ASSERT_TRUE(server.wait_for_requests(1, 10s));
  Clock::time_point start = Clock::now();
  server.stop();
  EXPECT_FALSE(pending.get());
  // Well below the client's read timeout of five seconds, so only the release by stop() can have
  // ended the request in time.
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(FakeServer, WatchdogStopsTheServerAfterItsLifetime) {
  FakeServer server(FakeServer::Options{.lifetime = 1s});
  // The path has no handler, so the client gets the headers of the 404 answer and then waits for
  // its body.
  server.set_faults("GET", "/stuck", Faults{.stall = Faults::Stall::kAfterHeaders});
  httplib::Client client = client_of(server);
  // Much longer than the five-second bound below, so that the client's own timeout cannot pass for
  // the watchdog.
  client.set_read_timeout(30, 0);
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(client.Get("/stuck"));
  EXPECT_LT(Clock::now() - start, 5s);
  // A new connection fails as well, so the server has stopped serving and not merely dropped the
  // stalled answer.
  EXPECT_FALSE(client_of(server).Get("/stuck"));
}

// Two clients differ only in whether they are given the test CA: the first must get the answer,
// the second must fail while verifying the certificate.
TEST(FakeServer, HttpsVerifiesAgainstTheTestCaOnly) {
  // Lives until the end of the test because the client needs its CA file to connect.
  TestCertificates certs;
  FakeServer server(FakeServer::Options{.tls = &certs});
  server.reply("GET", "/secure", Reply{.body = "sealed"});
  EXPECT_TRUE(server.base_url().starts_with("https://127.0.0.1:"));

  httplib::Client trusting(server.base_url());
  trusting.set_ca_cert_path(certs.ca_file().c_str());
  trusting.enable_server_certificate_verification(true);
  auto result = trusting.Get("/secure");
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->body, "sealed");

  httplib::Client stranger(server.base_url());
  stranger.enable_server_certificate_verification(true);
  auto refused = stranger.Get("/secure");
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.error(), httplib::Error::SSLServerVerification);
}

}  // namespace
}  // namespace ovidra::testing
