// Start-up clean-up of the AI-subtitle temporary folder ("<data folder>/cache/ai-subtitles").
//
// The working files of AI-subtitle requests (regular "*.wav" and "*.srt" files, "*-hls" folders
// not kept for diagnosis) are removed whatever their age: no request runs yet, so they are what a
// killed run left. Every other entry directly in the folder is removed when its own modification
// time (never a link target's) lies at least its age limit in the past: 7 days for a real folder
// holding a regular file "diagnostic.txt", 1 day for anything else. An entry whose time cannot be
// read or lies in the future stays. Removal never follows a symbolic link (a link is removed itself) and its size
// counts only what is really removed below the folder. A removal that fails is skipped and not
// counted. Afterwards `enforce_diagnostic_limit` (when given) keeps the diagnostic folders within
// 10 MiB and reports the bytes it removed. A folder that cannot be listed is left alone silently.
//
// When anything was removed one line goes to `out`:
//   "AI 字幕临时缓存启动清理完成: 删除 {entries} 项，共 {bytes} 字节"
// Main thread, during start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>

#include "common/runtime/clock.h"

namespace ovidra::app {

inline constexpr std::uint64_t kDiagnosticFolderLimitBytes = 10 * 1024 * 1024;

using DiagnosticLimit = std::function<std::uint64_t(const std::filesystem::path& folder, std::uint64_t limit_bytes)>;

struct CleanupTotals {
  std::uint64_t removed_entries = 0;
  std::uint64_t removed_bytes = 0;
};

CleanupTotals clean_ai_temporary_files(const std::filesystem::path& folder, runtime::WallTime now,
                                       const DiagnosticLimit& enforce_diagnostic_limit, std::ostream& out);

}  // namespace ovidra::app
