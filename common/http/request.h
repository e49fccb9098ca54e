// Request: everything one HTTP exchange needs, built by the caller and handed to Client::send.
//
// The URL must be absolute http or https; anything else is refused before any I/O. Headers go out
// in the given order; several with one name are all sent. A header marked `sensitive` (and always
// Authorization and Cookie) is dropped when a redirect leaves the origin (scheme, host and port)
// of the URL it was meant for; no header value is ever written to an error or log.
//
// The body is either `body` (with `content_type`, sent as given) or, when `parts` is not empty, a
// multipart/form-data body of those parts; set_form fills `body` with an
// application/x-www-form-urlencoded text. A request with both is refused.
//
// Limits hold on every request: `connect_timeout` for the connection (TLS included),
// `total_timeout` for the whole exchange including redirects, `stall_timeout` for a transfer that
// moves fewer than `low_speed_bytes_per_second` bytes a second for that long (whole seconds,
// rounded up; the wait for the first byte counts, unless `stall_counts_from_first_byte` is set: then
// the floor holds only from the answer's first byte on, and the wait for it is bounded by
// `total_timeout` alone), `max_body_bytes` for the response body
// (declared or received: the exchange stops and reports too_large; streamed bodies count too, so
// raise it for large downloads), `max_redirects` hops followed.
//
// Redirects: with `allow_redirect` set, each redirect target is shown to it before anything is
// sent there; false ends the exchange with redirect_refused. A caller that checked the first URL
// against a rule gives the same rule here, so no hop escapes it.
//
// Streaming: with `on_chunk` set, body bytes are handed to it as they arrive and not kept in the
// response; returning false cancels. `on_head` sees the final answer's status and headers once,
// before its first body byte (not for a redirect's answer, nor for an answer without a body);
// returning false cancels. `on_progress` is called often while data moves and about once
// a second while it does not; returning false cancels. Both run on the thread calling send.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http/response.h"
#include "common/url/form_encoding.h"
#include "common/url/url.h"

namespace ovidra::http {

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;
};

struct MultipartPart {
  std::string name;
  std::string content;
  std::string filename;      // empty: a plain field
  std::string content_type;  // empty: none given
};

struct Progress {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> expected;  // the declared body size, when known
  std::uint64_t sent = 0;
};

inline constexpr std::uint64_t kDefaultMaxBodyBytes = 32ull * 1024 * 1024;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  std::string content_type;
  std::vector<MultipartPart> parts;

  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds total_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(20);
  std::uint64_t low_speed_bytes_per_second = 1;
  bool stall_counts_from_first_byte = false;
  std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;
  int max_redirects = 5;
  std::function<bool(const url::Url& target)> allow_redirect;

  std::function<bool(const Response& head)> on_head;
  std::function<bool(std::string_view chunk)> on_chunk;
  std::function<bool(const Progress&)> on_progress;

  void add_header(std::string name, std::string value, bool sensitive = false);
  void set_form(const url::FormPairs& pairs);
};

}  // namespace ovidra::http
