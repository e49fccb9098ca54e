// The library's TMDB, scraping, rematch, rename-history, editing and refresh commands, bound into
// the dispatcher's table.
//
//   save_tmdb_api_key {apiKey}, test_tmdb_api_key {apiKey} (tasks)  the TmdbStatus
//   search_library_match_candidates {query, kind?, year?, tmdbId?} (task)   TmdbCandidate array
//   scrape_library_source {sourceId}, scrape_library (tasks)   the LibrarySnapshot
//   cancel_scrape_library                                      null
//   rematch_library_entry {entryId, matchName, fileName?, renameOriginal, tmdbId?, tmdbKind?} (task)
//   rollback_library_rename {operationId} (task)               the LibrarySnapshot
//   list_library_rename_history {entryIds?}                    LibraryRenameOperation array
//   update_library_metadata {entryIds, update}, set_library_artwork {entryIds, imagePath,
//   artworkKind?}, clear_library_artwork {entryIds, artworkKind}, remove_library_entries {entryIds}
//                                                              the LibrarySnapshot
//   refresh_library_index                                      {snapshot, report}
// TMDB is reached through the endpoints table; the credential lives in the secret store. The
// library's files lie below `data_folder`, the application data folder the shell hands over.
// `state` is the library's record of the scrapes that run (and their cancel flag); `cloud` is the
// shell's slot of the cloud-drive state, filled before any command runs (null: no secret store,
// no cloud renames). Both must outlive the bodies.
#pragma once

#include <filesystem>
#include <memory>

#include "common/command/command_body.h"
#include "cloud/cloud_state.h"
#include "library/commands/library_state.h"

namespace ovidra::library {

void register_match_commands(command::CommandBodies& bodies, const LibraryState& state,
                             const std::shared_ptr<cloud115::Cloud115State>& cloud,
                             const std::filesystem::path& data_folder);

}  // namespace ovidra::library
