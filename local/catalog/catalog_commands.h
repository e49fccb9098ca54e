// The catalog commands: add a source folder, remove sources or one entry, answer the catalog, and
// tell whether a local path can be played.
//
// Each changing command resolves with the whole catalog after the change, read back from the
// files, and holds the CatalogLock across its read-change-write sequence. Media files on disk are
// never touched. Errors are the storage errors of catalog_store.h and, for add_local_source,
// local_source_missing "本地目录不存在或当前账号没有访问权限" (the path does not canonicalise) and
// local_source_not_directory "请选择一个文件夹". Times come from `clock` in whole Unix seconds,
// 0 before 1970. Any thread.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "common/runtime/clock.h"
#include "local/catalog/catalog_store.h"

namespace ovidra::local {

Outcome<LocalCatalog> add_local_source(const std::filesystem::path& data_folder, std::string_view path,
                                       const runtime::Clock& clock);
Outcome<LocalCatalog> remove_sources(const std::filesystem::path& data_folder, const std::vector<std::string>& ids);
Outcome<LocalCatalog> remove_local_entry(const std::filesystem::path& data_folder, std::string_view entry_id);

// True for a trimmed, absolute path naming a regular file (links followed).
bool is_local_playback_media_available(std::string_view path);

// Whole Unix seconds of the clock's wall time, 0 before 1970.
std::uint64_t unix_now(const runtime::Clock& clock);

}  // namespace ovidra::local
