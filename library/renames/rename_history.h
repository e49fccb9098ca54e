// The rename history: every file rename a rematch made, so it can be listed and undone once.
//
// library-rename-history.json in the data folder is a pretty-printed JSON array of
// LibraryRenameOperation, oldest first, at most 1000 (older ones drop out). Every change is one
// read-modify-write under the file's PathLock, written whole through a uniquely named temporary
// file and a rename, so an interrupted write never loses the history. A missing file reads as
// empty; any other read failure or a malformed record refuses the whole file (storage errors,
// retryable).
//
// Operation ids are "rename:" and 16 zero-padded lower-case hex digits of the stable hash of the
// entry id, old name, new name and the time. append gives an id that the history already holds a
// fresh one (the hash taken again with a counter), so two renames within a second never share an
// id.
//
// rollback_library_rename renames the file back (local: without ever replacing another file;
// cloud: through the injected cloud rename) and marks the record reverted. It finds the entry by
// the recorded id, or, when a rescan has since given the renamed file a new entry, by the
// record's source and new path. Blocking; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/store/library_store.h"

namespace ovidra::library {

inline constexpr const char* kRenameHistoryFile = "library-rename-history.json";
inline constexpr std::size_t kMaxRenameRecords = 1000;

struct LibraryRenameOperation {
  std::string id;
  std::string entry_id;
  std::string source_id;
  std::string source_type;
  std::string old_file_name;
  std::string new_file_name;
  std::string old_source_path;
  std::string new_source_path;
  std::optional<std::string> cloud_parent_id;
  std::uint64_t created_at = 0;
  std::optional<std::uint64_t> reverted_at;
  bool operator==(const LibraryRenameOperation&) const = default;
};

json::Value to_json(const LibraryRenameOperation& record);
std::optional<LibraryRenameOperation> rename_operation_from_json(const json::Value& value);

std::string library_rename_operation_id(std::string_view entry_id, std::string_view old_name, std::string_view new_name,
                                        std::uint64_t salt = 0);

Outcome<std::vector<LibraryRenameOperation>> read_library_rename_history(const std::filesystem::path& data_folder);
std::optional<CommandError> write_library_rename_history(const std::filesystem::path& data_folder,
                                                         const std::vector<LibraryRenameOperation>& records);
// Appends the record (its id made unique), keeps the newest 1000; the stored record.
Outcome<LibraryRenameOperation> append_library_rename_operation(const std::filesystem::path& data_folder,
                                                                LibraryRenameOperation record);

// Records of the given entries (all for none), newest first, equal times in file order.
Outcome<std::vector<LibraryRenameOperation>> list_library_rename_history(const std::filesystem::path& data_folder,
                                                                         const std::vector<std::string>& entry_ids);

// A cloud file's rename: (file id, new name, parent folder id) -> nothing or the cloud's error.
using CloudRename = std::function<std::optional<CommandError>(const std::string&, const std::string&,
                                                              const std::optional<std::string>&)>;

// Renames `from` to `to` without replacing anything at `to`; a rename onto itself succeeds.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

Outcome<LibrarySnapshot> rollback_library_rename(const StoreLocation& store, const CloudRename& cloud_rename,
                                                 const std::string& operation_id);

}  // namespace ovidra::library
