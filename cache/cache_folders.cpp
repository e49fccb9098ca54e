/*
 * Measures the cache folders below a data folder, trims one folder to a byte limit and clears
 * folders by category. Trimming and clearing both delete through remove_path, which first consults
 * a process-wide fault that InjectedRemovalFault sets for its lifetime. Clearing checks the
 * category name, then the AI tasks, and only then deletes, answering with sizes measured afresh.
 * Sums stop at the largest 64-bit value instead of wrapping.
 */
#include "cache/cache_folders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cache/cache_write.h"
#include "common/files/folder_walk.h"
#include "common/files/path_lock.h"
#include "common/files/removal.h"
#include "common/media/media_type.h"

namespace ovidra::cache {
namespace {

namespace fs = std::filesystem;

std::mutex folder_fault_mutex;
// Holds the one path whose removal is made to fail, absolute and normalised; empty means no fault.
// Read and written under folder_fault_mutex.
std::optional<fs::path> removal_fault;

// Normalises the path as the fault's constructor does, so "a/./b" matches "a/b". The match is
// exact: a fault set on a file does not stop the removal of its folder.
bool removal_fails(const fs::path& path) {
  const std::lock_guard<std::mutex> lock(folder_fault_mutex);
  return removal_fault && *removal_fault == fs::absolute(path).lexically_normal();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Comparing with max - b finds the overflow without causing it: for a = max - 1 and b = 5, a
  // exceeds max - 5 and the result is max.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Uses lstat, so a symbolic link counts with its own small size and not its target's. A path that
// cannot be read counts as 0.
std::uint64_t own_size(const fs::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

std::uint64_t followed_size(const fs::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

bool remove_path(const fs::path& path) {
  if (removal_fails(path)) return false;
  return !files::remove_tree(path);
}

struct Candidate {
  timespec modified;
  std::uint64_t size;
  fs::path path;
};

// Nanoseconds decide only within the same second. Files with equal times are not older than each
// other, so the stable sort leaves them in listing order.
bool older(const Candidate& a, const Candidate& b) {
  if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec < b.modified.tv_sec;
  return a.modified.tv_nsec < b.modified.tv_nsec;
}

CommandError clear_failed() { return cache_error("cache_clear_failed", "缓存目录清理失败", true); }

}  // namespace

json::Value to_json(const CacheInfo& info) {
  json::Value out = json::Value::object();
  out["totalBytes"] = info.total_bytes;
  out["localPosterBytes"] = info.local_poster_bytes;
  out["remoteImageBytes"] = info.remote_image_bytes;
  out["legacyPosterBytes"] = info.legacy_poster_bytes;
  out["videoCacheBytes"] = info.video_cache_bytes;
  out["imageCacheBytes"] = info.image_cache_bytes;
  out["subtitleCacheBytes"] = info.subtitle_cache_bytes;
  out["libraryCacheBytes"] = info.library_cache_bytes;
  out["downloadCacheBytes"] = info.download_cache_bytes;
  out["temporaryCacheBytes"] = info.temporary_cache_bytes;
  out["localPosterLimitBytes"] = info.local_poster_limit_bytes;
  out["remoteImageLimitBytes"] = info.remote_image_limit_bytes;
  return out;
}

// Counts each entry whose target is not a directory by its own size. A link to a 5 MB file
// therefore adds only the bytes of the link, unlike path_size, which adds the 5 MB.
std::uint64_t directory_size(const fs::path& folder) {
  std::uint64_t total = 0;
  files::WalkOptions options;
  options.follow_symlinks = true;
  files::walk_folder(
      folder,
      [&total](const files::WalkEntry& entry) {
        if (entry.target_status.type() != fs::file_type::directory) total = saturating_add(total, own_size(entry.path));
        return files::WalkStep::kNext;
      },
      options);
  return total;
}

std::uint64_t path_size(const fs::path& path) {
  std::error_code error;
  // This check follows links, so a link to a regular file is answered here with the target's size.
  if (fs::is_regular_file(path, error)) return followed_size(path);
  std::uint64_t total = 0;
  files::WalkOptions options;
  options.follow_symlinks = true;
  files::walk_folder(
      path,
      [&total](const files::WalkEntry& entry) {
        if (entry.target_status.type() == fs::file_type::regular)
          total = saturating_add(total, followed_size(entry.path));
        return files::WalkStep::kNext;
      },
      options);
  return total;
}

// Holds the folder's lock through both the scan and the removals. A caller that already has the
// lock uses the _locked form below.
void enforce_directory_limit(const fs::path& folder, std::uint64_t limit) {
  const files::PathLock lock(folder);
  enforce_directory_limit_locked(folder, limit);
}

void enforce_directory_limit_locked(const fs::path& folder, std::uint64_t limit) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder.c_str()), closedir);
  // A folder that is missing or cannot be opened needs no trimming, and the caller is not told.
  if (!listing) return;
  std::vector<Candidate> candidates;
  std::uint64_t total = 0;
  while (const dirent* item = readdir(listing.get())) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    const fs::path path = folder / name;
    struct stat target {};
    // Skips subfolders, broken links and special files, so they are neither counted nor removed; a
    // link to a regular file passes.
    if (stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) continue;
    // Files ending in .part are removed even when the folder is within its limit, and do not count
    // towards the total.
    if (media::extension_of_path(path) == "part") {
      remove_path(path);
      continue;
    }
    struct stat own {};
    if (lstat(path.c_str(), &own) != 0) continue;
    candidates.push_back(Candidate{own.st_mtim, static_cast<std::uint64_t>(own.st_size), path});
    total = saturating_add(total, candidates.back().size);
  }
  if (total <= limit) return;
  std::stable_sort(candidates.begin(), candidates.end(), older);
  // Removes the oldest first until the rest fits: with a limit of 100 and files of 60, 50 and 30,
  // the total of 140 drops to 80 after the first and the loop ends. A file that cannot be removed
  // leaves the total as it was, and the next one is tried.
  for (const Candidate& candidate : candidates) {
    if (total <= limit) return;
    // The min keeps the unsigned total from wrapping below zero, which could happen after a
    // saturated sum.
    if (remove_path(candidate.path)) total -= std::min(total, candidate.size);
  }
}

CacheInfo cache_info(const fs::path& data) {
  const std::uint64_t local_posters = directory_size(data / "cache/local-posters");
  const std::uint64_t remote_images = directory_size(data / "cache/remote-images");
  const std::uint64_t legacy_posters = directory_size(data / "posters");
  const std::uint64_t tmdb = directory_size(data / "tmdb-cache");
  CacheInfo info;
  info.local_poster_bytes = local_posters;
  info.remote_image_bytes = tmdb;
  info.legacy_poster_bytes = legacy_posters;
  info.video_cache_bytes = directory_size(data / "cache/video");
  info.image_cache_bytes = saturating_add(saturating_add(local_posters, remote_images), legacy_posters);
  info.subtitle_cache_bytes = directory_size(data / "cache/subtitles");
  info.library_cache_bytes = tmdb;
  info.download_cache_bytes = directory_size(data / "cache/downloads");
  info.temporary_cache_bytes =
      saturating_add(directory_size(data / "cache/temp"), directory_size(data / "cache/ai-subtitles"));
  // Starts from the image sum, which already holds three folders. The tmdb-cache size appears in
  // two fields but is added here once.
  std::uint64_t total = info.image_cache_bytes;
  for (const std::uint64_t part : {tmdb, info.video_cache_bytes, info.subtitle_cache_bytes, info.download_cache_bytes,
                                   info.temporary_cache_bytes}) {
    total = saturating_add(total, part);
  }
  info.total_bytes = total;
  return info;
}

std::variant<CacheInfo, CommandError> clear_category(const fs::path& data, std::string_view category,
                                                     const AiTaskRegistryView& ai_tasks) {
  // Paths are relative to the data folder. "all" repeats the nine folders of the other six
  // categories, so a folder added to one of them must be added there too.
  static const std::array<std::pair<std::string_view, std::vector<const char*>>, 7> kCategories = {{
      {"all",
       {"cache/video", "cache/local-posters", "cache/remote-images", "cache/subtitles", "cache/downloads", "cache/temp",
        "cache/ai-subtitles", "tmdb-cache", "posters"}},
      {"video", {"cache/video"}},
      {"image", {"cache/local-posters", "cache/remote-images", "posters"}},
      {"library", {"tmdb-cache"}},
      {"subtitle", {"cache/subtitles"}},
      {"download", {"cache/downloads"}},
      {"temporary", {"cache/temp", "cache/ai-subtitles"}},
  }};
  const auto found =
      std::find_if(kCategories.begin(), kCategories.end(), [&](const auto& entry) { return entry.first == category; });
  if (found == kCategories.end()) return cache_error("cache_category_invalid", "缓存分类无法识别", false);
  // Only these two categories include cache/ai-subtitles. The check comes before the first
  // removal, so a refused request has deleted nothing.
  if ((category == "all" || category == "temporary") && ai_tasks.blocks_clearing()) {
    return cache_error("cache_clear_ai_subtitle_busy", "AI 字幕正在生成，请完成或取消后再清理临时缓存", true);
  }
  for (const char* relative : found->second) {
    const fs::path folder = data / relative;
    std::error_code error;
    if (!fs::exists(folder, error)) continue;
    // The first failure ends the loop. Folders earlier in the list stay removed, and a repeated
    // request skips them as absent.
    if (!remove_path(folder)) return clear_failed();
  }
  return cache_info(data);
}

// There is a single slot: a second fault replaces the first, and destroying either object clears
// it.
InjectedRemovalFault::InjectedRemovalFault(fs::path path) {
  const std::lock_guard<std::mutex> lock(folder_fault_mutex);
  removal_fault = fs::absolute(path).lexically_normal();
}

InjectedRemovalFault::~InjectedRemovalFault() {
  const std::lock_guard<std::mutex> lock(folder_fault_mutex);
  removal_fault.reset();
}

}  // namespace ovidra::cache
