/*
 * Turns a medium's cached SRT windows into one subtitle result, and deletes them on request. A
 * pick code or media path becomes an identity string, whose hash names the medium's folder; the
 * settings and the window length name the folders below it. Loading tries each known combination
 * of settings, keeps the folder with the newest usable window file, merges it, and then picks the
 * window that holds the given position. Clearing cancels the request and waits until the registry
 * no longer lists it before it deletes the folder. No state stays in memory between calls: file
 * names and modification times carry it.
 */
#include "subtitles/ai/ai_cache.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <unordered_set>

#include "common/files/atomic_write.h"
#include "common/files/path_lock.h"
#include "common/files/read_file.h"
#include "common/hash/sha256.h"
#include "common/json/members.h"
#include "common/runtime/clock.h"
#include "common/text/integer_text.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"

namespace ovidra::ai_subtitles {
namespace {

namespace fs = std::filesystem;

// Loading probes just the combinations of these four lists, so a value accepted by the normalize
// functions in ai_tools.cpp but absent here would never be restored. Their order also matters: of
// two folders with equally new files, the one probed first wins.
constexpr std::array<std::string_view, 4> kEngines{"bijian", "whisper-api", "whisper-cpp", "jianying"};
constexpr std::array<std::string_view, 5> kLanguages{"auto", "zh", "en", "ja", "ko"};
constexpr std::array<std::string_view, 3> kSubtitleLanguages{"zh-cn", "bilingual", "original"};
constexpr std::array<std::string_view, 2> kTranslators{"bing", "llm"};
// "original-window-…" begins with neither prefix, which keeps recognised cues in window time out
// of the merge.
constexpr std::string_view kWindowPrefix = "window-";
constexpr std::string_view kFallbackPrefix = "fallback-window-";
// 400 rounds of 100 ms give a cancelled request about 40 seconds to end.
constexpr int kClearWaitRounds = 400;
constexpr auto kClearWaitStep = std::chrono::milliseconds(100);

CommandError cache_failed(std::string_view message) {
  return ai_subtitle_error("ai_subtitle_cache_failed", message, false);
}

CommandError clear_busy() {
  return ai_subtitle_error("ai_subtitle_clear_busy", "AI 字幕任务尚未停止，请稍后重试清除", true);
}

// Tests the shape of the name but not the digits: "window-abc.srt" passes and its cues are merged,
// while window_start_of_name finds no start in it. "merged.srt" fails the test, so a merge never
// reads its own earlier output.
bool is_window_file_name(std::string_view name) {
  return text::is_valid_utf8(name) && name.ends_with(".srt") &&
         (name.starts_with(kWindowPrefix) || name.starts_with(kFallbackPrefix));
}

// The cues of a window file; nothing when it cannot be read or is not UTF-8.
std::optional<std::vector<SrtCue>> window_cues(const fs::path& path) {
  std::error_code error;
  const std::optional<std::string> text = files::read_file(path, error);
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  return parse_srt(*text);
}

// A folder that can't be opened gives an empty list and sets `error`. Callers that ignore the
// error therefore treat a missing folder as one without windows.
std::vector<fs::path> listing(const fs::path& folder, std::error_code& error) {
  std::vector<fs::path> entries;
  fs::directory_iterator it(folder, error);
  if (error) return entries;
  for (const fs::directory_entry& entry : it) entries.push_back(entry.path());
  return entries;
}

// The best folder found so far. It owns its strings, while Settings holds views that here point
// into the constant lists.
struct Candidate {
  fs::path folder;
  fs::file_time_type newest;
  std::string engine, language, subtitle_language, translator;
  double window_seconds = kDefaultWindowSeconds;
};

struct Settings {
  std::string_view engine, language, subtitle_language, translator;
};

// Dates a folder by its newest window file that parses to at least one cue, and makes it the
// candidate when it beats the current one. Empty or unreadable windows don't count, so a failed
// recent run can't displace a folder with real subtitles.
void find_cached_windows(const fs::path& folder, const Settings& settings, double window_seconds,
                         std::optional<Candidate>& candidate) {
  std::error_code error;
  std::optional<fs::file_time_type> newest;
  for (const fs::path& entry : listing(folder, error)) {
    if (!is_window_file_name(entry.filename().string())) continue;
    const auto cues = window_cues(entry);
    if (!cues || cues->empty()) continue;
    std::error_code time_error;
    const fs::file_time_type time = fs::last_write_time(entry, time_error);
    if (time_error) continue;
    if (!newest || time > *newest) newest = time;
  }
  // Only a strictly newer folder replaces the candidate. On equal times the earlier one stays, so
  // a settings folder wins over its own window-length sub-folders, which are probed after it.
  if (!newest || (candidate && !(*newest > candidate->newest))) return;
  candidate = Candidate{folder,
                        *newest,
                        std::string(settings.engine),
                        std::string(settings.language),
                        std::string(settings.subtitle_language),
                        std::string(settings.translator),
                        window_seconds};
}

// "600s" -> 600 bounded to 60..1200; non-finite numbers give 300; nothing for other names.
std::optional<double> window_folder_seconds(std::string_view name) {
  if (!text::is_valid_utf8(name) || !name.ends_with('s')) return std::nullopt;
  const std::string number(name.substr(0, name.size() - 1));
  if (number.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  // The number must fill the whole name before the "s": "600s" passes, "600xs" doesn't.
  if (end != number.c_str() + number.size()) return std::nullopt;
  // strtod also reads words such as "inf" and "nan", so a folder named "infs" gets this far.
  if (!std::isfinite(value)) return kDefaultWindowSeconds;
  // The result is the length used for calculation, not the folder's name: "30s" is treated as
  // windows of 60 seconds.
  return std::clamp(value, 60.0, 1200.0);
}

// Converts the position to whole milliseconds: 12.3456 gives 12346. A missing, negative or NaN
// position counts as the start of the medium.
std::uint64_t current_milliseconds(std::optional<double> current_seconds) {
  if (!current_seconds || std::isnan(*current_seconds) || *current_seconds < 0) return 0;
  const double ms = std::round(*current_seconds * 1000.0);
  // Checked before the cast, because converting a double outside the target's range is undefined.
  // The literal becomes 2^64 as a double, so each value below it fits; infinity ends here too.
  if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

// Picks the window that holds `current`, else the one whose start is nearest. With starts 0 and
// 300000 and a length of 300000, 299999 gives 0 and 300000 gives 300000; 900000 lies in neither
// and gives 300000, at distance 600000 rather than 900000. `merged` must not be empty, since its
// first cue is the fallback.
std::uint64_t window_start_for(const fs::path& folder, std::uint64_t current, double window_seconds,
                               const std::vector<SrtCue>& merged) {
  std::error_code error;
  std::vector<std::uint64_t> starts;
  for (const fs::path& entry : listing(folder, error)) {
    if (auto start = window_start_of_name(entry.filename().string())) starts.push_back(*start);
  }
  std::sort(starts.begin(), starts.end());
  // A window and its fallback can share one start, and unique removes only neighbours, hence the
  // sort before it. The sorted order also makes the earliest window win where windows overlap.
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  // Reached when no file name carries a readable number; the first merged cue then stands for the
  // window's start.
  if (starts.empty()) return merged.front().start;
  const auto length = static_cast<std::uint64_t>(window_seconds * 1000.0);
  for (const std::uint64_t start : starts) {
    // The end is held at the largest value, because start + length would otherwise wrap round to a
    // small number and the window would hold nothing.
    const std::uint64_t end = start > std::numeric_limits<std::uint64_t>::max() - length
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : start + length;
    if (start <= current && current < end) return start;
  }
  // The values are unsigned, so the smaller is taken from the larger. min_element returns the
  // first of equals, so a tie goes to the earlier start.
  const auto distance = [current](std::uint64_t start) { return start > current ? start - current : current - start; };
  return *std::min_element(starts.begin(), starts.end(),
                           [&](std::uint64_t a, std::uint64_t b) { return distance(a) < distance(b); });
}

}  // namespace

// A pick code that isn't blank wins over the path. The "cloud:" and "local:" prefixes keep a code
// and a path with the same text apart, and trimming makes surrounding white space irrelevant to
// the folder. Changing this string in any way orphans existing caches, since its hash names the
// folder.
std::variant<std::string, CommandError> ai_media_identity(const std::optional<std::string>& media_path,
                                                          const std::optional<std::string>& pick_code) {
  if (pick_code && !text::is_blank(*pick_code)) return "cloud:" + std::string(text::trim(*pick_code));
  if (media_path && !text::is_blank(*media_path)) return "local:" + std::string(text::trim(*media_path));
  return ai_subtitle_error("ai_subtitle_media_missing", "当前媒体没有可清除的 AI 字幕缓存", false);
}

fs::path ai_media_cache_directory(const fs::path& data_folder, std::string_view identity) {
  return data_folder / "subtitles" / "ai" / hash::sha256_hex(identity).substr(0, 24);
}

// For example "bijian-auto-zh-cn-bing". The name can't be split back reliably at "-", as "zh-cn"
// contains one; loading builds each combination and looks for its folder.
fs::path ai_cache_directory(const fs::path& data_folder, std::string_view identity, std::string_view engine,
                            std::string_view language, std::string_view subtitle_language,
                            std::string_view translator) {
  std::string name;
  for (const std::string_view part : {engine, language, subtitle_language, translator}) {
    if (!name.empty()) name += '-';
    name += part;
  }
  return ai_media_cache_directory(data_folder, identity) / name;
}

fs::path window_length_directory(const fs::path& settings_folder, double window_seconds) {
  // This epsilon is far smaller than the gap between doubles near 300, so in effect only exactly
  // 300 selects the settings folder: 300.2 gives "300s" and 600 gives "600s".
  if (std::fabs(window_seconds - kDefaultWindowSeconds) < std::numeric_limits<double>::epsilon()) {
    return settings_folder;
  }
  return settings_folder / (std::to_string(static_cast<std::int64_t>(std::round(window_seconds))) + "s");
}

// A start of 12.5 seconds with the prefix "window-" gives "window-000000012500.srt". Negative
// starts count as 0. The padding makes name order equal time order; a number longer than 12 digits
// is kept whole.
std::string window_file_name(std::string_view prefix, double start_seconds) {
  const auto ms = static_cast<std::uint64_t>(std::llround(std::max(start_seconds, 0.0) * 1000.0));
  std::string digits = std::to_string(ms);
  if (digits.size() < 12) digits.insert(0, 12 - digits.size(), '0');
  return std::string(prefix) + digits + ".srt";
}

std::optional<std::uint64_t> window_start_of_name(std::string_view name) {
  if (!is_window_file_name(name)) return std::nullopt;
  std::string_view rest =
      name.starts_with(kWindowPrefix) ? name.substr(kWindowPrefix.size()) : name.substr(kFallbackPrefix.size());
  // Removes ".srt", whose presence is_window_file_name has just confirmed. Text after a further
  // "-" is then dropped, so "window-000000300000-2.srt" still gives 300000.
  rest.remove_suffix(4);
  rest = rest.substr(0, rest.find('-'));
  return text::parse_integer<std::uint64_t>(rest, {.plus_sign = true});
}

std::optional<CommandError> write_new_ai_cache_file_atomic(const fs::path& target, std::string_view contents,
                                                           std::string_view message) {
  if (files::write_file_atomic(target, contents)) return cache_failed(message);
  return std::nullopt;
}

// Holds the merged file's lock from the listing to the end of the write. A window file that can't
// be read is left out without failing the merge; a folder that can't be listed or a failed write
// does fail it.
std::variant<std::vector<SrtCue>, CommandError> merge_cached_windows(const fs::path& folder,
                                                                     const fs::path& merged_file) {
  // A window finishing while the page restores the cache merges the same folder.
  const files::PathLock lock(merged_file);
  std::error_code error;
  const std::vector<fs::path> entries = listing(folder, error);
  if (error) return cache_failed("无法读取 AI 字幕缓存");
  std::vector<SrtCue> gathered;
  for (const fs::path& entry : entries) {
    if (!is_window_file_name(entry.filename().string())) continue;
    if (auto cues = window_cues(entry)) gathered.insert(gathered.end(), cues->begin(), cues->end());
  }
  // Directory order is unspecified, so the cues need sorting before they form one track.
  sort_for_merge(gathered);
  std::unordered_set<SrtCue, SrtCueHash> seen;
  std::vector<SrtCue> merged;
  for (SrtCue& cue : gathered) {
    // insert copies the cue into the set, which leaves the original free to be moved into the
    // result. Where neighbouring windows yielded the same cue, just the first is kept.
    if (seen.insert(cue).second) merged.push_back(std::move(cue));
  }
  // Written in place rather than through a rename, so the lock is what keeps two merges from
  // mixing their output. The file is rewritten even when no cue was found.
  std::ofstream out(merged_file, std::ios::binary | std::ios::trunc);
  out << format_srt(merged);
  // Closing flushes the buffer, so a late write error, such as a full disk, shows in the test
  // below.
  out.close();
  if (!out) return cache_failed("无法合并 AI 字幕缓存");
  return merged;
}

std::optional<double> earliest_fallback_window_start(const fs::path& folder) {
  std::error_code error;
  std::optional<std::uint64_t> earliest;
  for (const fs::path& entry : listing(folder, error)) {
    const std::string name = entry.filename().string();
    // 20 is the 16 characters of the prefix plus the 4 of ".srt"; a shorter name can't hold both.
    if (name.size() < 20 || !name.starts_with(kFallbackPrefix)) continue;
    const auto start = window_start_of_name(name);
    if (start && (!earliest || *start < *earliest)) earliest = start;
  }
  if (!earliest) return std::nullopt;
  return static_cast<double>(*earliest) / 1000.0;
}

// Probes 4 × 5 × 3 × 2 = 120 settings folders and their window-length sub-folders for the newest
// usable windows, then merges the winner. Having nothing to restore gives null, not an error.
std::variant<json::Value, CommandError> load_ai_subtitle_cache(const fs::path& data_folder,
                                                               const std::optional<std::string>& media_path,
                                                               const std::optional<std::string>& pick_code,
                                                               std::optional<double> current_seconds) {
  auto identity = ai_media_identity(media_path, pick_code);
  if (auto* error = std::get_if<CommandError>(&identity)) return *error;
  const std::string& id = std::get<std::string>(identity);
  std::error_code error;
  if (!fs::is_directory(ai_media_cache_directory(data_folder, id), error)) return json::Value(nullptr);

  std::optional<Candidate> candidate;
  for (const auto engine : kEngines) {
    for (const auto language : kLanguages) {
      for (const auto subtitle_language : kSubtitleLanguages) {
        for (const auto translator : kTranslators) {
          const Settings settings{engine, language, subtitle_language, translator};
          const fs::path folder = ai_cache_directory(data_folder, id, engine, language, subtitle_language, translator);
          find_cached_windows(folder, settings, kDefaultWindowSeconds, candidate);
          std::error_code list_error;
          // A missing settings folder yields no entries here, so most combinations cost little
          // more than a failed open.
          for (const fs::path& entry : listing(folder, list_error)) {
            std::error_code kind_error;
            if (!fs::is_directory(entry, kind_error)) continue;
            if (auto seconds = window_folder_seconds(entry.filename().string())) {
              find_cached_windows(entry, settings, *seconds, candidate);
            }
          }
        }
      }
    }
  }
  if (!candidate) return json::Value(nullptr);

  const fs::path merged_file = candidate->folder / "merged.srt";
  auto merged = merge_cached_windows(candidate->folder, merged_file);
  if (auto* merge_error = std::get_if<CommandError>(&merged)) return *merge_error;
  const std::vector<SrtCue>& cues = std::get<std::vector<SrtCue>>(merged);
  // The candidate had cues when it was probed, but its files may have gone before the merge read
  // them. window_start_for below also relies on this test.
  if (cues.empty()) return json::Value(nullptr);

  const std::uint64_t start_ms =
      window_start_for(candidate->folder, current_milliseconds(current_seconds), candidate->window_seconds, cues);
  const double window_start = static_cast<double>(start_ms) / 1000.0;
  // One remaining fallback window is enough to mark the result as degraded; its start tells where
  // the untranslated part begins.
  const std::optional<double> fallback = earliest_fallback_window_start(candidate->folder);
  json::Value result = json::Value::object();
  result["path"] = text::lossy_utf8(merged_file.string());
  result["engine"] = candidate->engine;
  result["language"] = candidate->language;
  result["subtitleLanguage"] = candidate->subtitle_language;
  result["translator"] = candidate->translator;
  result["windowSeconds"] = candidate->window_seconds;
  result["windowStart"] = window_start;
  // The end is the nominal length, not the last cue: start 300 with windows of 300 seconds gives
  // 600.
  result["windowEnd"] = window_start + candidate->window_seconds;
  result["degraded"] = fallback.has_value();
  result["fallbackStart"] = json::or_null(fallback);
  result["message"] = fallback ? "已恢复上次字幕；部分片段当前为原文，可重新翻译" : "已恢复上次生成的 AI 字幕";
  result["cues"] = cues_to_json(cues);
  return result;
}

// Deletes the medium's whole folder, with the windows of each engine, language and length in it. A
// blank request id skips cancelling and waiting. Where the registry gives no clear answer, the
// call ends as busy and deletes nothing.
std::variant<bool, CommandError> clear_ai_subtitles(const fs::path& data_folder, AiTaskRegistry& registry,
                                                    runtime::Sleeper& sleeper,
                                                    const std::optional<std::string>& request_id,
                                                    const std::optional<std::string>& media_path,
                                                    const std::optional<std::string>& pick_code) {
  const std::string_view id = request_id ? text::trim(*request_id) : std::string_view();
  if (!id.empty()) {
    if (registry.cancel(id)) return clear_busy();
    for (int round = 0; round < kClearWaitRounds; ++round) {
      const std::optional<bool> registered = registry.is_registered(id);
      if (!registered) return clear_busy();
      if (!*registered) break;
      sleeper.sleep_for(kClearWaitStep);
    }
    // Asked again because the loop may have ended by running out of rounds; a request that left
    // during the last sleep still counts as ended.
    const std::optional<bool> still = registry.is_registered(id);
    if (!still || *still) return clear_busy();
  }
  auto identity = ai_media_identity(media_path, pick_code);
  if (auto* error = std::get_if<CommandError>(&identity)) return *error;
  const fs::path folder = ai_media_cache_directory(data_folder, std::get<std::string>(identity));
  std::error_code error;
  // symlink_status doesn't follow a link, so a dangling link in the folder's place still counts as
  // present and gets removed itself. A folder that doesn't exist gives false, not an error.
  const fs::file_status status = fs::symlink_status(folder, error);
  if (error || !fs::exists(status)) return false;
  fs::remove_all(folder, error);
  if (error) return ai_subtitle_error("ai_subtitle_clear_failed", "无法清除当前影片的 AI 字幕缓存", true);
  return true;
}

}  // namespace ovidra::ai_subtitles
