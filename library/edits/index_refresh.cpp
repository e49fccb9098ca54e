/*
 * Walks all stored entries once, corrects each in memory, and then writes entries and sources
 * back. For each entry the guesses from its names come first, then, for local media that still
 * exists, the files found beside it. The helpers change the entry in place and add to one shared
 * report as they go. Source summaries are computed from the corrected list before anything is
 * written, and the snapshot returned is built from those same lists, not read again.
 */
#include "library/edits/index_refresh.h"

#include <algorithm>

#include "common/text/utf8.h"
#include "library/names/release_name.h"
#include "library/nfo/nfo_reader.h"
#include "library/scan/local_walk.h"
#include "library/scrape/scrape.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;

// Full paths of the regular files beside `media`, in listing order.
std::vector<std::string> siblings_of(const std::string& media) {
  // An error opening or advancing the listing ends the loop, and the names gathered so far are
  // returned; a folder that can't be opened gives an empty list.
  std::vector<std::string> files;
  std::error_code failure;
  for (fs::directory_iterator it(fs::path(media).parent_path(), failure), end; !failure && it != end;
       it.increment(failure)) {
    // A separate error code keeps one unreadable file from ending the whole listing, since the
    // loop stops as soon as `failure` is set.
    std::error_code status_failure;
    if (fs::is_regular_file(it->status(status_failure))) files.push_back(text::lossy_utf8(it->path().string()));
  }
  return files;
}

bool locked(const LibraryEntry& entry, std::string_view name) {
  const auto& fields = entry.metadata.locked_fields;
  return std::find(fields.begin(), fields.end(), name) != fields.end();
}

// Replaces unlocked guesses only where they differ. An entry whose technical details and role both
// change adds one to technical_updated but just one, not two, to migrated_entries.
void refresh_guesses(LibraryEntry& entry, LibraryRefreshReport& report) {
  const LibraryMetadata guess = infer_media_metadata(entry.file_name, entry.directory);
  LibraryMetadata& metadata = entry.metadata;
  bool migrated = false;
  if (!locked(entry, "technical") && metadata.technical != guess.technical) {
    metadata.technical = guess.technical;
    ++report.technical_updated;
    migrated = true;
  }
  if (!locked(entry, "mediaRole") &&
      (metadata.media_role != guess.media_role || metadata.extra_type != guess.extra_type)) {
    // Must run before the role is overwritten, as it compares the old role with the new one. A
    // change of extra type alone is not counted here.
    if (metadata.media_role != kRoleExtra && guess.media_role == kRoleExtra) ++report.extras_classified;
    metadata.media_role = guess.media_role;
    metadata.extra_type = guess.extra_type;
    migrated = true;
  }
  if (migrated) ++report.migrated_entries;
}

// The sidecar files beside a local media file that exists.
void refresh_sidecars(LibraryEntry& entry, LibraryRefreshReport& report) {
  const std::vector<std::string> siblings = siblings_of(entry.source_path);
  LibraryMetadata& metadata = entry.metadata;
  std::vector<std::string> subtitles = find_sidecar_subtitles(entry.source_path, siblings);
  // Any difference counts, so a subtitle that vanished raises the counter as well as one that
  // appeared. Each of the subtitle, poster and NFO checks adds at most one.
  if (subtitles != metadata.sidecar_subtitles) {
    metadata.sidecar_subtitles = std::move(subtitles);
    ++report.restored_sidecars;
  }
  std::optional<std::string> poster = find_local_sidecar_poster(entry.source_path, siblings);
  if (poster != metadata.sidecar_poster) {
    // Copied, not moved, because `poster` is needed again below as the replacement image.
    metadata.sidecar_poster = poster;
    ++report.restored_sidecars;
  }
  std::optional<std::string> nfo = find_local_nfo(entry.source_path, siblings);
  if (nfo != metadata.nfo_path) {
    metadata.nfo_path = std::move(nfo);
    ++report.restored_sidecars;
    // Only an NFO that newly appeared is read; a failed read changes nothing more.
    if (metadata.nfo_path) {
      Outcome<NfoMetadata> read = read_nfo(*metadata.nfo_path);
      if (const auto* found = std::get_if<NfoMetadata>(&read)) apply_nfo_metadata(entry, *found);
    }
  }
  std::error_code ignored;
  // A stored image that can still be shown is left alone, even when a poster file lies beside the
  // media.
  if (!stored_image_available(entry.poster_url) && poster && fs::is_regular_file(*poster, ignored)) {
    entry.poster_url = poster;
    // The test keeps "poster" from entering the lock list twice.
    if (!locked(entry, "poster")) metadata.locked_fields.emplace_back("poster");
    ++report.restored_sidecars;
  }
}

}  // namespace

json::Value to_json(const LibraryRefreshReport& report) {
  json::Value out = json::Value::object();
  out["checkedEntries"] = report.checked_entries;
  out["matchedEntries"] = report.matched_entries;
  out["missingLocalFiles"] = report.missing_local_files;
  out["missingArtwork"] = report.missing_artwork;
  out["restoredSidecars"] = report.restored_sidecars;
  out["migratedEntries"] = report.migrated_entries;
  out["technicalUpdated"] = report.technical_updated;
  out["extrasClassified"] = report.extras_classified;
  return out;
}

json::Value to_json(const LibraryRefresh& refresh) {
  json::Value out = json::Value::object();
  out["snapshot"] = to_json(refresh.snapshot);
  out["report"] = to_json(refresh.report);
  return out;
}

// The store object stays alive through reading, changing and writing. Both files are read before
// the first change, so a failed read returns with nothing written.
Outcome<LibraryRefresh> refresh_library_index(const StoreLocation& location) {
  LibraryStore store(location);
  auto sources = store.read_sources();
  if (auto* failure = std::get_if<CommandError>(&sources)) return *failure;
  auto entries = store.read_entries();
  if (auto* failure = std::get_if<CommandError>(&entries)) return *failure;
  auto& list = std::get<0>(entries);

  LibraryRefreshReport report;
  std::error_code ignored;
  for (LibraryEntry& entry : list) {
    refresh_guesses(entry, report);
    if (entry.source_type == kSourceLocal) {
      // A status error also yields false, so a file that can't be examined is counted as missing.
      // Such an entry keeps its sidecar fields and skips the artwork check below.
      if (!fs::is_regular_file(entry.source_path, ignored)) {
        ++report.missing_local_files;
        continue;
      }
      refresh_sidecars(entry, report);
    }
    // Checked after the sidecars, so a poster just put back is not counted as missing.
    if (entry.scrape_state == kScrapeMatched && !stored_image_available(entry.poster_url)) ++report.missing_artwork;
  }
  for (LibrarySource& source : std::get<0>(sources)) update_source_scrape_summary(source, list);
  if (auto failure = store.write_entries(list)) return *failure;
  if (auto failure = store.write_sources(std::get<0>(sources))) return *failure;
  report.checked_entries = list.size();
  report.matched_entries = static_cast<std::uint64_t>(std::count_if(
      list.begin(), list.end(), [](const LibraryEntry& entry) { return entry.scrape_state == kScrapeMatched; }));

  LibraryRefresh refresh;
  refresh.snapshot.sources = std::move(std::get<0>(sources));
  // The list is moved out only now, after the writes and both counts have used it.
  refresh.snapshot.entries = std::move(list);
  refresh.snapshot.tmdb = store.tmdb_status();
  auto order = store.read_group_order();
  // A failed read of the group order is tolerated: the refresh still succeeds, with the snapshot's
  // order left at its default.
  if (auto* keys = std::get_if<std::vector<std::string>>(&order)) refresh.snapshot.group_order = std::move(*keys);
  refresh.report = report;
  return refresh;
}

}  // namespace ovidra::library
