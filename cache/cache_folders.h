// The cache folders below the data folder: measuring them, keeping one under a byte limit, the
// statistics record for the settings page, and clearing one category.
//
// Folders: cache/local-posters, cache/remote-images, posters, tmdb-cache, cache/video,
// cache/subtitles, cache/downloads, cache/temp, cache/ai-subtitles. Nothing here creates them;
// a missing folder measures 0 and is skipped when cleared.
//
// directory_size descends into folders and links to folders and counts every other entry by its
// own size (a link counts itself); path_size follows links throughout and counts regular files.
// Both enter every folder at most once (by device and inode), so a link cycle cannot hold them,
// and sums saturate. Whatever cannot be read counts 0.
//
// enforce_directory_limit trims one folder (not recursively): stray ".part" files go at once;
// other regular files (links followed to decide, own metadata recorded) are deleted oldest
// modification time first, listing order among equal times, until the total fits. It holds the
// folder's PathLock (the folder's own path), which every store into a limited folder holds too, so
// a limit run never removes the temporary file of a store in progress: call it without that lock.
//
// clear_category deletes the folders of "all", "video", "image", "library", "subtitle", "download"
// or "temporary" (exact text) in a fixed order and answers fresh statistics. Errors:
// cache_category_invalid "缓存分类无法识别"; cache_clear_ai_subtitle_busy
// "AI 字幕正在生成，请完成或取消后再清理临时缓存" (retryable) for "all" and "temporary" while the AI
// registry blocks clearing (nothing deleted); cache_clear_failed "缓存目录清理失败" (retryable) at the
// first folder that cannot be deleted (earlier ones stay deleted, later ones untouched). Removal
// never follows a link out of the folder. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <variant>

#include "cache/ai_task_registry.h"
#include "common/error/command_error.h"
#include "common/json/value.h"

namespace ovidra::cache {

inline constexpr std::uint64_t kPosterCacheLimitBytes = 268435456;
inline constexpr std::uint64_t kRemoteImageLimitBytes = 268435456;

struct CacheInfo {
  std::uint64_t total_bytes = 0;
  std::uint64_t local_poster_bytes = 0;
  std::uint64_t remote_image_bytes = 0;
  std::uint64_t legacy_poster_bytes = 0;
  std::uint64_t video_cache_bytes = 0;
  std::uint64_t image_cache_bytes = 0;
  std::uint64_t subtitle_cache_bytes = 0;
  std::uint64_t library_cache_bytes = 0;
  std::uint64_t download_cache_bytes = 0;
  std::uint64_t temporary_cache_bytes = 0;
  std::uint64_t local_poster_limit_bytes = kPosterCacheLimitBytes;
  std::uint64_t remote_image_limit_bytes = kRemoteImageLimitBytes;
};

json::Value to_json(const CacheInfo& info);

std::uint64_t directory_size(const std::filesystem::path& folder);
std::uint64_t path_size(const std::filesystem::path& path);

void enforce_directory_limit(const std::filesystem::path& folder, std::uint64_t limit);
// The same run for a caller that already holds the folder's PathLock.
void enforce_directory_limit_locked(const std::filesystem::path& folder, std::uint64_t limit);

CacheInfo cache_info(const std::filesystem::path& data_folder);

std::variant<CacheInfo, CommandError> clear_category(const std::filesystem::path& data_folder,
                                                     std::string_view category, const AiTaskRegistryView& ai_tasks);

// Test hook: while it lives, deleting `path` (a cache folder, or a file in a limited folder) fails.
// Tests only.
class InjectedRemovalFault {
 public:
  explicit InjectedRemovalFault(std::filesystem::path path);
  ~InjectedRemovalFault();
  InjectedRemovalFault(const InjectedRemovalFault&) = delete;
  InjectedRemovalFault& operator=(const InjectedRemovalFault&) = delete;
};

}  // namespace ovidra::cache
