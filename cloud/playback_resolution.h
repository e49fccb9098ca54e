// From a pick code to something playable: the sources of a cloud video (cached), one URL for any
// cloud file, and the two page commands get_115_video_qualities and resolve_115_file_url.
//
// resolve_video_sources_cached serves a cache entry while it is younger than 90 s, every source
// URL is fresh (its "t" expiry more than 30 s ahead) and, when the origin file is asked for, the
// entry has one. Otherwise it asks the web interface (with a web session: the origin file with
// local=1 when asked for, then the transcodes) and, unless that was enough, the open platform
// (download URL for the origin file, then the play endpoint), renewing the token once on an
// authorisation failure; it stores the merged list and answers its filtered copy. Web failures
// are passed over; with nothing collected the open platform's failure is the answer.
// resolve_playback_url answers the largest source of a video (by its file name's extension), or
// the direct download URL of any other file, asked again once when it is about to expire.
//
// The cache map is locked only to copy, store or remove an entry; a poisoned map acts empty.
// Blocking; task threads (the pure functions: any thread).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/cloud_state.h"
#include "cloud/playback_sources.h"
#include "common/error/outcome.h"
#include "common/json/value.h"

namespace ovidra::cloud115 {

inline constexpr std::uint64_t kSourceCacheSeconds = 90;
inline constexpr std::uint64_t kUrlFreshMargin = 30;

bool playback_url_is_fresh(std::string_view url, std::uint64_t now);

Outcome<VideoSources> resolve_video_sources_cached(Cloud115State& state, const std::string& pick_code,
                                                   bool include_origin);
Outcome<std::string> resolve_playback_url(Cloud115State& state, std::string_view pick_code, std::string_view file_name);

void cache_video_sources(Cloud115State& state, const std::string& pick_code, const VideoSources& sources,
                         bool includes_origin);
void invalidate_playback_source_cache(Cloud115State& state, std::string_view pick_code);

// Whether the file name's extension (see media::extension_of_path) is a video's.
bool is_video_file_name(std::string_view file_name);

// {"qualities": [...], "defaultQualityId": "..."}; includeOrigin absent counts as true.
Outcome<json::Value> get_115_video_qualities(Cloud115State& state, std::string_view pick_code,
                                             std::optional<bool> include_origin);
// {"url": "..."}.
Outcome<json::Value> resolve_115_file_url(Cloud115State& state, std::string_view pick_code, std::string_view file_name);

CommandError missing_pick_code();
CommandError media_url_missing();

}  // namespace ovidra::cloud115
