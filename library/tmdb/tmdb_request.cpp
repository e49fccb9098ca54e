/*
 * Builds, sends and interprets the requests to TMDB for the rest of the library. A request starts
 * in bounded_get, which sets its limits, and tmdb_request adds the credential and query on top.
 * send_tmdb then adds the waiting on rate limits, which callers that send through the client
 * directly do without. The JSON helpers at the end turn missing or mistyped values into "nothing",
 * so readers of an answer need no type checks of their own.
 */
#include "library/tmdb/tmdb_request.h"

#include <algorithm>

#include "common/http/endpoints.h"
#include "common/http/redirect.h"
#include "common/http/retry_after.h"
#include "common/json/strict_reader.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"

namespace ovidra::library {

TmdbAccess tmdb_access(const std::filesystem::path& data_folder) {
  const http::Endpoints endpoints = http::current_endpoints();
  TmdbAccess access{http::Client(http::client_settings_for(endpoints, "Ovidra/0.1")), endpoints.tmdb,
                    endpoints.tmdb_images, data_folder};
  return access;
}

http::Request bounded_get(const TmdbAccess& access, std::string url) {
  http::Request request;
  request.url = std::move(url);
  request.total_timeout = access.request_timeout;
  // The smaller value wins: the default limit of 12 s gives a window of 5 s, a limit of 2 s gives
  // 2 s.
  request.stall_timeout = std::min<std::chrono::milliseconds>(access.request_timeout, kTmdbStallWindow);
  request.low_speed_bytes_per_second = kTmdbLowSpeedBytes;
  // Reads request.url, so it must come after the assignment above; the parameter has been moved
  // from by then.
  request.allow_redirect = http::only_to_origin_of(request.url);
  request.connect_timeout = std::min<std::chrono::milliseconds>(access.request_timeout, std::chrono::seconds(10));
  request.max_body_bytes = kMaxTmdbAnswerBytes;
  request.max_redirects = 3;
  return request;
}

http::Result send_tmdb(const TmdbAccess& access, http::Request request) {
  constexpr int kAttempts = 3;
  constexpr std::uint64_t kLongestWait = 10;
  // Covers the first two attempts; the last one follows the loop and its answer is returned
  // whatever it is. The waits add at most 2 x 10 s to the requests' own time.
  for (int attempt = 1; attempt < kAttempts; ++attempt) {
    // Sends a copy, since the request may be needed again.
    http::Result result = access.client.send(request);
    // Only a 429 is repeated; a transport failure goes straight back to the caller.
    if (!result || result.response().status != 429) return result;
    const http::RetryAfter asked = http::read_retry_after(result.response());
    if (asked.kind == http::RetryAfter::Kind::kUnreadable) return result;
    if (asked.kind == http::RetryAfter::Kind::kSeconds && asked.seconds > kLongestWait) return result;
    const std::uint64_t seconds = asked.kind == http::RetryAfter::Kind::kSeconds ? asked.seconds : 1;
    access.sleeper->sleep_for(std::chrono::seconds(seconds));
  }
  return access.client.send(std::move(request));
}

http::Request tmdb_request(const TmdbAccess& access, std::string_view path, const TmdbSettings& settings,
                           const url::FormPairs& query) {
  url::FormPairs pairs;
  // Settings without a mode, as saved before a test, use the query form.
  const bool bearer = settings.auth_mode && *settings.auth_mode == "v4";
  if (!bearer) pairs.emplace_back("api_key", settings.api_key);
  pairs.insert(pairs.end(), query.begin(), query.end());
  std::string target = access.api_base + std::string(path);
  // A bearer request without query pairs gets no trailing "?".
  if (!pairs.empty()) target += "?" + url::form_encode_pairs(pairs);
  http::Request request = bounded_get(access, std::move(target));
  if (bearer) request.add_header("Authorization", "Bearer " + settings.api_key, true);
  return request;
}

std::string tmdb_image_url(const TmdbAccess& access, std::string_view size, std::string_view path) {
  // Nothing is put between size and path, so the path must bring its own slash: "w780" and
  // "/a.jpg" end in "/w780/a.jpg".
  return access.image_base + "/" + std::string(size) + std::string(path);
}

std::string tmdb_error_message(const http::Response& response) {
  const std::string fallback = "HTTP " + std::to_string(response.status);
  const auto body = json::parse_strict(response.body);
  if (!body || !body->is_object()) return fallback;
  for (const char* key : {"status_message", "message"}) {
    const auto found = body->find(key);
    if (found == body->end()) continue;
    // The first key present decides, even when its value is not a string.
    return found->is_string() ? found->get<std::string>() : fallback;
  }
  return fallback;
}

bool tmdb_ready(const TmdbSettings& settings) { return settings.verified && !text::is_blank(settings.api_key); }

CommandError tmdb_not_ready() { return error("tmdb_not_ready", "请先测试并保存 TMDB API Key", false); }

std::optional<std::int64_t> json_int64(const json::Value& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // 9223372036854775807 still fits; one more would turn negative in the cast and is refused.
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

const std::string* json_string(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  // The pointer refers to the string inside the object, so it is valid only while that value lives
  // unchanged.
  return found->get_ptr<const std::string*>();
}

std::optional<std::string> date_year(const std::string* date) {
  if (date == nullptr || date->size() < 4) return std::nullopt;
  const std::string_view head = std::string_view(*date).substr(0, 4);
  // Four bytes can end inside a multi-byte character, for instance one byte into a second
  // three-byte one; such a head is dropped.
  if (!text::is_valid_utf8(head)) return std::nullopt;
  return std::string(head);
}

}  // namespace ovidra::library
