// Rewriting stored paths that point into the legacy data folder so they point into the new one.
//
// rewrite_legacy_path_value walks a JSON value and changes, in place, every string that names the
// legacy folder or something inside it (an optional "file://" in front is dropped): the legacy
// folder is compared as a path, component by component, so "/x/Lumivo2" is not inside "/x/Lumivo".
// The string becomes the new folder joined with the rest (the folder itself becomes "<new>/").
// Object keys are never changed. Returns how many strings changed.
//
// rewrite_migrated_paths applies that to every "*.json" file (extension exactly "json") below
// `folder`, recursively. A file that does not parse is left alone; a changed file is written
// whole and atomically, pretty-printed with its object keys in ascending byte order, and counted
// in the report. Symbolic links are neither entered nor rewritten. A missing folder is no error;
// the first file-system error (listing, reading, a file that is not UTF-8, writing) is returned.
// Any thread; the caller keeps other writers out of the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "common/json/value.h"
#include "library/migration/migration_report.h"

namespace ovidra::library {

std::uint64_t rewrite_legacy_path_value(json::Value& value, const std::filesystem::path& legacy_folder,
                                        const std::filesystem::path& data_folder);

std::error_code rewrite_migrated_paths(const std::filesystem::path& folder, const std::filesystem::path& legacy_folder,
                                       const std::filesystem::path& data_folder, MigrationReport& report);

// True when `a` and `b` name the same path component by component ("/a//b/" equals "/a/b").
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace ovidra::library
