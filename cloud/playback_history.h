// Playback history: reporting a cloud file's position while it plays, and reading it back.
//
// Both prefer the web interface's "/files/history" when a usable session cookie exists and fall
// back to the open platform's "/open/video/history" when the web answer fails its check (never
// when the web request got no answer at all); music ("音乐") positions go to the web interface
// only. The file is named by the caller's pick code and media kind. Reports pass a per-file
// throttle (one per 15 s, counted from the last one let through, whatever its outcome); reads are
// cached for 300 s, the absence of a position included, and a successful report drops its file's
// cached read. Failures of the cookie, token, sending and response layers are returned
// unchanged; nothing failed is cached. Blocking; task threads.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_state.h"
#include "common/error/outcome.h"

namespace ovidra::cloud115 {

inline constexpr std::chrono::seconds kHistoryReportInterval{15};

// {"pickCode","fileName","thumb","time","addTime"}, absent ones null.
json::Value playback_history_json(const PlaybackHistoryRecord& record);

// True (and the instant recorded) when a report of `pick_code` may leave now.
bool should_report_playback_history(Cloud115State& state, const std::string& pick_code);
// The record under the answer's "data" object; nothing when there is none.
std::optional<PlaybackHistoryRecord> parse_playback_history(const json::Value& answer, std::string_view pick_code,
                                                            std::string_view domain);
void store_playback_history(Cloud115State& state, const std::string& pick_code,
                            std::optional<PlaybackHistoryRecord> record);
// The fresh entry (a record, or nothing inside when the service holds no position).
std::optional<std::optional<PlaybackHistoryRecord>> cached_playback_history(Cloud115State& state,
                                                                            std::string_view pick_code);

Status report_playback_history(Cloud115State& state, std::string_view pick_code, std::string_view kind,
                               std::uint64_t time, std::optional<bool> watch_end);
Outcome<std::optional<PlaybackHistoryRecord>> get_playback_history(Cloud115State& state, std::string_view pick_code,
                                                                   std::string_view kind);

}  // namespace ovidra::cloud115
