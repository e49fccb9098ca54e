// Rematch: one entry looked up on TMDB again under a name (or a TMDB id) the user gives, with an
// optional new name for the media file itself, reported in four steps by "library:rematch-progress".
//
// The file rename (local or cloud) and the TMDB lookup run without the store lock; each store step
// re-reads the files and changes only this entry as it now stands. A local rename never replaces
// another file (an existing target is library_file_rename_conflict). When storing the new name
// fails, the file gets its old name back before the error is reported, so library.json and the
// disk never disagree. A recorded rename is appended to the rename history.
//
// A lookup that finds nothing or fails keeps the entry as it was before the command, apart from
// its new file name and path, and rejects with the pending error after storing that. Blocking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/events/event_emitter.h"
#include "library/renames/rename_history.h"
#include "library/tmdb/tmdb_request.h"

namespace ovidra::library {

struct RematchContext {
  StoreLocation store;
  TmdbAccess tmdb;
  CloudRename cloud_rename;                // empty: no cloud drive in this run
  events::EventEmitter* events = nullptr;  // null: no events
};

struct RematchRequest {
  std::string entry_id;
  std::string match_name;
  std::optional<std::string> file_name;
  bool rename_original = false;
  std::optional<std::int64_t> tmdb_id;
  std::optional<std::string> tmdb_kind;
};

void preserve_library_entry_after_failed_rematch(const LibraryEntry& previous, LibraryEntry& current);

Outcome<LibrarySnapshot> rematch_library_entry(const RematchContext& context, const RematchRequest& request);

}  // namespace ovidra::library
