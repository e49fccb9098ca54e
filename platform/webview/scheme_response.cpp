/*
 * Turns a status, headers and a body into a finished WebKit custom-scheme request. Short answers
 * travel as a SchemeResponse, often made by text_response, and finish_request wraps their body in
 * a memory stream. Content that should not be held in memory goes through finish_request_stream,
 * which takes an open stream and always answers 200. Both set status, type and headers before
 * finishing, because WebKit reads them from the response at that point.
 */
#include "platform/webview/scheme_response.h"

namespace ovidra::webview {
namespace {

const char* reason_of(HttpStatus status) {
  switch (status) {
    case HttpStatus::kOk:
      return "OK";
    case HttpStatus::kNoContent:
      return "No Content";
    case HttpStatus::kBadRequest:
      return "Bad Request";
    case HttpStatus::kForbidden:
      return "Forbidden";
    case HttpStatus::kNotFound:
      return "Not Found";
    case HttpStatus::kMethodNotAllowed:
      return "Method Not Allowed";
    case HttpStatus::kInternalServerError:
      // Shares the final return, which also gives any value outside the enum a valid reason
      // phrase.
      break;
  }
  return "Internal Server Error";
}

void set_status(WebKitURISchemeResponse* reply, HttpStatus status) {
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(status), reason_of(status));
}

}  // namespace

void finish_request(WebKitURISchemeRequest* request, const SchemeResponse& response) {
  // g_bytes_new copies the body, so the response may be destroyed as soon as this function
  // returns, even if WebKit is still reading.
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  set_status(reply, response.status);
  if (!response.content_type.empty()) webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Extra headers are appended, so a repeated name is kept twice. Content-Type is then set by
  // replacement, which makes the content_type field win over an entry in the list.
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (!response.content_type.empty())
    soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes ownership of the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The stream is not released here: the caller keeps its own reference and must drop it.
void finish_request_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length,
                           const std::string& content_type) {
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, length);
  set_status(reply, HttpStatus::kOk);
  webkit_uri_scheme_response_set_content_type(reply, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  // The page (app://localhost) reads local files across origins, e.g. to draw a still frame.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
}

SchemeResponse text_response(HttpStatus status, std::string text) {
  return SchemeResponse{status, "text/plain; charset=utf-8", std::move(text), {}};
}

}  // namespace ovidra::webview
