// The track index prepared for music_list_tracks and kept between calls.
//
// A listing holds the stored tracks in track order (identity.h) with the lower-cased name,
// title, artist and album of each, so a page or a search over 50,000 tracks scans prepared text
// instead of parsing, lower-casing and sorting the whole index on every call. One listing is
// kept per process; it is rebuilt whenever the index's version (storage.h: this process's write
// count and the file's identity) differs from the one it was built from. The version is read
// before the file, so a listing is never kept under a newer version than its content. Shared
// read-only; any thread.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "music/storage.h"

namespace ovidra::music {

struct TrackListing {
  std::vector<TrackRow> tracks;                   // track order
  std::vector<std::array<std::string, 4>> texts;  // name, title, artist, album, lower-cased
};

Outcome<std::shared_ptr<const TrackListing>> track_listing(const std::filesystem::path& data_folder);

}  // namespace ovidra::music
