/*
 * Keeps the rename history as one JSON file and undoes a recorded rename on the disk or in the
 * cloud, in the library store and in the history itself. The public readers and writers take the
 * file's PathLock and then call read_locked and write_locked, which expect it to be held; append
 * holds it across both, so no other change falls between. A rollback first checks the record and
 * the stored entry, then renames the file, then updates the entry, and marks the record last.
 * Errors come back as CommandError values, and each step returns at the first one.
 */
#include "library/renames/rename_history.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "common/files/atomic_write.h"
#include "common/files/path_lock.h"
#include "common/files/read_file.h"
#include "common/hash/stable_hash.h"
#include "common/json/record_codec.h"
#include "common/json/strict_reader.h"
#include "common/json/writer.h"
#include "common/text/utf8.h"

namespace ovidra::json {

// Must stand ahead of the functions below: a specialization has to be declared before the first
// use that would instantiate the template. The two optional keys may be missing in a stored
// record; a missing one among the others makes the whole file unreadable.
template <>
struct RecordFields<library::LibraryRenameOperation> {
  using R = library::LibraryRenameOperation;
  static inline const auto fields =
      std::make_tuple(required("id", &R::id), required("entryId", &R::entry_id), required("sourceId", &R::source_id),
                      required("sourceType", &R::source_type), required("oldFileName", &R::old_file_name),
                      required("newFileName", &R::new_file_name), required("oldSourcePath", &R::old_source_path),
                      required("newSourcePath", &R::new_source_path), optional("cloudParentId", &R::cloud_parent_id),
                      required("createdAt", &R::created_at), optional("revertedAt", &R::reverted_at));
};

}  // namespace ovidra::json

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;

CommandError history_invalid() { return error("library_storage_invalid", "影库数据格式无法识别", true); }

fs::path history_file(const fs::path& data_folder) { return data_folder / kRenameHistoryFile; }

// Needs the history file's PathLock held by the caller. A malformed file is an error rather than
// an empty list, so append stops before it could overwrite the records with a shorter history.
Outcome<std::vector<LibraryRenameOperation>> read_locked(const fs::path& data_folder) {
  std::error_code failure;
  const std::optional<std::string> text = files::read_file(history_file(data_folder), failure);
  if (failure) return error("library_storage_read_failed", "影库数据读取失败", true);
  std::vector<LibraryRenameOperation> records;
  // Failure was ruled out above, so no text means no file yet.
  if (!text) return records;
  const auto value = json::parse_strict(*text);
  if (!value || !json::decode(*value, records)) return history_invalid();
  return records;
}

// Needs the history file's PathLock held by the caller. The text is built completely before the
// file is touched, so a record that cannot be serialized leaves the stored history as it was.
std::optional<CommandError> write_locked(const fs::path& data_folder,
                                         const std::vector<LibraryRenameOperation>& records) {
  std::error_code failure;
  fs::create_directories(data_folder, failure);
  if (failure) return error("library_storage_write_failed", "影库数据目录创建失败", true);
  std::string text;
  try {
    text = json::write_pretty(json::encode(records));
  } catch (const std::invalid_argument&) {
    return error("library_storage_write_failed", "影库数据序列化失败", true);
  }
  // A true result means the write failed.
  if (files::write_file_atomic(history_file(data_folder), text)) {
    return error("library_storage_write_failed", "影库数据保存失败", true);
  }
  return std::nullopt;
}

// Compares spelling only, without asking the disk: "/m/x/../a.mkv" equals "/m/a.mkv", but a
// symbolic link and its target differ.
bool same_path(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

// A dangling link counts as present because the link itself is examined. So does a path whose
// status cannot be read, for example for lack of permission: only a definite "not found" gives
// false.
bool exists_no_follow(const fs::path& path) {
  std::error_code failure;
  return fs::symlink_status(path, failure).type() != fs::file_type::not_found;
}

std::string cloud_file_id(const std::string& source_path) {
  constexpr std::string_view kPrefix = "cloud://";
  return source_path.starts_with(kPrefix) ? source_path.substr(kPrefix.size()) : std::string();
}

// The recorded id wins. The fallback needs source and path together, so an equal path in another
// source is not taken. The result points into `entries` and lives no longer than that list.
LibraryEntry* entry_of(std::vector<LibraryEntry>& entries, const LibraryRenameOperation& record) {
  if (LibraryEntry* entry = find_entry(entries, record.entry_id)) return entry;
  for (LibraryEntry& entry : entries) {
    if (entry.source_id == record.source_id && entry.source_path == record.new_source_path) return &entry;
  }
  return nullptr;
}

}  // namespace

json::Value to_json(const LibraryRenameOperation& record) { return json::write_record(record); }

std::optional<LibraryRenameOperation> rename_operation_from_json(const json::Value& value) {
  return json::read_record<LibraryRenameOperation>(value);
}

// The time counts in whole seconds, so equal arguments within one second give equal ids. A salt of
// 0 adds nothing to the hash; append passes 1, 2 and so on to get a different one.
std::string library_rename_operation_id(std::string_view entry_id, std::string_view old_name, std::string_view new_name,
                                        std::uint64_t salt) {
  hash::StableHash hash;
  hash.add_text(entry_id).add_text(old_name).add_text(new_name).add_u64_le(now());
  if (salt > 0) hash.add_u64_le(salt);
  return "rename:" + hash::hex16(hash.value());
}

Outcome<std::vector<LibraryRenameOperation>> read_library_rename_history(const fs::path& data_folder) {
  const files::PathLock lock(history_file(data_folder));
  return read_locked(data_folder);
}

std::optional<CommandError> write_library_rename_history(const fs::path& data_folder,
                                                         const std::vector<LibraryRenameOperation>& records) {
  const files::PathLock lock(history_file(data_folder));
  return write_locked(data_folder, records);
}

// The caller's id is kept unless the history already holds it, so use the id of the returned
// record, not the one passed in.
Outcome<LibraryRenameOperation> append_library_rename_operation(const fs::path& data_folder,
                                                                LibraryRenameOperation record) {
  const files::PathLock lock(history_file(data_folder));
  auto read = read_locked(data_folder);
  if (auto* failure = std::get_if<CommandError>(&read)) return *failure;
  auto& records = std::get<0>(read);
  std::unordered_set<std::string> ids;
  for (const LibraryRenameOperation& known : records) ids.insert(known.id);
  // Checked against every stored record, including those about to be trimmed. The new id is tested
  // again, as it could collide too.
  for (std::uint64_t salt = 1; ids.contains(record.id); ++salt) {
    record.id = library_rename_operation_id(record.entry_id, record.old_file_name, record.new_file_name, salt);
  }
  records.push_back(record);
  // New records go to the back, so the oldest sit at the front: 1001 records lose the first one.
  // The size test also keeps end() - 1000 from reaching before begin().
  if (records.size() > kMaxRenameRecords) {
    records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(kMaxRenameRecords));
  }
  if (auto failure = write_locked(data_folder, records)) return *failure;
  return record;
}

Outcome<std::vector<LibraryRenameOperation>> list_library_rename_history(const fs::path& data_folder,
                                                                         const std::vector<std::string>& entry_ids) {
  auto read = read_library_rename_history(data_folder);
  if (auto* failure = std::get_if<CommandError>(&read)) return *failure;
  const std::unordered_set<std::string> wanted(entry_ids.begin(), entry_ids.end());
  std::vector<LibraryRenameOperation> kept;
  for (LibraryRenameOperation& record : std::get<0>(read)) {
    if (wanted.empty() || wanted.contains(record.entry_id)) kept.push_back(std::move(record));
  }
  // Newest first; records of one second keep their file order.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  return kept;
}

// The kernel refuses an existing target, which for equal paths would be the file itself, so that
// case is answered first and succeeds if the file is there.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
  if (same_path(from, to)) return exists_no_follow(from);
  // Check and rename are one atomic step, so a file that appears at `to` at the last moment is not
  // overwritten. False covers any failure, a filesystem without this flag included.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

Outcome<LibrarySnapshot> rollback_library_rename(const StoreLocation& store, const CloudRename& cloud_rename,
                                                 const std::string& operation_id) {
  const fs::path& data_folder = store.data_folder;
  auto history = read_library_rename_history(data_folder);
  if (auto* failure = std::get_if<CommandError>(&history)) return *failure;
  const auto& records = std::get<0>(history);
  const auto found = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.id == operation_id; });
  if (found == records.end()) return error("library_rename_history_missing", "找不到改名记录", false);
  const LibraryRenameOperation record = *found;
  if (record.reverted_at) return error("library_rename_already_reverted", "该次改名已经回滚", false);

  // Copied out of the session's list, since both the list and the session end with the block,
  // before the slow rename starts.
  LibraryEntry entry;
  {
    LibraryStore session(store);
    auto entries = session.read_entries();
    if (auto* failure = std::get_if<CommandError>(&entries)) return *failure;
    const LibraryEntry* stored = entry_of(std::get<0>(entries), record);
    if (stored == nullptr) return error("library_entry_missing", "影库中找不到对应文件，无法回滚", false);
    entry = *stored;
  }
  // Undoing an older rename would discard a newer one: after a to b and b to c, rolling back the
  // first stops here because the entry is named c.
  if (entry.file_name != record.new_file_name) {
    return error("library_rename_state_changed", "文件名在本次改名后又发生了变化，请先刷新影库再处理", false);
  }
  // The rename itself runs without the store lock: a cloud rename is a network request.
  if (record.source_type == kSourceCloud) {
    // Calling an empty std::function would throw.
    if (!cloud_rename) return error("library_not_available", "云盘功能暂不可用", false);
    if (auto failure = cloud_rename(cloud_file_id(entry.source_path), record.old_file_name, record.cloud_parent_id)) {
      return *failure;
    }
  } else {
    const fs::path present = entry.source_path;
    const fs::path old_path = record.old_source_path;
    // Gives the specific conflict message; the rename below still refuses a target that appears
    // after this test.
    if (!same_path(present, old_path) && exists_no_follow(old_path)) {
      return error("library_file_rename_conflict", "原文件名已经被其他文件占用，无法回滚", false);
    }
    if (!rename_no_replace(present, old_path)) {
      return error("library_file_rename_failed", "本地文件名回滚失败，请检查文件是否被占用", true);
    }
  }

  // Read again, because the entries may have changed while no session was open. If the entry has
  // gone meanwhile, the file is already renamed, so the record is still marked below.
  LibraryStore session(store);
  auto entries = session.read_entries();
  if (auto* failure = std::get_if<CommandError>(&entries)) return *failure;
  auto& list = std::get<0>(entries);
  if (LibraryEntry* current = entry_of(list, record)) {
    // A cloud path holds the file id, not the name, so it stays valid after the rename.
    if (record.source_type != kSourceCloud) current->source_path = record.old_source_path;
    current->file_name = record.old_file_name;
    if (auto failure = session.write_entries(list)) return *failure;
  }

  // Taken while `session` is still open; code that needs both must keep this order. The history is
  // read afresh because writing back the first copy would lose records appended since.
  const files::PathLock lock(history_file(data_folder));
  auto fresh = read_locked(data_folder);
  if (auto* failure = std::get_if<CommandError>(&fresh)) return *failure;
  for (LibraryRenameOperation& stored : std::get<0>(fresh)) {
    if (stored.id == operation_id) stored.reverted_at = now();
  }
  if (auto failure = write_locked(data_folder, std::get<0>(fresh))) return *failure;
  return session.snapshot();
}

}  // namespace ovidra::library
