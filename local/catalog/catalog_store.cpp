/*
 * Loads and saves the two list files of the local catalog. Reading goes through read_list, which
 * turns a file's text into records or an error. Writing goes in fixed steps: create the folder,
 * prepare a synced temporary file, commit it into place, sync the folder, then clear old
 * temporaries. Nothing here takes CatalogLock, so a caller that reads, changes and writes back
 * must hold it over the whole sequence.
 */
#include "local/catalog/catalog_store.h"

#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/files/atomic_write.h"
#include "common/files/read_file.h"
#include "common/runtime/task_pool.h"
#include "common/text/utf8.h"

namespace ovidra::local {
namespace {

namespace fs = std::filesystem;

CommandError read_failed() { return local_error("local_storage_read_failed", "本地媒体索引读取失败", true); }
CommandError invalid() { return local_error("local_storage_invalid", "本地媒体索引无法读取", false); }
CommandError write_failed(const char* message, bool retryable) {
  return local_error("local_storage_write_failed", message, retryable);
}

template <class Record, class FromText>
Outcome<std::vector<Record>> read_list(const fs::path& file, FromText from_text) {
  std::error_code missing;
  if (!fs::exists(file, missing)) return std::vector<Record>{};
  std::error_code error;
  const std::optional<std::string> text = files::read_file(file, error);
  // No text and no error code also counts as the empty list; only a set error is reported as a
  // failed read.
  if (!text) return error ? read_failed() : Outcome<std::vector<Record>>(std::vector<Record>{});
  // A text the list reader takes is valid UTF-8, so the check only tells the two refusals apart.
  std::optional<std::vector<Record>> records = from_text(*text);
  // Both refusals end the read but differ for the caller: `{}` is valid UTF-8 and gives the
  // non-retryable local_storage_invalid, while a text with a stray 0xFF byte gives the retryable
  // read failure.
  if (!records) return text::is_valid_utf8(*text) ? invalid() : read_failed();
  return std::move(*records);
}

std::optional<CommandError> make_data_folder(const fs::path& data_folder) {
  std::error_code error;
  // create_directories returns false for a folder that already exists, so only the error code
  // tells failure.
  fs::create_directories(data_folder, error);
  if (error) return write_failed("本地媒体索引目录创建失败", true);
  return std::nullopt;
}

// The list's text written and synced beside its file, not yet in place.
template <class Record>
Outcome<files::PreparedWrite> prepare_list(const fs::path& data_folder, const char* name,
                                           const std::vector<Record>& records) {
  std::string bytes;
  try {
    bytes = to_text(records, json::Layout::kPretty);
  } catch (const std::invalid_argument&) {
    // The same records would throw again, so this failure is not retryable, unlike the file steps
    // below.
    return write_failed("本地媒体索引序列化失败", false);
  }
  std::error_code error;
  files::PreparedWrite write = files::PreparedWrite::prepare(data_folder / name, bytes, error);
  if (!write.valid()) return write_failed("本地媒体索引保存失败", true);
  return write;
}

CommandError save_failed() { return write_failed("本地媒体索引保存失败", true); }

// What a writer killed mid-write left beside the files goes with the next successful write.
void remove_leftovers(const fs::path& data_folder, std::initializer_list<const char*> names) {
  for (const char* name : names) files::remove_write_temporaries(data_folder / name);
}

template <class Record>
std::optional<CommandError> write_list(const fs::path& data_folder, const char* name,
                                       const std::vector<Record>& records) {
  if (auto failure = make_data_folder(data_folder)) return failure;
  auto prepared = prepare_list(data_folder, name, records);
  if (auto* failure = std::get_if<CommandError>(&prepared)) return *failure;
  // The commit must succeed before the folder is synced, since the sync is what makes the rename
  // durable. When only the sync fails, the caller gets an error although the new list is already
  // in place.
  if (std::get<0>(prepared).commit() || files::sync_folder(data_folder)) return save_failed();
  remove_leftovers(data_folder, {name});
  return std::nullopt;
}

}  // namespace

// The sources file's path stands for the pair, so a sequence that changes only the entries file
// must take this same lock.
CatalogLock::CatalogLock(const fs::path& data_folder) : lock_(data_folder / kSourcesFile) {}

Outcome<std::vector<LocalSource>> read_sources(const fs::path& data_folder) {
  return read_list<LocalSource>(data_folder / kSourcesFile, sources_from_text);
}

Outcome<std::vector<LocalMediaEntry>> read_entries(const fs::path& data_folder) {
  return read_list<LocalMediaEntry>(data_folder / kEntriesFile, entries_from_text);
}

std::optional<CommandError> write_sources(const fs::path& data_folder, const std::vector<LocalSource>& sources) {
  return write_list(data_folder, kSourcesFile, sources);
}

std::optional<CommandError> write_entries(const fs::path& data_folder, const std::vector<LocalMediaEntry>& entries) {
  return write_list(data_folder, kEntriesFile, entries);
}

std::optional<CommandError> write_entries_and_sources(const fs::path& data_folder,
                                                      const std::vector<LocalMediaEntry>& entries,
                                                      const std::vector<LocalSource>& sources) {
  if (auto failure = make_data_folder(data_folder)) return failure;
  // The small sources file is written and synced beside the entries file, so the two syncs
  // overlap instead of waiting for each other.
  auto sources_task = runtime::blocking_pool().spawn([&] { return prepare_list(data_folder, kSourcesFile, sources); });
  // A placeholder, since the result is assigned inside the try: it is overwritten before anything
  // looks at it, or an exception leaves the function.
  Outcome<files::PreparedWrite> entries_write = CommandError{};
  try {
    // prepare_list catches only std::invalid_argument; anything else, such as std::bad_alloc, must
    // not unwind past the running task, whose lambda captures by reference.
    entries_write = prepare_list(data_folder, kEntriesFile, entries);
  } catch (...) {
    sources_task.wait();  // it reads the caller's lists
    throw;
  }
  // Collected before the entries result is checked, so the task has ended on each return below.
  Outcome<files::PreparedWrite> sources_write = sources_task.get();
  // An entries failure wins over a sources failure, and at this point neither target has been
  // replaced.
  if (auto* failure = std::get_if<CommandError>(&entries_write)) return *failure;
  if (std::get<0>(entries_write).commit()) return save_failed();
  // From here the entries are in place: whatever fails next, the folder is synced for them.
  std::optional<CommandError> failure;
  if (auto* sources_failure = std::get_if<CommandError>(&sources_write)) {
    failure = *sources_failure;
  } else if (std::get<0>(sources_write).commit()) {
    failure = save_failed();
  }
  // A failed sync is reported in place of a held sources failure.
  if (files::sync_folder(data_folder)) return save_failed();
  if (failure) return failure;
  remove_leftovers(data_folder, {kEntriesFile, kSourcesFile});
  return std::nullopt;
}

Outcome<LocalCatalog> snapshot(const fs::path& data_folder) {
  LocalCatalog catalog;
  auto sources = read_sources(data_folder);
  if (auto* error = std::get_if<CommandError>(&sources)) return *error;
  auto entries = read_entries(data_folder);
  if (auto* error = std::get_if<CommandError>(&entries)) return *error;
  catalog.sources = std::move(std::get<0>(sources));
  catalog.entries = std::move(std::get<0>(entries));
  return catalog;
}

}  // namespace ovidra::local
