// The index refresh: every stored entry brought up to date with what its file name, its folder and
// the files beside it say, without TMDB and without a scan, and a count of what was found.
//
// One store session (the store lock) covers the whole refresh. Technical details and the media role
// are guessed again unless locked ("technical", "mediaRole"); local entries are checked on disk and
// get their subtitle, poster and NFO files beside the media again, and a poster that can no longer
// be shown is put back from the poster file beside the media (and locked). Both files are rewritten
// and every source's scrape summary recomputed. Synchronous; any thread.
#pragma once

#include <cstdint>

#include "library/store/library_store.h"

namespace ovidra::library {

struct LibraryRefreshReport {
  std::uint64_t checked_entries = 0;
  std::uint64_t matched_entries = 0;
  std::uint64_t missing_local_files = 0;
  std::uint64_t missing_artwork = 0;
  std::uint64_t restored_sidecars = 0;
  std::uint64_t migrated_entries = 0;
  std::uint64_t technical_updated = 0;
  std::uint64_t extras_classified = 0;
  bool operator==(const LibraryRefreshReport&) const = default;
};

struct LibraryRefresh {
  LibrarySnapshot snapshot;
  LibraryRefreshReport report;
};

json::Value to_json(const LibraryRefreshReport& report);
json::Value to_json(const LibraryRefresh& refresh);

Outcome<LibraryRefresh> refresh_library_index(const StoreLocation& store);

}  // namespace ovidra::library
