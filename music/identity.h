// Album and artist identities and the rows derived from the track index.
//
// Albums and artists are never stored: they are grouped from the tracks on every call and named
// by ids hashed from text. hash_id is the program's stable text hash (SipHash-1-3, zero keys, the
// text's bytes and one 0xFF byte) with the top bit cleared: the full id. The short id is its low
// 52 bits; it is the only form written into replies and stored lists, so every id the page sees is
// an exact double. Incoming ids match an album or artist by either form. Texts compare by raw UTF-8
// bytes; every sort is stable. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "music/records.h"

namespace ovidra::music {

inline constexpr std::string_view kUnsortedAlbum = "未分类";
inline constexpr std::string_view kUnknownArtist = "未知艺人";

std::int64_t hash_id(std::string_view text);
std::int64_t short_id(std::int64_t full_id);
// True when `incoming` is the short or the full id of `text`.
bool id_matches(std::string_view text, std::int64_t incoming);

// album (or "未分类"), U+001F, artist (or "未知艺人").
std::string album_key(const TrackRow& track);
// artist (or "未知艺人").
std::string artist_key(const TrackRow& track);

struct AlbumGroup {
  std::string key;
  std::vector<const TrackRow*> tracks;  // index order
};

// Groups in ascending key order.
std::vector<AlbumGroup> grouped_albums(const std::vector<TrackRow>& tracks);

// Title and artist of the album whose key matches the id.
std::optional<std::pair<std::string, std::string>> album_identity(std::int64_t album_id,
                                                                  const std::vector<TrackRow>& tracks);

AlbumRow album_row(const AlbumGroup& group);
std::vector<AlbumRow> albums_from_tracks(const std::vector<TrackRow>& tracks,
                                         const std::vector<std::int64_t>& album_order_ids);
std::vector<ArtistRow> artists_from_tracks(const std::vector<TrackRow>& tracks,
                                           const std::vector<std::int64_t>& artist_order_ids);

// Tracks whose album key or artist key matches the id, index order.
std::vector<TrackRow> album_tracks(const std::vector<TrackRow>& tracks, std::int64_t album_id);
std::vector<TrackRow> artist_tracks(const std::vector<TrackRow>& tracks, std::int64_t artist_id);

MusicFeaturedView featured_view(const std::vector<TrackRow>& tracks, const std::vector<AlbumRow>& albums,
                                const FeaturedState& featured);

// Artist, album, track number, file name; absent before present.
bool track_order_less(const TrackRow& a, const TrackRow& b);
void sort_tracks(std::vector<TrackRow>& tracks);

}  // namespace ovidra::music
