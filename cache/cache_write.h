// Whole-file writes of the caches and client-state files, and the extension rule they share.
//
// write_file_atomic writes the bytes to "<target>" with its extension replaced by
// "<extension>.part" (recent-history.json through recent-history.json.part; a name without an
// extension, or whose extension is not UTF-8, through "<name>.tmp.part"), syncs it and renames it
// over the target, so the target only ever holds the old or the new content. A failed rename
// removes the temporary file. The parent folder must exist. Writers of one target must not
// overlap (they share the temporary name): callers hold the target's or the folder's PathLock.
// Stray ".part" files are what limit runs delete (cache_folders.h). Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace ovidra::cache {

std::filesystem::path part_file_for(const std::filesystem::path& target);

std::error_code write_cache_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Test hook: while it lives, the rename of every write to `target` fails with EIO. Tests only.
class InjectedRenameFault {
 public:
  explicit InjectedRenameFault(std::filesystem::path target);
  ~InjectedRenameFault();
  InjectedRenameFault(const InjectedRenameFault&) = delete;
  InjectedRenameFault& operator=(const InjectedRenameFault&) = delete;
};

}  // namespace ovidra::cache
