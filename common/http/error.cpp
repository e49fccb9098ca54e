/*
 * Gives each error kind its text name and turns unsuccessful HTTP answers into errors.
 */
#include "common/http/error.h"

#include "common/url/url.h"

namespace ovidra::http {

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kInvalidRequest:
      return "invalid_request";
    case ErrorKind::kProtocolRefused:
      return "protocol_refused";
    case ErrorKind::kConnect:
      return "connect";
    case ErrorKind::kTls:
      return "tls";
    case ErrorKind::kTimeout:
      return "timeout";
    case ErrorKind::kTooLarge:
      return "too_large";
    case ErrorKind::kCancelled:
      return "cancelled";
    case ErrorKind::kTooManyRedirects:
      return "too_many_redirects";
    case ErrorKind::kRedirectRefused:
      return "redirect_refused";
    case ErrorKind::kNetwork:
      return "network";
    case ErrorKind::kHttpStatus:
      return "http_status";
  }
  // Reached only by a value outside the enumeration, as every enumerator returns above; a new kind
  // needs its own case or it reads as "network".
  return "network";
}

Result require_success(Result result) {
  // An existing error passes through unchanged, and testing ok() first matters because response()
  // is valid only then. A 404 goes on to become kHttpStatus with status 404.
  if (!result.ok() || result.response().is_success()) return result;
  int status = result.response().status;
  return Error{
      ErrorKind::kHttpStatus,
      "HTTP status " + std::to_string(status) + " from " + std::string(url::strip_query(result.response().url)),
      status};
}

}  // namespace ovidra::http
