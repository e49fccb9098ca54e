// The three requests behind a cloud video's sources: the open platform's "/open/video/play" and
// "/open/ufile/downurl", and the web interface's "/files/video".
//
// Each sends one request (the open-platform ones through the shared throttle with retries, the
// web one without the throttle, up to three attempts) and never touches a cache. The token comes
// from ensure_access_token and the cookie from try_get_playback_cookie, both got by the caller.
// Failures: those of the request layer and the response checks unchanged, cloud_network_error
// for a web request without an answer, and cloud_video_sources_empty (retryable) for an answer
// without a playable source. A download answer without a URL is no failure. Blocking; task
// threads.
#pragma once

#include <optional>
#include <string>

#include "cloud/cloud_state.h"
#include "cloud/playback_sources.h"
#include "common/error/outcome.h"

namespace ovidra::cloud115 {

Outcome<VideoSources> fetch_open_video_sources(Cloud115State& state, const http::Client& client,
                                               const std::string& token, const std::string& pick_code);
Outcome<VideoSources> fetch_cookie_video_sources(Cloud115State& state, const http::Client& client,
                                                 const std::string& cookie, const std::string& pick_code, bool local);
Outcome<std::optional<std::string>> fetch_download_url(Cloud115State& state, const http::Client& client,
                                                       const std::string& token, const std::string& pick_code);

}  // namespace ovidra::cloud115
