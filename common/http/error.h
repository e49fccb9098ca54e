// Error and Result: how an exchange fails, as a value.
//
// Kinds:
//   invalid_request     the request cannot be sent as built (bad URL, method, header, both body kinds)
//   protocol_refused    a scheme other than http or https, on the request or on a redirect
//   connect             the host could not be resolved or reached
//   tls                 the TLS handshake or the server's certificate failed
//   timeout             the connect, total or stall limit ran out (a transfer slower than the
//                       request's low-speed limit over the stall window included)
//   too_large           the body exceeded max_body_bytes (declared or received)
//   cancelled           on_head, on_chunk or on_progress returned false
//   too_many_redirects  more than max_redirects hops
//   redirect_refused    the request's allow_redirect refused a hop's target (nothing sent there)
//   network             any other transport failure (connection reset, truncated body, ...)
//   http_status         only from require_success: an answer outside 200..299
// `message` is for logs, in English: it names the method and the URL without its query, never a
// header value. A Result holds either a Response or an Error.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/http/response.h"

namespace ovidra::http {

enum class ErrorKind {
  kInvalidRequest,
  kProtocolRefused,
  kConnect,
  kTls,
  kTimeout,
  kTooLarge,
  kCancelled,
  kTooManyRedirects,
  kRedirectRefused,
  kNetwork,
  kHttpStatus,
};

std::string_view to_string(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::kNetwork;
  std::string message;
  int status = 0;  // http_status only
};

class Result {
 public:
  Result(Response response) : value_(std::move(response)) {}
  Result(Error error) : value_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<Response>(value_); }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  const Response& response() const& { return std::get<Response>(value_); }
  Response&& response() && { return std::get<Response>(std::move(value_)); }
  // Only when !ok().
  const Error& error() const { return std::get<Error>(value_); }

 private:
  std::variant<Response, Error> value_;
};

// Passes a successful answer through; turns any other status into an http_status error.
Result require_success(Result result);

}  // namespace ovidra::http
