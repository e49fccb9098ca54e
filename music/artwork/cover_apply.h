// Storing pictures on the track index and the automatic choices that feed it.
//
// validate_cover_url accepts a trimmed https URL, and an http one upgraded to https (the page's
// security policy loads pictures over https only); anything else is music_cover_invalid. The
// setters write `albumCover` on every track of an album, `cover` on one track, or `artistImage`
// on every track of an artist, holding the tracks index lock from read to write, and answer the
// library summary. The auto_* operations keep a picture already stored, else take the first
// candidate that is matched or has consensus and store it (nothing when none qualifies).
// enrich_covers gives every album without a picture and every artist without an image the first
// candidate found, checking `cancel` between items; it searches on a copy of the index and then
// writes only the pictures it found onto the index as it stands, so edits made meanwhile are kept.
// Blocking (files and network); any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/runtime/shared_flag.h"
#include "music/artwork/cover_search.h"
#include "music/records.h"
#include "music/storage.h"

namespace ovidra::music {

Outcome<std::string> validate_cover_url(std::string_view url);

Outcome<MusicLibraryState> music_set_album_cover(const std::filesystem::path& data, std::int64_t album_id,
                                                 std::string_view url);
Outcome<MusicLibraryState> music_set_track_cover(const std::filesystem::path& data, std::string_view file_id,
                                                 std::string_view url);
Outcome<MusicLibraryState> music_set_artist_image(const std::filesystem::path& data, std::int64_t artist_id,
                                                  std::string_view url);

Outcome<std::vector<MusicCoverCandidate>> album_cover_candidates(const std::filesystem::path& data,
                                                                 std::int64_t album_id);
Outcome<std::vector<MusicCoverCandidate>> artist_image_candidates(const std::filesystem::path& data,
                                                                  std::int64_t artist_id);

Outcome<std::optional<std::string>> auto_album_cover(const std::filesystem::path& data, std::int64_t album_id);
Outcome<std::optional<std::string>> auto_track_cover(const std::filesystem::path& data, std::string_view file_id,
                                                     bool force);
Outcome<std::optional<std::string>> auto_artist_image(const std::filesystem::path& data, std::int64_t artist_id);

struct MusicCoverEnrichSummary {
  std::uint64_t albums_total = 0;
  std::uint64_t albums_covered = 0;
  std::uint64_t artists_total = 0;
  std::uint64_t artists_covered = 0;
  bool cancelled = false;
};

json::Value to_json(const MusicCoverEnrichSummary& summary);

Outcome<MusicCoverEnrichSummary> enrich_covers(const std::filesystem::path& data, runtime::SharedFlag cancel);

}  // namespace ovidra::music
