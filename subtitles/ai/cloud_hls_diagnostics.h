// What a failed cloud audio window leaves for diagnosis, and the cap on what is kept.
//
// compact_cloud_hls_diagnostics turns an attempt's folder into a diagnostic folder: the local
// playlist with every resource reduced to its file name ("diagnostic-window.m3u8"), the first
// 4096 bytes of the first segment ("first-segment-head.bin") and fourteen key=value lines about
// the playlist and that segment's MPEG-TS packets ("diagnostic.txt"); then it deletes the window's
// playlist, segments, keys and initialization sections. localized_hls_diagnostic is the one-line
// statistics of a local window added to an FFmpeg failure. enforce_ai_diagnostic_limit deletes
// whole diagnostic folders (folders holding "diagnostic.txt"), oldest first, while together they
// exceed the limit, and answers the bytes deleted.
//
// None of them fails: unreadable input counts as empty or 0, failed writes and deletions are
// passed over. Plain file work; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace ovidra::ai_subtitles {

inline constexpr std::uint64_t kAiDiagnosticLimitBytes = 10485760;

void compact_cloud_hls_diagnostics(const std::filesystem::path& folder, const std::filesystem::path& playlist);
std::string describe_local_resource(std::string_view line);
std::string localized_hls_diagnostic(const std::filesystem::path& folder, const std::filesystem::path& playlist,
                                     double seek_seconds);
std::uint64_t enforce_ai_diagnostic_limit(const std::filesystem::path& folder, std::uint64_t limit);

}  // namespace ovidra::ai_subtitles
