// The music library's synchronous commands over the index files: folders, listings, featured
// lists, custom orders and track edits.
//
// Each reads the files it needs afresh; each change holds the lock of every file it rewrites from
// its read to its write (storage.h gives the lock order), so concurrent commands and the scan never
// lose each other's changes. Ids coming from the page match albums and artists by their short or
// full id; only short ids are stored. Not-found and validation errors are not retryable; storage
// errors pass through unchanged. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/runtime/clock.h"
#include "music/storage.h"

namespace ovidra::music {

using Folder = std::filesystem::path;

struct MusicSnapshot {
  MusicLibraryState library;
  std::vector<TrackRow> tracks;
  std::vector<AlbumRow> albums;
  std::vector<ArtistRow> artists;
  MusicFeaturedView featured;
};
json::Value to_json(const MusicSnapshot& snapshot);

Outcome<MusicLibraryState> add_cloud_folder(const Folder& data, std::string_view cid, std::string_view label,
                                            const runtime::Clock& clock);
Outcome<MusicLibraryState> add_local_folder(const Folder& data, std::string_view path, std::string_view label,
                                            const runtime::Clock& clock);
Outcome<MusicLibraryState> remove_folder(const Folder& data, std::string_view cid);

Outcome<MusicSnapshot> snapshot(const Folder& data);
Outcome<std::vector<TrackRow>> list_tracks(const Folder& data, std::optional<std::uint64_t> limit,
                                           std::optional<std::uint64_t> offset,
                                           const std::optional<std::string>& search);
Outcome<std::vector<TrackRow>> tracks_by_ids(const Folder& data, const std::vector<std::string>& ids);
Outcome<std::vector<AlbumRow>> list_albums(const Folder& data);
Outcome<std::vector<ArtistRow>> list_artists(const Folder& data);
Outcome<std::vector<TrackRow>> list_album_tracks(const Folder& data, std::int64_t album_id);
Outcome<std::vector<TrackRow>> tracks_for_artist(const Folder& data, std::int64_t artist_id);
Outcome<std::vector<AlbumRow>> list_artist_albums(const Folder& data, std::int64_t artist_id);
Outcome<json::Value> list_unmatched(const Folder& data);

Outcome<MusicFeaturedView> load_featured_view(const Folder& data);
Outcome<MusicFeaturedView> set_featured_track(const Folder& data, std::string_view file_id, bool featured);
Outcome<MusicFeaturedView> set_featured_album(const Folder& data, std::int64_t album_id, bool featured);
Outcome<MusicFeaturedView> reorder(const Folder& data, std::string_view kind, std::string_view item_id,
                                   const std::optional<std::string>& before_id);

Outcome<MusicLibraryState> update_track_fields(const Folder& data, std::string_view file_id, std::string_view title,
                                               std::string_view artist, std::string_view album);
Outcome<MusicLibraryState> remove_track(const Folder& data, std::string_view file_id);
Status report_play(const Folder& data, std::string_view file_id);
Status update_duration(const Folder& data, std::string_view file_id, std::uint64_t duration_ms);

}  // namespace ovidra::music
