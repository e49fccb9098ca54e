// FakeServer: a scripted HTTP or HTTPS server on the loopback interface, for tests of clients.
//
// It binds 127.0.0.1 on an ephemeral port at construction and serves from its own threads until
// it is destroyed, stop() is called, or its watchdog fires (Options::lifetime after construction),
// so a stuck test never leaves it running. Stopping releases every stalled answer and cuts its
// connection. Connections are not kept alive: each answer says "Connection: close".
//
// Routes are method + exact path (the query is not part of the match); a request for a path with
// no route gets 404. HEAD is answered by the GET route without a body. Every request, routed or
// not, is recorded before it is answered. Routes and faults may be changed at any time from any
// thread; a request uses the route as it stood when the request arrived.
//
// Faults are per route and applied to its answers: a delay before answering; a stall (no answer
// at all, headers and then no body, or part of the body) lasting until the server stops; a truncated body (the full
// Content-Length declared, then the connection closed early); a range-capable route answering 200
// with the whole body (Range ignored); the connection closed without an answer; a status with a
// retry-after header instead of the route's answer; and a bandwidth throttle on the body. Faults
// may be limited to ranges starting in a span of bytes (from_byte, to_byte).
// set_faults applies to every later request of the route, fail_next only to the next `count`.
//
// An HTTPS server loads the certificate and key of a TestCertificates at construction (the files
// may be removed afterwards); clients verify it with that object's CA file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/http/recorded_request.h"
#include "testing/tls/test_certificates.h"

namespace ovidra::testing {

// What a route answers. With `ranges` set, the body (from `body`, or from `body_file` when that
// is not empty) is served with Accept-Ranges and a Range header gets 206 and Content-Range, or
// 416 when unsatisfiable. With `chunked` set, the body goes out in chunked transfer coding with no
// Content-Length (ranges, truncation and the throttle do not apply then).
struct Reply {
  int status = 200;
  NameValues headers;
  std::string body;
  std::filesystem::path body_file;
  std::string content_type = "text/plain; charset=utf-8";
  bool ranges = false;
  bool chunked = false;
};

struct Faults {
  enum class Stall { kNone, kBeforeHeaders, kAfterHeaders };

  std::chrono::milliseconds delay{0};
  Stall stall = Stall::kNone;
  std::optional<std::size_t> truncate_after;  // body bytes sent before the connection closes
  std::optional<std::size_t> stall_after;     // body bytes sent before the answer stalls until the server stops
  bool ignore_range = false;
  bool close_connection = false;
  std::optional<int> status;  // answer this status, empty body, with `retry_after` when not empty
  std::string retry_after;
  std::size_t bytes_per_second = 0;  // 0: unthrottled
  // When either is set, the faults apply only to requests whose first byte asked for (0 without
  // a Range) lies in [from_byte, to_byte); the others are answered as if there were none.
  std::optional<std::uint64_t> from_byte;
  std::optional<std::uint64_t> to_byte;
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeServer {
 public:
  struct Options {
    const TestCertificates* tls = nullptr;  // HTTPS when set
    std::chrono::seconds lifetime{90};
    // The send buffer of every connection, in bytes; 0: the system's, which grows to megabytes on
    // the loopback interface and so takes in far more of an answer than a client ever reads.
    int send_buffer_bytes = 0;
  };

  FakeServer();
  explicit FakeServer(Options options);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", no trailing slash.
  std::string base_url() const;
  // base_url() followed by `path_and_query`, which starts with "/".
  std::string url(std::string_view path_and_query) const;

  void on(std::string method, std::string path, Handler handler);
  void reply(std::string method, std::string path, Reply reply);
  // A GET route serving bytes or a file with byte ranges.
  void serve_bytes(std::string path, std::string bytes, std::string content_type = "application/octet-stream");
  void serve_file(std::string path, std::filesystem::path file, std::string content_type = "application/octet-stream");

  void set_faults(std::string_view method, std::string_view path, Faults faults);
  void fail_next(std::string_view method, std::string_view path, Faults faults, int count = 1);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  // Waits until at least `count` requests have been recorded; false when `timeout` passes first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  void clear_requests();
  // Body bytes of ranged and plain answers written to clients so far, over all routes.
  std::uint64_t body_bytes_sent() const;

  // Stops serving now; idempotent. The destructor calls it.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ovidra::testing
