/*
 * Clears leftovers out of one folder in a single pass. Entry paths are collected first, then each
 * is examined with lstat, judged by name or by age, measured and removed. Entries that cannot be
 * examined or removed are passed over, so one bad entry does not stop the rest. The byte-limit
 * callback runs last, on what the pass left behind, and both add to the same totals, which decide
 * whether a line is written.
 */
#include "app/ai_temp_cleanup.h"

#include <sys/stat.h>

#include <chrono>
#include <limits>
#include <optional>
#include <vector>

#include "common/files/folder_walk.h"
#include "common/files/removal.h"

namespace ovidra::app {

namespace fs = std::filesystem;

namespace {

// 604,800 seconds against 86,400 for the default. An entry goes once its age reaches its limit, so
// one of exactly 86,400 seconds is already removed.
constexpr std::int64_t kDiagnosticFolderAgeSeconds = 7 * 24 * 60 * 60;
constexpr std::int64_t kDefaultAgeSeconds = 24 * 60 * 60;

// Compares by subtraction so that the test itself cannot wrap: with a = max - 5, b = 5 is added
// and gives max, while b = 6 is caught and also gives max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::optional<struct stat> own_status(const fs::path& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

runtime::WallTime modification_time(const struct stat& status) {
  const auto since_epoch =
      std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
  return runtime::WallTime(std::chrono::duration_cast<runtime::WallTime::duration>(since_epoch));
}

bool is_diagnostic_folder(const fs::path& path, const struct stat& status) {
  if (!S_ISDIR(status.st_mode)) return false;
  // own_status uses lstat, so a symbolic link named diagnostic.txt does not make the folder
  // diagnostic.
  const std::optional<struct stat> marker = own_status(path / "diagnostic.txt");
  return marker && S_ISREG(marker->st_mode);
}

// Bytes of the regular files that removing `path` deletes; links are not followed.
std::uint64_t removable_size(const fs::path& path, const struct stat& status) {
  if (S_ISREG(status.st_mode)) return static_cast<std::uint64_t>(status.st_size);
  if (!S_ISDIR(status.st_mode)) return 0;
  std::uint64_t total = 0;
  files::walk_folder(path, [&](const files::WalkEntry& entry) {
    if (fs::is_regular_file(entry.own_status)) {
      // The walk's file_status holds type and permissions but no size, hence a second lstat. A
      // file that vanished in between adds nothing.
      const std::optional<struct stat> file = own_status(entry.path);
      if (file) total = saturating_add(total, static_cast<std::uint64_t>(file->st_size));
    }
    return files::WalkStep::kNext;
  });
  return total;
}

// A request's working files: "<id>.wav", "<id>-original.srt", "<id>.srt" and its "<id>-hls" folder
// unless that was kept for diagnosis. No request runs before start-up ends, so these are leftovers
// of a killed run, whatever their age.
bool is_task_temporary(const fs::path& path, const struct stat& status) {
  const std::string name = path.filename().string();
  if (S_ISREG(status.st_mode)) return name.ends_with(".wav") || name.ends_with(".srt");
  return S_ISDIR(status.st_mode) && name.ends_with("-hls") && !is_diagnostic_folder(path, status);
}

}  // namespace

CleanupTotals clean_ai_temporary_files(const fs::path& folder, runtime::WallTime now,
                                       const DiagnosticLimit& enforce_diagnostic_limit, std::ostream& out) {
  CleanupTotals totals;
  std::error_code error;
  // With the error_code form a missing folder yields zero totals instead of an exception, and
  // neither the limit callback nor the output is reached.
  fs::directory_iterator listing(folder, error);
  if (error) return totals;
  // Listed in full before the first removal, because whether a running directory iterator notices
  // entries deleted meanwhile is unspecified.
  std::vector<fs::path> entries;
  for (const fs::directory_entry& entry : listing) entries.push_back(entry.path());

  for (const fs::path& entry : entries) {
    const std::optional<struct stat> status = own_status(entry);
    if (!status) continue;
    if (!is_task_temporary(entry, *status)) {
      const runtime::WallTime modified = modification_time(*status);
      if (modified > now) continue;
      const std::int64_t age = std::chrono::duration_cast<std::chrono::seconds>(now - modified).count();
      const std::int64_t limit =
          is_diagnostic_folder(entry, *status) ? kDiagnosticFolderAgeSeconds : kDefaultAgeSeconds;
      if (age < limit) continue;
    }
    // Measured before the removal, since nothing is left to measure afterwards; added to the
    // totals only if the removal succeeds.
    const std::uint64_t size = removable_size(entry, *status);
    if (files::remove_tree(entry)) continue;
    ++totals.removed_entries;
    totals.removed_bytes = saturating_add(totals.removed_bytes, size);
  }

  if (enforce_diagnostic_limit) {
    totals.removed_bytes =
        saturating_add(totals.removed_bytes, enforce_diagnostic_limit(folder, kDiagnosticFolderLimitBytes));
  }
  // Both counts are tested: removing an empty file gives one entry and 0 bytes, while the
  // diagnostic limit adds bytes without raising the entry count.
  if (totals.removed_entries != 0 || totals.removed_bytes != 0) {
    out << "AI 字幕临时缓存启动清理完成: 删除 " << totals.removed_entries << " 项，共 " << totals.removed_bytes
        << " 字节\n";
  }
  return totals;
}

}  // namespace ovidra::app
