// Video thumbnails: a cloud file's picture as a local image file, for the page's recent-play list.
//
// media_thumbnail takes the poster URL the page has, or for a video without one asks the web
// interface's "/files/video" (with the session cookie) for the thumbnail URL; downloads it
// (8 s per request, body capped at the remote-image limit) and stores it through the local
// remote-image cache on the blocking pool. Every thumbnail URL is kept on the service's web
// domain (the site root's host or a sub-domain) and on https. Results, and the absence of a
// picture after a failed download or an unusable image, are remembered for 300 s; failures before
// a URL is known are not. It rejects only when the state is unavailable or the cookie lookup fails;
// every other failure answers nothing. Blocking; task threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_state.h"
#include "common/error/outcome.h"

namespace ovidra::cloud115 {

inline constexpr std::chrono::seconds kThumbnailRequestTimeout{8};
inline constexpr std::string_view kVideoKind = "视频";
inline constexpr std::string_view kMusicKind = "音乐";

// The host of the site root: the domain every thumbnail URL must stay on.
std::string service_web_domain(const http::Endpoints& endpoints);
// The URL in standard form with "http" turned into "https"; nothing for other schemes, unparsable
// text or a host outside `domain`.
std::optional<std::string> normalize_thumbnail_url(std::string_view url, std::string_view domain);
// The first acceptable URL among "thumb_url", "thumb", "video_thumb", "cover_url" of the answer's
// "data" (or the answer), then of its "file", then of its "video_info".
std::optional<std::string> parse_video_thumbnail_url(const json::Value& answer, std::string_view domain);

// pick code, U+001F, kind, U+001F, the normalised poster URL (or nothing); all trimmed.
std::string thumbnail_key(std::string_view pick_code, std::string_view kind,
                          const std::optional<std::string>& poster_url);
void store_media_thumbnail(Cloud115State& state, const std::string& key, std::optional<std::string> path);
// The fresh entry (a path, or nothing inside for "no picture"); nothing when missing or stale.
std::optional<std::optional<std::string>> cached_media_thumbnail(Cloud115State& state, std::string_view key);

Outcome<std::optional<std::string>> media_thumbnail(Cloud115State& state, std::string_view pick_code,
                                                    std::string_view kind,
                                                    const std::optional<std::string>& poster_url);

}  // namespace ovidra::cloud115
