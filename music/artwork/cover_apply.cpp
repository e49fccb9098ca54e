/*
 * Stores cover and artist picture URLs in the track index, either as given by the caller or as
 * found by a search. The setters validate the URL, lock the index, read it, change the matching
 * rows, write it back and answer the new library state. The automatic functions choose a URL
 * without holding the lock and then go through a setter, which locks and reads again. The bulk
 * pass searches for whole albums and artists first and writes all its finds in one locked update
 * at the end.
 */
#include "music/artwork/cover_apply.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/text/white_space.h"
#include "common/url/web_url.h"
#include "music/identity.h"
#include "music/library_commands.h"

namespace ovidra::music {
namespace {

CommandError missing(std::string_view code, std::string_view message) { return music_error(code, message, false); }

// Treats a blank value as absent and trims the rest, so callers need only one test for usable
// text.
std::optional<std::string> stored_text(const std::optional<std::string>& value) {
  if (!value || text::is_blank(*value)) return std::nullopt;
  return std::string(text::trim(*value));
}

// The url of the first candidate that is matched or has consensus.
std::optional<std::string> automatic_choice(const std::vector<MusicCoverCandidate>& candidates) {
  // List order decides, so a consensus candidate ahead of a matched one wins.
  for (const auto& c : candidates) {
    if (c.matched || c.consensus) return c.url;
  }
  return std::nullopt;
}

// Moves the value out, so the result must already be known to hold no error and must not be read
// afterwards.
template <class T>
T take(Outcome<T>& result) {
  return std::move(std::get<T>(result));
}

// Unwraps an outcome into a new local, or returns its error from the enclosing function. It
// expands to several statements, so it needs a braced scope and cannot be the sole body of an if.
#define COVER_TRY(var, expr)                                       \
  auto var##_result = (expr);                                      \
  if (const auto* failed = error_of(var##_result)) return *failed; \
  auto var = take(var##_result)

Outcome<ArtistRow> find_artist(const std::filesystem::path& data, std::int64_t artist_id, std::string_view message) {
  COVER_TRY(artists, list_artists(data));
  const auto found = std::find_if(artists.begin(), artists.end(), [&](const ArtistRow& a) {
    // The id may match either the listed row's own id or the one belonging to its name.
    return a.id == artist_id || id_matches(a.name, artist_id);
  });
  if (found == artists.end()) return missing("music_artist_missing", message);
  return *found;
}

// No URL is a success with an empty answer, and the setter is not called. Otherwise the setter's
// library state is dropped and only its error is passed on.
template <class Setter>
Outcome<std::optional<std::string>> apply_url(std::optional<std::string> url, Setter setter) {
  if (!url) return std::optional<std::string>();
  auto applied = setter(*url);
  if (const auto* error = error_of(applied)) return *error;
  return url;
}

}  // namespace

Outcome<std::string> validate_cover_url(std::string_view url) {
  const std::string trimmed(text::trim(url));
  if (!url::is_web_url(trimmed)) return missing("music_cover_invalid", "封面地址无效");
  // Rebuilds the address as https from whatever follows the scheme: the rest starts at 7 for http
  // and at 8 for https. The check above has to come first, because without a separator find gives
  // npos and npos + 3 wraps round to 2.
  return "https://" + trimmed.substr(trimmed.find("://") + 3);
}

Outcome<MusicLibraryState> music_set_album_cover(const std::filesystem::path& data, std::int64_t album_id,
                                                 std::string_view url) {
  COVER_TRY(valid, validate_cover_url(url));
  // Held from the read through the write, so that another holder of this lock cannot change the
  // index in between and have its change overwritten.
  IndexLock lock(data, IndexFile::tracks);
  COVER_TRY(tracks, read_tracks(data));
  // More than one album key may match the id, so all of them are gathered, and an unknown album is
  // reported before any row changes.
  std::set<std::string> keys;
  for (const TrackRow& track : tracks) {
    std::string key = album_key(track);
    if (id_matches(key, album_id)) keys.insert(std::move(key));
  }
  if (keys.empty()) return missing("music_album_missing", "找不到需要应用封面的专辑");
  for (TrackRow& track : tracks) {
    if (keys.contains(album_key(track))) track.album_cover = valid;
  }
  if (Status failed = write_tracks_locked(data, tracks)) return *failed;
  return library_state(data, tracks);
}

Outcome<MusicLibraryState> music_set_track_cover(const std::filesystem::path& data, std::string_view file_id,
                                                 std::string_view url) {
  COVER_TRY(valid, validate_cover_url(url));
  IndexLock lock(data, IndexFile::tracks);
  COVER_TRY(tracks, read_tracks(data));
  const auto track =
      std::find_if(tracks.begin(), tracks.end(), [&](const TrackRow& t) { return t.file_id == file_id; });
  if (track == tracks.end()) return missing("music_track_missing", "找不到需要应用封面的歌曲");
  // Changes the track's own cover, leaving album_cover alone, and only on the first row with this
  // file id.
  track->cover = valid;
  if (Status failed = write_tracks_locked(data, tracks)) return *failed;
  return library_state(data, tracks);
}

Outcome<MusicLibraryState> music_set_artist_image(const std::filesystem::path& data, std::int64_t artist_id,
                                                  std::string_view url) {
  auto valid_url = validate_cover_url(url);
  // Replaces the validator's error with one that speaks of an artist image.
  if (error_of(valid_url)) return missing("music_artist_image_invalid", "艺人图片地址无效");
  const std::string valid = take(valid_url);
  // Serves only as an existence check. The rows to change are matched again by artist key once the
  // lock is held.
  COVER_TRY(artist, find_artist(data, artist_id, "找不到需要应用图片的艺人"));
  IndexLock lock(data, IndexFile::tracks);
  COVER_TRY(tracks, read_tracks(data));
  bool changed = false;
  for (TrackRow& track : tracks) {
    if (!id_matches(artist_key(track), artist_id)) continue;
    track.artist_image = valid;
    changed = true;
  }
  // A listed artist may still have no matching row; this ends with an error and without a write.
  if (!changed) return missing("music_artist_missing", "该艺人没有可更新的曲目");
  if (Status failed = write_tracks_locked(data, tracks)) return *failed;
  return library_state(data, tracks);
}

Outcome<std::vector<MusicCoverCandidate>> album_cover_candidates(const std::filesystem::path& data,
                                                                 std::int64_t album_id) {
  COVER_TRY(tracks, read_tracks(data));
  const auto identity = album_identity(album_id, tracks);
  if (!identity) return missing("music_album_missing", "找不到需要查找封面的专辑");
  // The search gets the pair that album_identity derived from the tracks, not the id.
  return search_album_covers(identity->first, identity->second);
}

Outcome<std::vector<MusicCoverCandidate>> artist_image_candidates(const std::filesystem::path& data,
                                                                  std::int64_t artist_id) {
  COVER_TRY(artist, find_artist(data, artist_id, "找不到需要查找图片的艺人"));
  return search_artist_images(artist.name);
}

Outcome<std::optional<std::string>> auto_album_cover(const std::filesystem::path& data, std::int64_t album_id) {
  COVER_TRY(tracks, read_tracks(data));
  const auto identity = album_identity(album_id, tracks);
  if (!identity) return missing("music_album_missing", "找不到需要补全封面的专辑");
  std::optional<std::string> existing;
  // The field loop is the outer one, so an album_cover on any track of the album beats a cover on
  // an earlier track. If track 1 has only cover and track 2 has album_cover, track 2 supplies the
  // URL.
  for (auto field : {&TrackRow::album_cover, &TrackRow::cover}) {
    for (const TrackRow& track : tracks) {
      if (existing || !id_matches(album_key(track), album_id)) continue;
      if (stored_text(track.*field)) existing = *(track.*field);
    }
  }
  if (!existing) {
    COVER_TRY(candidates, search_album_covers(identity->first, identity->second));
    existing = automatic_choice(candidates);
  }
  // A picture found on one track is applied as well, which spreads it to every track of the album.
  // No lock may be held here, since the setter takes it.
  return apply_url(existing, [&](const std::string& url) { return music_set_album_cover(data, album_id, url); });
}

Outcome<std::optional<std::string>> auto_track_cover(const std::filesystem::path& data, std::string_view file_id,
                                                     bool force) {
  COVER_TRY(tracks, read_tracks(data));
  const auto track =
      std::find_if(tracks.begin(), tracks.end(), [&](const TrackRow& t) { return t.file_id == file_id; });
  if (track == tracks.end()) return missing("music_track_missing", "找不到需要补全封面的歌曲");
  // A stored cover is answered without a search or a write, unless force asks for a new choice.
  if (!force) {
    if (auto cover = stored_text(track->cover)) return std::optional<std::string>(std::move(cover));
  }
  const std::string artist(text::trim(track->artist.value_or("")));
  // A blank or absent title falls back to the row's name.
  const std::string title = stored_text(track->title).value_or(track->name);
  const auto choice = automatic_choice(search_song_covers(title, artist));
  return apply_url(choice, [&](const std::string& url) { return music_set_track_cover(data, file_id, url); });
}

Outcome<std::optional<std::string>> auto_artist_image(const std::filesystem::path& data, std::int64_t artist_id) {
  COVER_TRY(artist, find_artist(data, artist_id, "找不到需要补全图片的艺人"));
  // A stored image ends the call here, with nothing searched or written.
  if (auto image = stored_text(artist.image)) return std::optional<std::string>(std::move(image));
  COVER_TRY(candidates, search_artist_images(artist.name));
  return apply_url(automatic_choice(candidates),
                   [&](const std::string& url) { return music_set_artist_image(data, artist_id, url); });
}

json::Value to_json(const MusicCoverEnrichSummary& summary) {
  json::Value out = json::Value::object();
  out["albumsTotal"] = summary.albums_total;
  out["albumsCovered"] = summary.albums_covered;
  out["artistsTotal"] = summary.artists_total;
  out["artistsCovered"] = summary.artists_covered;
  out["cancelled"] = summary.cancelled;
  return out;
}

// Runs in three steps: search by album, search by artist, then one locked write. Cancelling stops
// further searches, but pictures already found are still saved. The totals count every album and
// artist, the covered numbers only new finds: with 10 albums, 7 already pictured and 2 found, the
// result is 10 and 2.
Outcome<MusicCoverEnrichSummary> enrich_covers(const std::filesystem::path& data, runtime::SharedFlag cancel) {
  // Drops a request left over from before this run, which would otherwise stop it at the first
  // album.
  cancel.clear();
  COVER_TRY(tracks, read_tracks(data));
  MusicCoverEnrichSummary summary;
  std::map<std::string, std::string> album_pictures;   // album key -> url
  std::map<std::string, std::string> artist_pictures;  // artist text -> url

  const std::vector<AlbumGroup> groups = grouped_albums(tracks);
  summary.albums_total = groups.size();
  bool stopped = false;
  for (const AlbumGroup& group : groups) {
    if (cancel.is_set()) {
      stopped = true;
      break;
    }
    const bool has_picture = std::any_of(group.tracks.begin(), group.tracks.end(),
                                         [](const TrackRow* t) { return t->cover || t->album_cover; });
    if (has_picture) continue;
    // Relies on each group holding at least one track. The groups hold row pointers, so tracks
    // must stay unchanged while they are in use.
    const TrackRow& first = *group.tracks.front();
    auto found = search_album_covers(first.album.value_or(std::string(kUnsortedAlbum)),
                                     first.artist.value_or(std::string(kUnknownArtist)));
    // A failed or empty search skips just this album. Unlike automatic_choice, the first candidate
    // is taken without asking for a match or consensus.
    if (error_of(found) || std::get<0>(found).empty()) continue;
    album_pictures[group.key] = std::get<0>(found).front().url;
    ++summary.albums_covered;
  }

  std::vector<std::string> artists;
  for (const TrackRow& track : tracks) {
    // Keeps each exact artist text once, in order of first appearance; rows without an artist are
    // left out.
    if (track.artist && std::find(artists.begin(), artists.end(), *track.artist) == artists.end()) {
      artists.push_back(*track.artist);
    }
  }
  summary.artists_total = artists.size();
  for (const std::string& name : artists) {
    // The local flag keeps a stop from the album loop in force even if the shared flag has been
    // cleared since.
    if (stopped || cancel.is_set()) break;
    const bool has_image = std::any_of(tracks.begin(), tracks.end(), [&](const TrackRow& t) {
      return t.artist == name && t.artist_image.has_value();
    });
    if (has_image) continue;
    auto found = search_artist_images(name);
    if (error_of(found) || std::get<0>(found).empty()) continue;
    artist_pictures[name] = std::get<0>(found).front().url;
    ++summary.artists_covered;
  }

  IndexLock lock(data, IndexFile::tracks);
  // Reads the index afresh, because the searches ran without the lock and the first copy may be
  // out of date. Finds are matched by album key and artist text, so rows added meanwhile get them
  // too.
  COVER_TRY(current, read_tracks(data));
  for (TrackRow& track : current) {
    if (const auto album = album_pictures.find(album_key(track)); album != album_pictures.end()) {
      track.album_cover = album->second;
    }
    if (!track.artist) continue;
    if (const auto artist = artist_pictures.find(*track.artist); artist != artist_pictures.end()) {
      track.artist_image = artist->second;
    }
  }
  if (Status failed = write_tracks_locked(data, current)) return *failed;
  // Has to be read before the clear below, or the summary would lose the cancellation.
  summary.cancelled = cancel.is_set();
  cancel.clear();
  return summary;
}

}  // namespace ovidra::music
