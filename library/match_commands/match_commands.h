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
#pragma once

#include <filesystem>

#include "app/command_body.h"

namespace ovidra::library {

void register_match_commands(app::CommandBodies& bodies, const std::filesystem::path& data_folder);

}  // namespace ovidra::library
