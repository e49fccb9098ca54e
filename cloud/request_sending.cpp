/*
 * Puts limits on outgoing requests, sends them through the given client and decides which failures
 * are worth another attempt. Both retry loops build the log name before the first send, because
 * the final attempt moves the request away. send_cloud_request takes a slot from the state's
 * throttle before each attempt and turns failures into a CommandError; send_data_request hands
 * back the client's raw result. send_once is a thin layer over send_write_once, and neither waits,
 * so the caller must have taken its slot beforehand.
 */
#include "cloud/request_sending.h"

#include <algorithm>

#include "cloud/cloud_log.h"
#include "common/http/redirect.h"
#include "common/http/retry_after.h"
#include "common/url/url.h"

namespace ovidra::cloud115 {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

bool is_retried_status(int status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// `attempt` counts from 0, so the pauses are 300 ms and then 600 ms; a third attempt is the last
// and is followed by none.
nanoseconds linear_pause(int attempt) { return milliseconds(300) * (attempt + 1); }

void cap_body(http::Request& request) {
  if (request.max_body_bytes > kCloudBodyLimit) request.max_body_bytes = kCloudBodyLimit;
}

// A slow server is waited for up to the attempt's limit; the API's answers are small, so one that
// trickles once it has begun is given up within seconds; and never followed to another host.
void limit_api_call(const Cloud115State& state, http::Request& request) {
  cap_body(request);
  // Each limit here can only tighten what the caller set: the smaller time wins, and the larger
  // minimum speed. A caller asking for a shorter time-out keeps it.
  request.total_timeout = std::min(request.total_timeout, state.settings.attempt_time_limit);
  request.stall_timeout = std::min<milliseconds>(request.stall_timeout, kCloudStallWindow);
  request.low_speed_bytes_per_second = std::max(request.low_speed_bytes_per_second, kCloudLowSpeedBytesPerSecond);
  request.stall_counts_from_first_byte = true;
  // Derived from the URL as it stands now, so the URL must be final before this call.
  if (!request.allow_redirect) request.allow_redirect = http::only_to_origin_of(request.url);
}

// Failures a second attempt would meet again: the request as built, or one of our own rules,
// refused it.
bool worth_repeating(const http::Error& error) {
  switch (error.kind) {
    case http::ErrorKind::kInvalidRequest:
    case http::ErrorKind::kProtocolRefused:
    case http::ErrorKind::kRedirectRefused:
    case http::ErrorKind::kTooManyRedirects:
    case http::ErrorKind::kTooLarge:
    case http::ErrorKind::kCancelled:
      return false;
    // Time-outs and broken connections land here, as does any kind not listed above: a new
    // ErrorKind is repeated unless it is added to the refusals.
    default:
      return true;
  }
}

std::string_view request_path(std::string_view url) {
  url = url::strip_query(url);
  const std::size_t scheme = url.find("://");
  const std::size_t path = scheme == std::string_view::npos ? 0 : url.find('/', scheme + 3);
  return path == std::string_view::npos ? std::string_view("/") : url.substr(path);
}

// "METHOD /path": what a log line may say about a request (no query, no header).
std::string request_name(const http::Request& request) {
  return request.method + " " + std::string(request_path(request.url));
}

void log_transport_failure(const std::string& name, const http::Error& error) {
  log_line(name + " failed: " + std::string(http::to_string(error.kind)));
}

}  // namespace

void throttle_write_request(Cloud115State& state) { state.throttle.wait_for_slot(kWriteGap); }
void throttle_login_request(Cloud115State& state) { state.throttle.wait_for_slot(kLoginGap); }

CommandError network_error(std::string_view context) {
  return CommandError{"cloud_network_error", std::string(context) + "：网络请求失败", true};
}

// An error result means "stop retrying" and becomes the caller's answer; a value is the time to
// sleep before the next attempt.
Outcome<nanoseconds> cloud_retry_delay(const http::Response& response, int attempt, std::string_view context) {
  if (response.status != 429) return linear_pause(attempt);
  const http::RetryAfter asked = http::read_retry_after(response);
  switch (asked.kind) {
    case http::RetryAfter::Kind::kAbsent:
      // Without the header a 429 waits one fixed second, whichever attempt it was.
      return nanoseconds(std::chrono::seconds(1));
    case http::RetryAfter::Kind::kUnreadable:
      return CommandError{"cloud_rate_limited", std::string(context) + "：服务端要求稍后重试，请稍后再操作", true};
    case http::RetryAfter::Kind::kSeconds:
      break;
  }
  // The bound is inclusive: 10 is slept through, 11 is refused so that the calling thread is not
  // held for long.
  if (asked.seconds > 10) {
    return CommandError{
        "cloud_rate_limited",
        std::string(context) + "：服务端要求等待 " + std::to_string(asked.seconds) + " 秒，请稍后再操作", true};
  }
  return nanoseconds(std::chrono::seconds(asked.seconds));
}

Outcome<http::Response> send_cloud_request(Cloud115State& state, const http::Client& client, nanoseconds gap,
                                           http::Request request, std::string_view context, bool allow_retry) {
  limit_api_call(state, request);
  const std::string name = request_name(request);
  const int attempts = allow_retry && request.parts.empty() ? 3 : 1;
  for (int attempt = 0;; ++attempt) {
    // Taken again for every repeat, after the retry pause, so retries are spaced against other
    // requests too. Even a retry-after of 0 seconds cannot skip the gap.
    state.throttle.wait_for_slot(gap);
    const bool last = attempt + 1 >= attempts;
    // Earlier attempts send a copy because the request may be needed again; only the last may give
    // it up.
    http::Result result = client.send(last ? std::move(request) : request);
    if (!result.ok()) {
      log_transport_failure(name, result.error());
      if (last || !worth_repeating(result.error())) return network_error(context);
      state.sleeper().sleep_for(linear_pause(attempt));
      continue;
    }
    http::Response response = std::move(result).response();
    // On the last attempt a 503 or 429 is returned as an ordinary response, so callers must still
    // check the status.
    if (last || !is_retried_status(response.status)) return response;
    Outcome<nanoseconds> pause = cloud_retry_delay(response, attempt, context);
    if (!pause) return pause.error();
    state.sleeper().sleep_for(pause.value());
  }
}

http::Result send_data_request(Cloud115State& state, const http::Client& client, http::Request request) {
  // Only the body is capped here; time-outs and the redirect rule stay as the caller set them.
  cap_body(request);
  const std::string name = request_name(request);
  const int attempts = request.parts.empty() ? 3 : 1;
  for (int attempt = 0;; ++attempt) {
    const bool last = attempt + 1 >= attempts;
    http::Result result = client.send(last ? std::move(request) : request);
    if (last) return result;
    if (result.ok() && !is_retried_status(result.response().status)) return result;
    if (!result.ok()) log_transport_failure(name, result.error());
    // A refusal such as kTooLarge goes back with its kind intact, without using up the remaining
    // attempts.
    if (!result.ok() && !worth_repeating(result.error())) return result;
    state.sleeper().sleep_for(linear_pause(attempt));
  }
}

http::Result send_write_once(const Cloud115State& state, const http::Client& client, http::Request request) {
  limit_api_call(state, request);
  const std::string name = request_name(request);
  http::Result result = client.send(std::move(request));
  if (!result.ok()) log_transport_failure(name, result.error());
  return result;
}

Outcome<http::Response> send_once(const Cloud115State& state, const http::Client& client, http::Request request,
                                  std::string_view context) {
  http::Result result = send_write_once(state, client, std::move(request));
  // The kind of failure is dropped here. A caller that needs answer_may_be_lost must use
  // send_write_once instead.
  if (!result.ok()) return network_error(context);
  return std::move(result).response();
}

// True means the outcome is unknown, not that the change was made.
bool answer_may_be_lost(const http::Error& error) {
  return error.kind == http::ErrorKind::kTimeout || error.kind == http::ErrorKind::kNetwork;
}

bool is_service_https_url(std::string_view url_text) {
  const std::optional<url::Url> parsed = url::parse_url(url_text);
  if (!parsed || parsed->scheme() != "https" || !parsed->host()) return false;
  const std::string& host = *parsed->host();
  // The suffix keeps its leading dot, so "x115.com" does not match. The dot and name are 8
  // characters, and the size test demands at least one more in front: "a.115.com" passes, a bare
  // ".115.com" does not.
  return host == "115.com" || (host.size() > 8 && host.ends_with(".115.com"));
}

// The cookie decision reads request.url at this moment, so set the URL before calling. A request
// elsewhere is not refused: it only lacks the cookie and still gets the other two headers.
void apply_playback_request_headers(http::Request& request, const std::string& cookie,
                                    const http::Endpoints& endpoints) {
  if (is_service_https_url(request.url)) {
    request.add_header("Cookie", cookie, true);
  } else {
    log_line("session cookie withheld from a request outside the service's https hosts");
  }
  request.add_header("Referer", endpoints.cloud_site);
  request.add_header("User-Agent", std::string(kDesktopUserAgent));
}

}  // namespace ovidra::cloud115
