// Every request of the cloud-drive client leaves through here.
//
// send_cloud_request: throttled (one shared RequestGate: at least 210 ms between starts, or the
// caller's larger gap, and at most 5 starts in any second), up to three attempts with the retry
// permission. Transport failures pause (attempt + 1) x 300 ms, time-outs included; a failure no
// second attempt can mend (a request that cannot be built, a refused scheme or redirect, a body
// over the cap, a cancel) ends the send at once. Statuses 429, 500, 502, 503, 504 pause as
// cloud_retry_delay says (a 429's retry-after of 0 to 10 s is honoured, more refuses with
// cloud_rate_limited). A multipart request is never repeated. The final response is returned
// whatever its status; a transport failure of the last attempt is cloud_network_error.
// send_data_request: the same retries without the throttle and without retry-after.
// throttle_write_request / throttle_login_request: bare waits with the 1.5 s and 1.2 s gaps.
//
// API calls (send_cloud_request, send_once, send_write_once) take at most the state's
// attempt_time_limit (30 s) each, the wait for the first byte included; once the answer has begun
// it must move kCloudLowSpeedBytesPerSecond over every kCloudStallWindow, so a trickling answer
// ends within seconds of its first byte while a slow server is still waited for. They follow no
// redirect off the origin of their URL unless the caller set its own rule. Waits go through the
// state's Sleeper and read its Clock. Every request gets a capped body (kCloudBodyLimit) unless
// the caller set a smaller cap. Blocking; task-pool threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "cloud/cloud_state.h"
#include "common/error/outcome.h"
#include "common/http/client.h"
#include "common/http/request.h"

namespace ovidra::cloud115 {

inline constexpr std::chrono::nanoseconds kWriteGap = std::chrono::milliseconds(1500);
inline constexpr std::chrono::nanoseconds kLoginGap = std::chrono::milliseconds(1200);
inline constexpr std::uint64_t kCloudBodyLimit = 16ull * 1024 * 1024;
inline constexpr std::uint64_t kCloudLowSpeedBytesPerSecond = 1024;
inline constexpr std::chrono::seconds kCloudStallWindow{6};

void throttle_write_request(Cloud115State& state);
void throttle_login_request(Cloud115State& state);

Outcome<http::Response> send_cloud_request(Cloud115State& state, const http::Client& client,
                                           std::chrono::nanoseconds gap, http::Request request,
                                           std::string_view context, bool allow_retry);

http::Result send_data_request(Cloud115State& state, const http::Client& client, http::Request request);

// One attempt, no throttle wait of its own (the caller waited): cloud_network_error with the
// context on a transport failure.
Outcome<http::Response> send_once(const Cloud115State& state, const http::Client& client, http::Request request,
                                  std::string_view context);
// One attempt of a file-changing request (the caller waited for the write throttle), with the
// transport failure as it was, so that the caller can tell a lost answer from a request that
// never left (answer_may_be_lost).
http::Result send_write_once(const Cloud115State& state, const http::Client& client, http::Request request);
// Whether the server may have received and carried out a request whose exchange failed this way:
// the answer ran out of time or the connection broke after the request could have been sent.
bool answer_may_be_lost(const http::Error& error);

CommandError network_error(std::string_view context);
Outcome<std::chrono::nanoseconds> cloud_retry_delay(const http::Response& response, int attempt,
                                                    std::string_view context);

// Adds the web-interface headers: Cookie (only on https requests to the service's own domain),
// Referer (the site root) and the desktop User-Agent.
void apply_playback_request_headers(http::Request& request, const std::string& cookie,
                                    const http::Endpoints& endpoints);
// Whether `url` is https on "115.com" or one of its sub-domains.
bool is_service_https_url(std::string_view url);

}  // namespace ovidra::cloud115
