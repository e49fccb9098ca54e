// The two catalog files of the data folder: "local-sources.json" and "local-media.json".
//
// Every command reads them afresh, changes them and writes them back whole; nothing is kept in
// memory. A missing file reads as the empty list and nothing is created. Files are written in the
// pretty layout through a temporary file and a rename, so a crash leaves the old or the new list,
// never half of one; temporary files a crash left behind go with the next successful write.
//
// CatalogLock serialises the read-change-write sequences of all commands on both files (one lock
// for the pair, because sequences such as removing a source touch both). Hold it around a whole
// sequence, never across a folder walk; it is not recursive. Any thread.
//
// Errors (CommandError): local_storage_read_failed "本地媒体索引读取失败" (retryable) when a file
// exists but cannot be read as UTF-8; local_storage_invalid "本地媒体索引无法读取" when it is not a
// JSON array of valid records; local_storage_write_failed with "本地媒体索引目录创建失败" (retryable),
// "本地媒体索引序列化失败" or "本地媒体索引保存失败" (retryable) for the failing write step.
#pragma once

#include <filesystem>
#include <variant>
#include <vector>

#include "common/error/outcome.h"
#include "common/files/path_lock.h"
#include "local/catalog/catalog_records.h"

namespace ovidra::local {

inline constexpr const char* kSourcesFile = "local-sources.json";
inline constexpr const char* kEntriesFile = "local-media.json";

class CatalogLock {
 public:
  explicit CatalogLock(const std::filesystem::path& data_folder);

 private:
  files::PathLock lock_;
};

Outcome<std::vector<LocalSource>> read_sources(const std::filesystem::path& data_folder);
Outcome<std::vector<LocalMediaEntry>> read_entries(const std::filesystem::path& data_folder);
std::optional<CommandError> write_sources(const std::filesystem::path& data_folder,
                                          const std::vector<LocalSource>& sources);
std::optional<CommandError> write_entries(const std::filesystem::path& data_folder,
                                          const std::vector<LocalMediaEntry>& entries);

// write_entries, then write_sources, as one step: both files are written and synced beside their
// targets (the sources file on a blocking-pool thread, at the same time) before either is put in
// place, the entries first, and the folder is synced once for the pair. The first failure is
// returned; an entries file put in place before it stays.
std::optional<CommandError> write_entries_and_sources(const std::filesystem::path& data_folder,
                                                      const std::vector<LocalMediaEntry>& entries,
                                                      const std::vector<LocalSource>& sources);

// Sources read first, then entries; the first error met.
Outcome<LocalCatalog> snapshot(const std::filesystem::path& data_folder);

}  // namespace ovidra::local
