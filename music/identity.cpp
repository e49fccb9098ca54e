/*
 * Derives albums, artists and the featured view from the flat list of tracks. Text keys built from
 * a track's album and artist decide which tracks belong together, and hashes of those keys serve
 * as ids, so renaming an album or artist changes its id. Grouping goes through ordered maps, which
 * gives a fixed base order; a saved list of ids may then move chosen rows to the front. Lookups by
 * id recompute the hashes from the tracks, as no table of ids is kept.
 */
#include "music/identity.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include "common/hash/stable_hash.h"

namespace ovidra::music {
namespace {

// Clearing the top bit keeps the value non-negative once it is cast to a signed integer.
constexpr std::uint64_t kFullMask = 0x7FFF'FFFF'FFFF'FFFFull;
constexpr std::uint64_t kShortMask = 0xF'FFFF'FFFF'FFFFull;

// The first position of `id` in `order`; unlisted ids all share the last position.
std::size_t order_position(const std::vector<std::int64_t>& order, std::int64_t id) {
  const auto found = std::find(order.begin(), order.end(), id);
  // The largest position sorts unlisted ids behind the listed ones.
  return found == order.end() ? std::numeric_limits<std::size_t>::max()
                              : static_cast<std::size_t>(found - order.begin());
}

// Listed rows come first in list order, the rest keep their previous order: with order 7, 3 the
// rows 3, 5, 7 become 7, 3, 5. Rows carry short ids, so the list must hold short ids too; a full
// id that differs from its short form matches no row.
template <class Row>
void sort_by_order_position(std::vector<Row>& rows, const std::vector<std::int64_t>& order) {
  if (order.empty()) return;
  std::unordered_map<std::int64_t, std::size_t> positions;
  for (const Row& row : rows) positions.emplace(row.id, order_position(order, row.id));
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const Row& a, const Row& b) { return positions.at(a.id) < positions.at(b.id); });
}

// Three-way comparison giving -1, 0 or 1. An absent value ranks below a present one (0 - 1 = -1),
// and two absent values are equal.
template <class T>
int compare_optional(const std::optional<T>& a, const std::optional<T>& b) {
  if (!a || !b) return static_cast<int>(a.has_value()) - static_cast<int>(b.has_value());
  if (*a < *b) return -1;
  return *b < *a ? 1 : 0;
}

ArtistRow artist_row(const std::string& key, const std::vector<const TrackRow*>& tracks) {
  ArtistRow row;
  row.id = short_id(hash_id(key));
  row.name = key;
  std::set<std::string> albums;
  for (const TrackRow* track : tracks) {
    // Image and fallback cover are each taken from the first track that has one, so they may come
    // from different tracks.
    if (!row.image && track->artist_image) row.image = track->artist_image;
    if (!row.fallback_cover && track->cover) row.fallback_cover = track->cover;
    // The set counts distinct albums: two tracks on one album and one without an album give 2.
    albums.insert(album_key(*track));
  }
  row.track_count = tracks.size();
  row.album_count = albums.size();
  return row;
}

}  // namespace

std::int64_t hash_id(std::string_view text) {
  return static_cast<std::int64_t>(hash::stable_text_hash(text) & kFullMask);
}

std::int64_t short_id(std::int64_t full_id) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(full_id) & kShortMask);
}

bool id_matches(std::string_view text, std::int64_t incoming) {
  const std::int64_t full = hash_id(text);
  return incoming == full || incoming == short_id(full);
}

std::string album_key(const TrackRow& track) {
  std::string key = track.album ? *track.album : std::string(kUnsortedAlbum);
  // The separator keeps different pairs apart: without it, album \"ab\" with artist \"c\" and
  // album \"a\" with artist \"bc\" would share a key. A track with no album still shares a group
  // with one whose album is literally the placeholder text, if the artist is the same.
  key += '\x1F';
  key += artist_key(track);
  return key;
}

std::string artist_key(const TrackRow& track) { return track.artist ? *track.artist : std::string(kUnknownArtist); }

// The groups hold pointers into the caller's vector, so they are valid only while that vector
// lives and is not resized or reordered.
std::vector<AlbumGroup> grouped_albums(const std::vector<TrackRow>& tracks) {
  std::map<std::string, std::vector<const TrackRow*>> groups;
  for (const auto& track : tracks) groups[album_key(track)].push_back(&track);
  std::vector<AlbumGroup> out;
  out.reserve(groups.size());
  for (auto& [key, members] : groups) out.push_back({key, std::move(members)});
  return out;
}

std::optional<std::pair<std::string, std::string>> album_identity(std::int64_t album_id,
                                                                  const std::vector<TrackRow>& tracks) {
  for (const auto& group : grouped_albums(tracks)) {
    if (!id_matches(group.key, album_id)) continue;
    // A group is created by adding a track to it, so front() always exists here.
    const TrackRow& first = *group.tracks.front();
    return std::pair{first.album.value_or(std::string(kUnsortedAlbum)),
                     first.artist.value_or(std::string(kUnknownArtist))};
  }
  return std::nullopt;
}

// Needs a group with at least one track. A missing album gets the placeholder title, but a missing
// artist leaves both artist and artist_id empty.
AlbumRow album_row(const AlbumGroup& group) {
  const TrackRow& first = *group.tracks.front();
  AlbumRow row;
  row.id = short_id(hash_id(group.key));
  row.title = first.album.value_or(std::string(kUnsortedAlbum));
  row.artist = first.artist;
  if (first.artist) row.artist_id = short_id(hash_id(*first.artist));
  // An album cover on any track beats a track's own cover, hence two passes: if the first track
  // has only its own cover and the second has an album cover, the second one's is used.
  for (const TrackRow* track : group.tracks) {
    if (track->album_cover) {
      row.cover = track->album_cover;
      break;
    }
  }
  if (!row.cover) {
    for (const TrackRow* track : group.tracks) {
      if (track->cover) {
        row.cover = track->cover;
        break;
      }
    }
  }
  row.fallback_cover = row.cover;
  row.track_count = group.tracks.size();
  return row;
}

std::vector<AlbumRow> albums_from_tracks(const std::vector<TrackRow>& tracks,
                                         const std::vector<std::int64_t>& album_order_ids) {
  std::vector<AlbumRow> rows;
  for (const auto& group : grouped_albums(tracks)) rows.push_back(album_row(group));
  sort_by_order_position(rows, album_order_ids);
  return rows;
}

std::vector<ArtistRow> artists_from_tracks(const std::vector<TrackRow>& tracks,
                                           const std::vector<std::int64_t>& artist_order_ids) {
  std::map<std::string, std::vector<const TrackRow*>> groups;
  for (const auto& track : tracks) groups[artist_key(track)].push_back(&track);
  std::vector<ArtistRow> rows;
  rows.reserve(groups.size());
  // The map already yields names in byte order.
  for (const auto& [key, members] : groups) rows.push_back(artist_row(key, members));
  sort_by_order_position(rows, artist_order_ids);
  return rows;
}

// Tests each track's own key without building groups; an unknown id gives an empty list.
std::vector<TrackRow> album_tracks(const std::vector<TrackRow>& tracks, std::int64_t album_id) {
  std::vector<TrackRow> out;
  for (const auto& track : tracks) {
    if (id_matches(album_key(track), album_id)) out.push_back(track);
  }
  return out;
}

std::vector<TrackRow> artist_tracks(const std::vector<TrackRow>& tracks, std::int64_t artist_id) {
  std::vector<TrackRow> out;
  for (const auto& track : tracks) {
    if (id_matches(artist_key(track), artist_id)) out.push_back(track);
  }
  return out;
}

// Results follow the order of the saved lists, and entries that no longer match anything are
// skipped. The albums passed in should come from the same tracks, as both are searched.
MusicFeaturedView featured_view(const std::vector<TrackRow>& tracks, const std::vector<AlbumRow>& albums,
                                const FeaturedState& featured) {
  MusicFeaturedView view;
  std::set<std::int64_t> emitted;
  const auto groups = grouped_albums(tracks);
  for (const std::int64_t wanted : featured.album_ids) {
    auto row = std::find_if(albums.begin(), albums.end(), [&](const AlbumRow& album) { return album.id == wanted; });
    // No row has this id, so it may be a saved full id. The groups are searched by full hash, and
    // the short id of the match then leads to the row.
    if (row == albums.end()) {
      const auto group =
          std::find_if(groups.begin(), groups.end(), [&](const AlbumGroup& g) { return hash_id(g.key) == wanted; });
      if (group == groups.end()) continue;
      const std::int64_t id = short_id(hash_id(group->key));
      row = std::find_if(albums.begin(), albums.end(), [&](const AlbumRow& album) { return album.id == id; });
      if (row == albums.end()) continue;
    }
    // One album may be listed by both its short and its full id; the set lets it appear once.
    if (emitted.insert(row->id).second) view.albums.push_back(*row);
  }
  for (const auto& wanted : featured.track_ids) {
    const auto track =
        std::find_if(tracks.begin(), tracks.end(), [&](const TrackRow& t) { return t.file_id == wanted; });
    if (track != tracks.end()) view.tracks.push_back(*track);
  }
  return view;
}

// The first field that differs decides, and later ones are not looked at. Fully equal rows give
// false both ways, as the sort requires of its comparison.
bool track_order_less(const TrackRow& a, const TrackRow& b) {
  if (const int c = compare_optional(a.artist, b.artist)) return c < 0;
  if (const int c = compare_optional(a.album, b.album)) return c < 0;
  if (const int c = compare_optional(a.track_no, b.track_no)) return c < 0;
  return a.name < b.name;
}

void sort_tracks(std::vector<TrackRow>& tracks) { std::stable_sort(tracks.begin(), tracks.end(), track_order_less); }

}  // namespace ovidra::music
