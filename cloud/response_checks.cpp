/*
 * Decides whether an HTTP answer succeeded and, if not, which CommandError describes it. The three
 * read functions share one path: parse_body, then the HTTP status together with
 * response_state_failed, then response_error_message and response_error_code for the text; they
 * differ in how they classify the failure. Parsing comes before the status check, so an HTML page
 * sent with status 500 is reported as unrecognised data. listing_page_fault is a further check on
 * a body already parsed.
 */
#include "cloud/response_checks.h"

#include "cloud/file_item.h"
#include "cloud/json_readers.h"
#include "common/json/members.h"
#include "common/json/strict_reader.h"
#include "common/text/letter_case.h"
#include "common/text/white_space.h"

namespace ovidra::cloud115 {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool status_is_authorization(int status) { return status == 401 || status == 403; }

std::string status_text(int status) { return std::to_string(status); }

}  // namespace

std::optional<json::Value> parse_body(std::string_view body) {
  while (body.starts_with(kByteOrderMark)) body.remove_prefix(kByteOrderMark.size());
  return json::parse_strict(body);
}

// Looks for signs of failure, not proof of success: an empty object or a bare array passes.
// `ignore_state` skips only `state`; the other members can still fail the answer.
bool response_state_failed(const json::Value& body, bool ignore_state) {
  if (!body.is_object()) return false;
  if (const json::Value* state = json::member(body, "state"); state && !ignore_state) {
    // Both readers return an optional, and an empty one equals neither false nor 0, so a `state`
    // of an unreadable type is not counted as a failure.
    if (json_bool(*state) == false) return true;
    if (json_i64(*state) == 0) return true;
  }
  if (const json::Value* code = json::member(body, "code")) {
    // A code that cannot be read as a number is passed over; only a readable, non-zero one fails.
    if (const auto number = json_i64(*code); number && *number != 0) return true;
  }
  if (const json::Value* error_number = json::member(body, "errno")) {
    if (const auto number = json_i64(*error_number); number && *number != 0) return true;
  }
  if (const json::Value* error = json::member(body, "error")) {
    if (error->is_string() && !text::is_blank(error->get_ref<const std::string&>())) return true;
    if (error->is_number_integer() || error->is_number_unsigned()) return true;
  }
  return false;
}

// The first key whose value can be read as text decides, in the order listed: {"errno": "7",
// "error_code": "9"} gives "7". With no code to show, the read functions leave that part out of
// their text.
std::optional<std::string> response_error_code(const json::Value& body) {
  if (!body.is_object()) return std::nullopt;
  for (const std::string_view key : {"code", "errno", "errCode", "err_code", "error_code"}) {
    const json::Value* found = json::member(body, key);
    if (!found) continue;
    std::optional<std::string> text = value_string(*found);
    if (!text) continue;
    if (text->empty() || *text == "0") return std::nullopt;
    return text;
  }
  return std::nullopt;
}

// `msg` is consulted only when `message` is absent. If the chosen member cannot be read as text,
// `error` is tried next, then the fixed sentence.
std::string response_error_message(const json::Value& body) {
  if (body.is_object()) {
    const json::Value* message = json::member(body, "message");
    if (!message) message = json::member(body, "msg");
    if (message) {
      if (auto text = value_string(*message)) return *text;
    }
    if (const json::Value* error = json::member(body, "error")) {
      if (auto text = value_string(*error)) return *text;
    }
  }
  return "115 接口请求失败";
}

// A plain substring search, so a word counts wherever it stands in the message. Lowering touches
// ASCII letters only: "Token Expired" matches, and the Chinese words are compared byte for byte.
bool looks_like_authorization_failure(std::string_view text) {
  const std::string lowered = text::ascii_lower(text);
  for (const std::string_view word :
       {"access_token", "refresh_token", "token", "授权", "登录", "未登录", "过期", "expired", "unauthorized"}) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

Outcome<json::Value> read_api_response(const http::Response& response, bool ignore_state, bool auth_status) {
  std::optional<json::Value> body = parse_body(response.body);
  if (!body) {
    return CommandError{"invalid_cloud_response",
                        "115 接口返回了无法识别的数据（HTTP " + status_text(response.status) + "）", true};
  }
  // Both conditions are needed: status 200 with a false `state` is a failure, and so is status 500
  // with a true one.
  if (response.is_success() && !response_state_failed(*body, ignore_state)) return std::move(*body);
  const std::string message = response_error_message(*body);
  const std::optional<std::string> code = response_error_code(*body);
  std::string text = code ? "115 接口请求失败（错误码 " + *code + "）：" + message : message;
  // `auth_status` decides whether 401 and 403 alone count as an authorisation failure; the wording
  // of the message counts either way.
  const bool authorization =
      (auth_status && status_is_authorization(response.status)) || looks_like_authorization_failure(message);
  if (authorization) return CommandError{"cloud_authorization_expired", std::move(text), false};
  return CommandError{"cloud_request_failed", std::move(text), true};
}

// Makes no distinction for authorisation: a 401 with a JSON body gets the same retryable code as
// any other failure.
Outcome<json::Value> read_playback_response(const http::Response& response) {
  std::optional<json::Value> body = parse_body(response.body);
  if (!body) {
    return CommandError{"invalid_cloud_response",
                        "115 播放接口返回了无法识别的数据（HTTP " + status_text(response.status) + "）", true};
  }
  if (response.is_success() && !response_state_failed(*body, false)) return std::move(*body);
  const std::string message = response_error_message(*body);
  const std::optional<std::string> code = response_error_code(*body);
  return CommandError{"cloud_playback_request_failed",
                      code ? "115 播放接口请求失败（错误码 " + *code + "）：" + message : message, true};
}

Outcome<json::Value> read_web_response(const http::Response& response, std::string_view context) {
  std::optional<json::Value> body = parse_body(response.body);
  if (!body) {
    return CommandError{
        "invalid_cloud_response",
        std::string(context) + "：115 返回了无法识别的数据（HTTP " + status_text(response.status) + "）", true};
  }
  if (response.is_success() && !response_state_failed(*body, false)) return std::move(*body);
  const std::string message = response_error_message(*body);
  const std::optional<std::string> code = response_error_code(*body);
  std::string text =
      code ? std::string(context) + "（错误码 " + *code + "）：" + message : std::string(context) + "：" + message;
  // The service's own message is searched, not `text`, because the caller's context is part of
  // `text` and could contain one of the words. This test also comes before the password one, so a
  // message naming both a login and a key is reported as a session problem.
  if (status_is_authorization(response.status) || looks_like_authorization_failure(message))
    return CommandError{"cloud_hidden_session_unavailable", std::move(text), false};
  if (message.find("密钥") != std::string::npos)
    return CommandError{"cloud_hidden_safe_password_invalid", std::move(text), true};
  return CommandError{"cloud_hidden_request_failed", std::move(text), true};
}

// Every fault gives the same error, built once up front.
std::optional<CommandError> listing_page_fault(const json::Value& body, std::string_view context) {
  const CommandError invalid{"invalid_cloud_response", std::string(context) + "：服务返回的不是目录列表", true};
  if (!body.is_object()) return invalid;
  const json::Value* state = json::member(body, "state");
  // Stricter than response_state_failed: here `state` must be present and read as true, whereas
  // there a missing one passes.
  if (!state || json_bool(*state) != true) return invalid;
  const json::Value* entries = listing_entries(body);
  // Only a missing array is a fault; an empty one passes, and that is how a truly empty folder
  // looks.
  if (!entries) return invalid;
  const json::Value* count = json::member(body, "count");
  // A count at the top level wins; the one inside `data` is looked up only when that is absent.
  if (const json::Value* data = json::member(body, "data"); !count && data->is_object()) {
    count = json::member(*data, "count");
  }
  // A page without any count is accepted, but one that is present and unreadable rejects the page.
  if (count && !json_u64(*count)) return invalid;
  // One entry of the wrong type rejects the whole page, so callers never get a listing with
  // entries silently skipped.
  for (const json::Value& entry : *entries) {
    if (!entry.is_object()) return invalid;
  }
  return std::nullopt;
}

// Only builds the error; the comparison is the caller's. With a count of 120 and 100 received, the
// text names both numbers, and the error is marked retryable.
CommandError incomplete_listing(std::string_view context, std::uint64_t count, std::uint64_t received) {
  return CommandError{"invalid_cloud_response",
                      std::string(context) + "：目录列表不完整（服务报告 " + std::to_string(count) + " 项，只收到 " +
                          std::to_string(received) + " 项），请稍后重试",
                      true};
}

}  // namespace ovidra::cloud115
