/*
 * Answers from the track's row in the index when it can, and otherwise builds a query for the
 * online search. The row also fills the gaps in that query. A new answer goes through store_lyric,
 * and the caller receives the song that call returns, not the one that was found.
 */
#include "music/lyrics/track_lyric.h"

#include <algorithm>

#include "common/text/white_space.h"
#include "music/lyrics/lyric_providers.h"
#include "music/lyrics/lyric_store.h"

namespace ovidra::music {

Outcome<std::optional<MusicLyricSong>> fetch_track_lyric(const std::filesystem::path& data, std::string_view file_id,
                                                         std::string_view title, std::string_view artist,
                                                         std::optional<std::uint64_t> duration_ms, bool force) {
  const std::string id(text::trim(file_id));
  auto read = read_tracks(data);
  if (const auto* error = error_of(read)) return *error;
  const auto& tracks = std::get<std::vector<TrackRow>>(read);
  const auto found = std::find_if(tracks.begin(), tracks.end(), [&](const TrackRow& t) { return t.file_id == id; });
  // Points into the vector held by read, which therefore has to live until the last use of track.
  const TrackRow* track = found == tracks.end() ? nullptr : &*found;
  std::optional<MusicLyricSong> cached = track ? cached_lyric(*track) : std::nullopt;
  if (!force && cached) return cached;

  LyricQuery query{std::string(text::trim(title)), std::string(text::trim(artist)), duration_ms};
  // The caller's values win; the row only supplies what is blank or absent.
  if (query.title.empty() && track) query.title = track->title.value_or("");
  if (query.artist.empty() && track) query.artist = track->artist.value_or("");
  if (!query.duration_ms && track) query.duration_ms = track->duration_ms;

  // cached is moved away here and must not be used below.
  std::optional<MusicLyricSong> answer = lyric_query_or_cached(fetch_lyric_online(query), std::move(cached));
  if (!answer || id.empty() || !track) return answer;
  auto stored = store_lyric(data, id, *answer);
  if (const auto* error = error_of(stored)) return *error;
  return std::optional<MusicLyricSong>(std::get<MusicLyricSong>(std::move(stored)));
}

}  // namespace ovidra::music
