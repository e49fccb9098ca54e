#include "common/http/error.h"

#include "common/url/url.h"

namespace ovidra::http {

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid_request:
      return "invalid_request";
    case ErrorKind::protocol_refused:
      return "protocol_refused";
    case ErrorKind::connect:
      return "connect";
    case ErrorKind::tls:
      return "tls";
    case ErrorKind::timeout:
      return "timeout";
    case ErrorKind::too_large:
      return "too_large";
    case ErrorKind::cancelled:
      return "cancelled";
    case ErrorKind::too_many_redirects:
      return "too_many_redirects";
    case ErrorKind::network:
      return "network";
    case ErrorKind::http_status:
      return "http_status";
  }
  return "network";
}

Result require_success(Result result) {
  if (!result.ok() || result.response().is_success()) return result;
  int status = result.response().status;
  return Error{
      ErrorKind::http_status,
      "HTTP status " + std::to_string(status) + " from " + std::string(url::strip_query(result.response().url)),
      status};
}

}  // namespace ovidra::http
