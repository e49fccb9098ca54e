// MusicLyricSong, a lyric candidate or result, and how candidates are judged and ordered.
//
// Ranking orders candidates against the requested title and artist by: exact title key, no variant
// marker ("live", "伴奏", "remix" … not in the request), exact artist key (ignored for an unknown
// request artist), source priority (QQ音乐 first, LRCLIB last), source bytes; stable, then drops
// a candidate whose lyric equals its neighbour's and keeps 12. A candidate is compatible when its
// lyric is usable for its own title, its title loosely matches the request, and the artist
// matches or is unknown or the durations agree. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/json/value.h"

namespace ovidra::music {

struct MusicLyricSong {
  std::string title;
  std::string artist;
  std::string lyric;
  std::string source;
  std::optional<std::uint64_t> duration_ms;
  bool operator==(const MusicLyricSong&) const = default;
};

inline constexpr std::size_t kMaxLyricCandidates = 12;

json::Value to_json(const MusicLyricSong& song);
// The four texts required, durationMs optional (null or absent: none); nothing when malformed.
std::optional<MusicLyricSong> lyric_song_from_json(const json::Value& value);

using LyricRankKey = std::tuple<bool, unsigned, bool, unsigned, std::string>;
LyricRankKey lyric_rank_key(std::string_view title, std::string_view artist, const MusicLyricSong& candidate);
std::vector<MusicLyricSong> rank_lyric_candidates(std::vector<MusicLyricSong> candidates, std::string_view title,
                                                  std::string_view artist);

bool lyric_is_compatible(const MusicLyricSong& candidate, std::string_view title, std::string_view artist,
                         std::optional<std::uint64_t> duration_ms);
std::optional<MusicLyricSong> select_compatible_lyric(std::vector<MusicLyricSong> candidates, std::string_view title,
                                                      std::string_view artist,
                                                      std::optional<std::uint64_t> duration_ms);

// The (title, artist) to search with: a "Artist - Title" title is split when its artist agrees.
std::pair<std::string, std::string> lyric_search_identity(std::string_view title, std::string_view artist);

}  // namespace ovidra::music
