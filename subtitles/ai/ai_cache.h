// The AI subtitle cache: per medium and per settings, the SRT file of every generated window,
// below the data folder's "subtitles/ai".
//
// Layout: subtitles/ai/<24 hex of SHA-256 of the media identity>/<engine>-<language>-<subtitle
// language>-<translator>/ holds windows of 300 s; other window lengths live in a sub-folder
// "<seconds>s". Window files are "window-<start ms, 12 digits>.srt" (finished cues, medium time),
// "fallback-window-…" (original cues of a window whose translation failed) and
// "original-window-…" (recognised cues in window time, never merged); "merged.srt" holds the merge
// of the first two kinds. Window files are replaced only by an atomic rename; merges of one folder
// are serialised by the folder's merged-file lock. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error/command_error.h"
#include "common/json/value.h"
#include "subtitles/ai/task_registry.h"
#include "subtitles/cues/srt_cues.h"

namespace ovidra::runtime {
class Sleeper;
}

namespace ovidra::ai_subtitles {

inline constexpr double kDefaultWindowSeconds = 300.0;

std::variant<std::string, CommandError> ai_media_identity(const std::optional<std::string>& media_path,
                                                          const std::optional<std::string>& pick_code);

std::filesystem::path ai_media_cache_directory(const std::filesystem::path& data_folder, std::string_view identity);

std::filesystem::path ai_cache_directory(const std::filesystem::path& data_folder, std::string_view identity,
                                         std::string_view engine, std::string_view language,
                                         std::string_view subtitle_language, std::string_view translator);

// The settings folder itself for 300 s windows, else its "<rounded seconds>s" sub-folder.
std::filesystem::path window_length_directory(const std::filesystem::path& settings_folder, double window_seconds);

// "<prefix><start ms, zero-padded to 12 digits>.srt".
std::string window_file_name(std::string_view prefix, double start_seconds);

// The start in milliseconds of a "window-" or "fallback-window-" file name; nothing for others.
std::optional<std::uint64_t> window_start_of_name(std::string_view name);

std::optional<CommandError> write_new_ai_cache_file_atomic(const std::filesystem::path& target,
                                                           std::string_view contents, std::string_view message);

// All cues of the folder's window and fallback files, in merge order without duplicates, also
// written to `merged_file`.
std::variant<std::vector<SrtCue>, CommandError> merge_cached_windows(const std::filesystem::path& folder,
                                                                     const std::filesystem::path& merged_file);

std::optional<double> earliest_fallback_window_start(const std::filesystem::path& folder);

// The last generated subtitles of a medium, as the page's cache result; null when none.
std::variant<json::Value, CommandError> load_ai_subtitle_cache(const std::filesystem::path& data_folder,
                                                               const std::optional<std::string>& media_path,
                                                               const std::optional<std::string>& pick_code,
                                                               std::optional<double> current_seconds);

// Cancels the request (when given) and waits for it to end, then deletes the medium's cache.
// True when a cache folder was deleted.
std::variant<bool, CommandError> clear_ai_subtitles(const std::filesystem::path& data_folder, AiTaskRegistry& registry,
                                                    runtime::Sleeper& sleeper,
                                                    const std::optional<std::string>& request_id,
                                                    const std::optional<std::string>& media_path,
                                                    const std::optional<std::string>& pick_code);

}  // namespace ovidra::ai_subtitles
