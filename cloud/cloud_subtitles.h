// Cloud subtitles: the subtitles that belong to a cloud video, gathered, ranked and cached for the
// page (command prepare_115_matching_subtitles).
//
// Candidates come from the open platform's subtitle list for the video's pick code and from the
// subtitle files of the video's folder whose names match the video's name (at most 8, best
// ranked first). Up to 16 candidates with distinct URLs are downloaded (20 s and 20 MiB each) into
// "subtitles/cloud115" of the data folder, named by the SHA-256 of "{id}:{url}" (URL-safe Base64,
// unpadded) and the format; a file already there is used without any request. A download is
// written to a temporary name unique to that download and renamed into place, so two calls that
// fetch the same candidate at once never write into each other's file. Downloads answered outside
// 2xx, empty or too large are left out; any other failure ends the call (files already committed
// stay). The cache folder is never trimmed.
//
// Blocking; task threads. The state's inner lock is held only to take the HTTP client. The name
// rules are pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_state.h"
#include "common/error/outcome.h"
#include "common/json/value.h"

namespace ovidra::cloud115 {

inline constexpr std::uint64_t kSubtitleDownloadLimit = 20ull * 1024 * 1024;

struct RemoteSubtitleCandidate {
  std::string id;
  std::string title;
  std::string language;
  std::string format;
  std::string url;
};

std::vector<RemoteSubtitleCandidate> parse_open_subtitle_candidates(const json::Value& response);
std::optional<RemoteSubtitleCandidate> parse_open_subtitle_candidate(const json::Value& entry);

// "srt", "ass", "ssa", "sub", "vtt" or "lrc" for a name ending in one of them (any case).
std::optional<std::string> subtitle_extension(std::string_view file_name);
// "English", "繁体中文", "简体中文" or "自动识别", from markers in the name.
std::string subtitle_language(std::string_view file_name);
// A subtitle file whose stem is the video's stem, alone or followed by "-", "." or "_".
bool matching_subtitle_name(std::string_view video_file_name, std::string_view file_name);
// 0 (same stem) to 4 (no language marker after the video's stem).
std::uint8_t subtitle_match_rank(std::string_view video_file_name, std::string_view subtitle_file_name);

// "{43 characters}.{format}": the candidate's cache file name.
std::string subtitle_cache_name(const RemoteSubtitleCandidate& candidate);

// The JSON array of {"id","label","language","format","path"}.
Outcome<json::Value> prepare_115_matching_subtitles(Cloud115State& state, std::string_view pick_code,
                                                    const std::optional<std::string>& parent_id,
                                                    std::string_view video_file_name);

}  // namespace ovidra::cloud115
