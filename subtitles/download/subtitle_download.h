// Subtitle download: one file of a search result fetched from OpenSubtitles or ASSRT and stored
// in the data folder (subtitle_storage.h), with "subtitle-download-progress" events.
//
// OpenSubtitles: POST /download with {"file_id"} gives the file's link; ASSRT: GET /sub/detail?id=
// gives the file list, whose first directly loadable file (or the subtitle's own file) is fetched.
// The service's file address, and every redirect from it, must be a public http(s) URL
// (download_host.h). The body is held in memory up to 12 MiB and stored only when it is subtitle
// text of a known format (subtitle_text.h): anything else is subtitle_file_unrecognized. Events, sent as the bytes arrive: "downloading" with 0 bytes, one per body
// chunk, then "saved"; a failure emits nothing further. The key or token is sent only in its
// sensitive header. Blocking: call from the blocking pool. Failures are CommandErrors with subtitle_* codes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/error/command_error.h"
#include "common/events/event_emitter.h"
#include "common/http/response.h"

namespace ovidra::subtitles {

struct DownloadContext {
  std::filesystem::path data_folder;
  events::EventEmitter& events;
  std::function<std::uint64_t()> now_ms;  // wall time for the stored name
};

using DownloadOutcome = std::variant<std::filesystem::path, CommandError>;

DownloadOutcome download_opensubtitles(const DownloadContext& context, std::string_view api_key, std::int64_t file_id,
                                       std::string_view file_name, std::string_view request_id);
DownloadOutcome download_assrt(const DownloadContext& context, std::string_view token, std::int64_t subtitle_id,
                               std::string_view file_name, std::string_view request_id);

void emit_subtitle_download_progress(events::EventEmitter& events, std::string_view request_id,
                                     std::uint64_t downloaded, std::optional<std::uint64_t> total,
                                     std::string_view state);

// Milliseconds since 1970 on the system clock; 0 before that.
std::uint64_t system_now_ms();

}  // namespace ovidra::subtitles
