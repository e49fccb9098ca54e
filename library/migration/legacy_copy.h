// Copying one item of a legacy data folder into the current data folder.
//
// copy_legacy_storage_item copies `source` to `target` and never overwrites: an existing target
// (of any kind) is left as it is and not counted. A folder is copied entry by entry, recursively;
// a regular file is copied when its target is missing (parent folders are created) and counted in
// `copied_files`, and also in `restored_media` when it is an image of an artwork cache (see
// is_restored_media). Anything else (missing, a symbolic link, a device) is left alone, so a link
// can neither lead the copy out of the legacy folder nor round in a loop.
//
// `relative` is the item's path below both folders with "/" as separator. The first file-system
// error ends the copy and is returned; what was copied before stays. Any thread; the caller keeps
// other writers out of the target folder.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "library/migration/migration_report.h"

namespace ovidra::library {

std::error_code copy_legacy_storage_item(const std::filesystem::path& source, const std::filesystem::path& target,
                                         std::string_view relative, MigrationReport& report);

// True when `relative` (backslashes read as slashes) lies in tmdb-cache/, posters/,
// cache/local-posters/ or cache/remote-images/ and has a jpg, jpeg, png, webp or gif extension in
// any letter case.
bool is_restored_media(std::string_view relative);

}  // namespace ovidra::library
