// Internal to the layer: completing a custom-scheme request with a status, headers and a body.
// Main thread only.
#pragma once

#include <webkit/webkit.h>

#include <string>
#include <utility>
#include <vector>

namespace ovidra::webview {

// The HTTP statuses the layer's schemes answer with.
enum class HttpStatus : unsigned {
  kOk = 200,
  kNoContent = 204,
  kBadRequest = 400,
  kForbidden = 403,
  kNotFound = 404,
  kMethodNotAllowed = 405,
  kInternalServerError = 500,
};

struct SchemeResponse {
  HttpStatus status = HttpStatus::kOk;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

void finish_request(WebKitURISchemeRequest* request, const SchemeResponse& response);
// Completes with a stream of known length (files too large to hold in memory).
void finish_request_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length,
                           const std::string& content_type);
SchemeResponse text_response(HttpStatus status, std::string text);

}  // namespace ovidra::webview
