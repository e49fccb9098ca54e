// Turning the service's HTTP answers into JSON values or CommandErrors.
//
// The service spells failure in several ways (a false or zero `state`, non-zero `code` or
// `errno`, an `error` text); each check parses the body (byte-order marks skipped, the strict
// reader), decides success and builds the error with a stable code:
//   read_api_response       open platform, passport, QR status: cloud_authorization_expired
//                           (not retryable) for authorisation failures, else cloud_request_failed;
//   read_playback_response  web calls of history, video, share and rename:
//                           cloud_playback_request_failed;
//   read_web_response       hidden-mode web calls: cloud_hidden_session_unavailable,
//                           cloud_hidden_safe_password_invalid or cloud_hidden_request_failed.
// A body that is not JSON is invalid_cloud_response even with status 200.
//   listing_page_fault      the shape of one folder-listing page that the checks above let through:
//                           anything but a listing (another service's JSON, a changed layout) is
//                           invalid_cloud_response, so it can never read as an empty folder.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error/outcome.h"
#include "common/http/response.h"
#include "common/json/value.h"

namespace ovidra::cloud115 {

Outcome<json::Value> read_api_response(const http::Response& response, bool ignore_state, bool auth_status);
Outcome<json::Value> read_playback_response(const http::Response& response);
Outcome<json::Value> read_web_response(const http::Response& response, std::string_view context);

bool response_state_failed(const json::Value& body, bool ignore_state);
std::optional<std::string> response_error_code(const json::Value& body);
std::string response_error_message(const json::Value& body);
bool looks_like_authorization_failure(std::string_view text);

// A listing page is `state` true, `data` an array of objects (or an object holding one under its
// own `data`), and `count`, where given, an unsigned number; nothing when the page has that shape.
std::optional<CommandError> listing_page_fault(const json::Value& body, std::string_view context);
// A listing that ended with fewer entries than the service's count: an incomplete listing.
CommandError incomplete_listing(std::string_view context, std::uint64_t count, std::uint64_t received);

// The body with leading U+FEFF marks skipped, parsed strictly.
std::optional<json::Value> parse_body(std::string_view body);

}  // namespace ovidra::cloud115
