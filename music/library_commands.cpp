/*
 * Runs the music library's commands against the index files in a data folder. Listings load the
 * stored rows, then group, order or page them in memory; changes lock an index file, read it, edit
 * the rows and write it back. Two templates carry that cycle for the folder and featured files, so
 * a command there supplies just the edit, while the track edits take the tracks lock themselves.
 * Most of the answers to a change are loaded again once the lock is released, so they can already
 * hold a later change made by another command. Albums and artists are derived from the track rows
 * on demand, and their custom order sits in the featured file.
 */
#include "music/library_commands.h"

#include <algorithm>
#include <set>

#include "common/text/integer_text.h"
#include "common/text/letter_case.h"
#include "common/text/white_space.h"
#include "music/identity.h"
#include "music/order_lists.h"
#include "music/track_listing.h"
#include "music/track_names.h"

namespace ovidra::music {
namespace fs = std::filesystem;
namespace {

// Both values serve list_tracks: the first stands in for an absent limit, the second caps a given
// one, so a limit of 80000 becomes 50000.
constexpr std::uint64_t kDefaultPage = 100;
constexpr std::uint64_t kMaxPage = 50'000;

// The final false marks the error as not retryable: the same call keeps failing until its input or
// the library changes.
CommandError missing(std::string_view code, std::string_view message) { return music_error(code, message, false); }

// Turns empty text into an absent value, so a cleared field is not stored as an empty string. It
// does not trim, so blanks must be removed by the caller first.
std::optional<std::string> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Counts milliseconds from the wall clock's epoch. A time before the epoch gives 0, because a
// negative count cast to unsigned would wrap round to a huge value.
std::uint64_t now_ms(const runtime::Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// A leading plus sign is accepted, and the signed type leaves room for negative ids. An empty
// result is what reorder turns into its invalid-id errors.
std::optional<std::int64_t> parse_id(std::string_view text) {
  return text::parse_integer<std::int64_t>(text, {.plus_sign = true});
}

// Gives the first row with this id, or end(), which callers must test before use. The iterator
// points into the caller's vector, so edits made through it are part of what is written back.
std::vector<TrackRow>::iterator find_track(std::vector<TrackRow>& tracks, std::string_view file_id) {
  return std::find_if(tracks.begin(), tracks.end(), [&](const TrackRow& t) { return t.file_id == file_id; });
}

bool has_track(const std::vector<TrackRow>& tracks, std::string_view file_id) {
  return std::any_of(tracks.begin(), tracks.end(), [&](const TrackRow& t) { return t.file_id == file_id; });
}

// Folder changes: read, change and write under the folders lock, then answer the library state.
template <class Change>
Outcome<MusicLibraryState> change_folders(const Folder& data, Change&& change) {
  {
    // The block ends the lock's life before the state is loaded, so other writers are not held up
    // by that read. The early error returns release it too.
    IndexLock lock(data, IndexFile::folders);
    auto folders_read = read_folders_locked(data);
    if (!folders_read) return folders_read.error();
    auto folders = std::move(folders_read).value();
    // The change has no way to report failure, and the file is rewritten even if nothing was
    // edited, as when remove_folder finds no match.
    change(folders);
    if (auto error = write_folders_locked(data, folders)) return *error;
  }
  return load_library_state(data);
}

// Featured changes under the featured lock, then the refreshed view.
template <class Change>
Outcome<MusicFeaturedView> change_featured(const Folder& data, Change&& change) {
  {
    // The lock must come before the read: with the order reversed, a change written in between
    // would be missing from this copy and undone by the write below.
    IndexLock lock(data, IndexFile::featured);
    auto featured_read = read_featured(data);
    if (!featured_read) return featured_read.error();
    auto featured = std::move(featured_read).value();
    // An error returned here skips the write, so edits the change already made in memory are
    // dropped and the file stays as it was.
    if (auto error = change(featured)) return *error;
    if (auto error = write_featured_locked(data, featured)) return *error;
  }
  return load_featured_view(data);
}

// The last component of a path, also when the path ends in separators ("/music/" gives "music");
// nothing for "/".
fs::path last_component(fs::path path) {
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  // For "/music/" the loop steps up once to "/music", whose filename is "music". For "/" the
  // has_relative_path test ends the loop at once; without it the loop would never end, since the
  // parent of "/" is "/" itself.
  return path.filename();
}

}  // namespace

json::Value to_json(const MusicSnapshot& snapshot) {
  json::Value out = json::Value::object();
  out["library"] = to_json(snapshot.library);
  out["tracks"] = list_json(snapshot.tracks);
  out["albums"] = list_json(snapshot.albums);
  out["artists"] = list_json(snapshot.artists);
  out["featured"] = to_json(snapshot.featured);
  return out;
}

// Puts a new folder at the front of the list, or relabels the entry that already has this cid, so
// adding a folder twice leaves one entry. A known folder keeps its place and its original time
// stamp, and keeps its label too if the new one is blank.
Outcome<MusicLibraryState> add_cloud_folder(const Folder& data, std::string_view cid, std::string_view label,
                                            const runtime::Clock& clock) {
  const std::string id(text::trim(cid));
  const std::string name(text::trim(label));
  // Checked ahead of change_folders, so a blank cid takes no lock and causes no write.
  if (id.empty()) return missing("music_folder_missing", "音乐库文件夹缺少目录标识");
  return change_folders(data, [&](std::vector<MusicFolder>& folders) {
    const auto found = std::find_if(folders.begin(), folders.end(), [&](const MusicFolder& f) { return f.cid == id; });
    if (found != folders.end()) {
      if (!name.empty()) found->label = name;
      return;
    }
    // The fixed label is a fallback for new entries alone. The nullopt is the root path, which
    // add_local_folder fills in and a cloud folder does not have.
    folders.insert(folders.begin(), MusicFolder{id, name.empty() ? std::string("115 音乐文件夹") : name,
                                                std::string(kCloudSource), std::nullopt, now_ms(clock)});
  });
}

// The cid is "local:" plus the path text, so the path itself is the identity: adding the same text
// again updates the existing entry in place instead of inserting a second one.
Outcome<MusicLibraryState> add_local_folder(const Folder& data, std::string_view path, std::string_view label,
                                            const runtime::Clock& clock) {
  const std::string raw(text::trim(path));
  if (raw.empty()) return missing("music_local_folder_missing", "音乐库本地目录不能为空");
  // With an error_code passed in, is_directory answers false when the path cannot be examined
  // instead of throwing, so both cases end in the same error answer.
  std::error_code error;
  // A NUL would cut the path short at the system call: the stored root would never scan.
  if (raw.find('\0') != std::string::npos || !fs::is_directory(raw, error))
    return missing("music_local_folder_invalid", "所选本地目录不存在或不可读取");
  const std::string root = path_text(raw);
  const std::string cid = "local:" + root;
  std::string name(text::trim(label));
  // The label falls back to the folder's own name, then to a fixed text for a path such as "/"
  // that has no last component.
  if (name.empty()) name = path_text(last_component(raw));
  if (name.empty()) name = "本地音乐目录";
  return change_folders(data, [&](std::vector<MusicFolder>& folders) {
    const auto found = std::find_if(folders.begin(), folders.end(), [&](const MusicFolder& f) { return f.cid == cid; });
    if (found != folders.end()) {
      // The name cannot be empty at this point, so unlike in add_cloud_folder a repeat call
      // without a label sets the label back to the folder's name.
      found->label = name;
      found->source_type = std::string(kLocalSource);
      found->root = root;
      return;
    }
    folders.insert(folders.begin(), MusicFolder{cid, name, std::string(kLocalSource), root, now_ms(clock)});
  });
}

// An unknown cid is not an error: the list is written back as it was and the state is returned.
// This edits the folder list and leaves the track rows alone.
Outcome<MusicLibraryState> remove_folder(const Folder& data, std::string_view cid) {
  const std::string id(text::trim(cid));
  return change_folders(data, [&](std::vector<MusicFolder>& folders) {
    std::erase_if(folders, [&](const MusicFolder& f) { return f.cid == id; });
  });
}

// Reads the tracks and the featured state once and derives the parts from those two copies, so the
// albums, artists and featured view agree on which tracks exist. An error from a read ends the
// whole snapshot; no partial one is returned.
Outcome<MusicSnapshot> snapshot(const Folder& data) {
  auto tracks_read = read_tracks(data);
  if (!tracks_read) return tracks_read.error();
  auto tracks = std::move(tracks_read).value();
  auto featured_read = read_featured(data);
  if (!featured_read) return featured_read.error();
  auto featured = std::move(featured_read).value();
  auto library_read = library_state(data, tracks);
  if (!library_read) return library_read.error();
  auto library = std::move(library_read).value();
  MusicSnapshot out;
  out.library = std::move(library);
  out.albums = albums_from_tracks(tracks, featured.album_order_ids);
  out.artists = artists_from_tracks(tracks, featured.artist_order_ids);
  // Needs the album rows built above, so it must stay after the line that fills out.albums.
  out.featured = featured_view(tracks, out.albums, featured);
  // Sorting waits until the albums and artists are built, so they come from the rows in stored
  // order, as in list_albums and list_artists. The move after it must stay last, because the steps
  // above read tracks.
  sort_tracks(tracks);
  out.tracks = std::move(tracks);
  return out;
}

// Filters first, then skips, then collects, so offset and limit count matching rows. With matches
// A, B, C and D, an offset of 1 and a limit of 2, A uses up the skip, B and C fill the page and
// the loop ends before D. An offset past the last match gives an empty page, not an error.
Outcome<std::vector<TrackRow>> list_tracks(const Folder& data, std::optional<std::uint64_t> limit,
                                           std::optional<std::uint64_t> offset,
                                           const std::optional<std::string>& search) {
  // The needle is lower-cased but the listing's texts are compared as they stand, so they must
  // already be lower case for a search to ignore case. A blank search leaves the needle empty,
  // which turns the filter off.
  const std::string needle = text::to_lower(text::trim(search.value_or("")));
  auto listing_read = track_listing(data);
  if (!listing_read) return listing_read.error();
  auto listing = std::move(listing_read).value();
  std::uint64_t skip = offset.value_or(0);
  // The lower bound of 1 means that a limit of 0 still gives one row when there is a match.
  const std::uint64_t count = std::clamp<std::uint64_t>(limit.value_or(kDefaultPage), 1, kMaxPage);
  std::vector<TrackRow> page;
  for (std::size_t i = 0; i < listing->tracks.size() && page.size() < count; ++i) {
    // The texts run parallel to the tracks: entry i holds the searchable texts of row i, so both
    // must keep the same length and order.
    const auto& texts = listing->texts[i];
    // One text containing the needle is enough. The needle is not split into words, so "a b" has
    // to occur as that exact run inside a single text.
    if (!needle.empty() && std::none_of(texts.begin(), texts.end(), [&](const std::string& text) {
          return text.find(needle) != std::string::npos;
        })) {
      continue;
    }
    if (skip > 0) {
      --skip;
      continue;
    }
    page.push_back(listing->tracks[i]);
  }
  return page;
}

// Rows come back in stored order, not in the order of ids. Unknown ids are left out without an
// error, and repeated ids give one row.
Outcome<std::vector<TrackRow>> tracks_by_ids(const Folder& data, const std::vector<std::string>& ids) {
  auto tracks_read = read_tracks(data);
  if (!tracks_read) return tracks_read.error();
  auto tracks = std::move(tracks_read).value();
  const std::set<std::string> wanted(ids.begin(), ids.end());
  std::set<std::string> given;
  std::vector<TrackRow> out;
  for (auto& track : tracks) {
    // The insert answers false for a second row with the same file id, so the first stored row
    // wins. It copies the id before the row is moved away.
    if (wanted.contains(track.file_id) && given.insert(track.file_id).second) out.push_back(std::move(track));
  }
  return out;
}

// The featured file is read as well because it holds album_order_ids, the custom order that
// reorder maintains.
Outcome<std::vector<AlbumRow>> list_albums(const Folder& data) {
  auto tracks_read = read_tracks(data);
  if (!tracks_read) return tracks_read.error();
  auto tracks = std::move(tracks_read).value();
  auto featured_read = read_featured(data);
  if (!featured_read) return featured_read.error();
  auto featured = std::move(featured_read).value();
  return albums_from_tracks(tracks, featured.album_order_ids);
}

Outcome<std::vector<ArtistRow>> list_artists(const Folder& data) {
  auto tracks_read = read_tracks(data);
  if (!tracks_read) return tracks_read.error();
  auto tracks = std::move(tracks_read).value();
  auto featured_read = read_featured(data);
  if (!featured_read) return featured_read.error();
  auto featured = std::move(featured_read).value();
  return artists_from_tracks(tracks, featured.artist_order_ids);
}

Outcome<std::vector<TrackRow>> list_album_tracks(const Folder& data, std::int64_t album_id) {
  auto tracks_read = read_tracks(data);
  if (!tracks_read) return tracks_read.error();
  auto tracks = std::move(tracks_read).value();
  return album_tracks(tracks, album_id);
}

Outcome<std::vector<TrackRow>> tracks_for_artist(const Folder& data, std::int64_t artist_id) {
  auto tracks_read = read_tracks(data);
  if (!tracks_read) return tracks_read.error();
  auto tracks = std::move(tracks_read).value();
  return artist_tracks(tracks, artist_id);
}

// Narrows to the artist's tracks before grouping, so an album shared with other artists is built
// from this artist's tracks alone.
Outcome<std::vector<AlbumRow>> list_artist_albums(const Folder& data, std::int64_t artist_id) {
  auto tracks_read = read_tracks(data);
  if (!tracks_read) return tracks_read.error();
  auto tracks = std::move(tracks_read).value();
  auto featured_read = read_featured(data);
  if (!featured_read) return featured_read.error();
  auto featured = std::move(featured_read).value();
  return albums_from_tracks(artist_tracks(tracks, artist_id), featured.album_order_ids);
}

// Selects by the stored state, which update_track_fields recomputes: giving a row a title or an
// artist takes it off this list.
Outcome<json::Value> list_unmatched(const Folder& data) {
  auto tracks_read = read_tracks(data);
  if (!tracks_read) return tracks_read.error();
  auto tracks = std::move(tracks_read).value();
  json::Value out = json::Value::array();
  for (const auto& track : tracks) {
    if (track.state != "unmatched") continue;
    json::Value row = json::Value::object();
    row["fileId"] = track.file_id;
    row["pickCode"] = track.pick_code;
    row["name"] = track.name;
    // A track without a parent gets an empty string, so the key is present in every row.
    row["folderCid"] = track.parent_id.value_or("");
    row["reason"] = "文件名未解析出艺人和曲名";
    row["size"] = track.size;
    out.push_back(std::move(row));
  }
  return out;
}

// The view needs album rows as well as tracks, so the albums are built on the way even though they
// are not returned themselves.
Outcome<MusicFeaturedView> load_featured_view(const Folder& data) {
  auto featured_read = read_featured(data);
  if (!featured_read) return featured_read.error();
  auto featured = std::move(featured_read).value();
  auto tracks_read = read_tracks(data);
  if (!tracks_read) return tracks_read.error();
  auto tracks = std::move(tracks_read).value();
  return featured_view(tracks, albums_from_tracks(tracks, featured.album_order_ids), featured);
}

// Erasing before inserting keeps an id in the list once and moves a track that is featured again
// to the front: from [a, b, c], featuring c gives [c, a, b].
Outcome<MusicFeaturedView> set_featured_track(const Folder& data, std::string_view file_id, bool featured) {
  const std::string id(text::trim(file_id));
  if (id.empty()) return missing("music_track_missing", "精选曲目缺少文件标识");
  auto tracks_read = read_tracks(data);
  if (!tracks_read) return tracks_read.error();
  auto tracks = std::move(tracks_read).value();
  // Applies to unfeaturing as well: the track must still be in the library. For a removed track,
  // remove_track clears the featured id itself.
  if (!has_track(tracks, id)) return missing("music_track_missing", "音乐库中找不到需要加入精选的曲目");
  return change_featured(data, [&](FeaturedState& state) -> Status {
    std::erase(state.track_ids, id);
    if (featured) state.track_ids.insert(state.track_ids.begin(), id);
    return std::nullopt;
  });
}

// There is no stored album row to look up, so the tracks are grouped again and each group's key is
// tested against the id. The key found then yields the id to store, whichever form the caller
// sent.
Outcome<MusicFeaturedView> set_featured_album(const Folder& data, std::int64_t album_id, bool featured) {
  auto tracks_read = read_tracks(data);
  if (!tracks_read) return tracks_read.error();
  auto tracks = std::move(tracks_read).value();
  std::optional<AlbumGroup> album;
  for (auto& group : grouped_albums(tracks)) {
    if (id_matches(group.key, album_id)) {
      album = std::move(group);
      break;
    }
  }
  if (!album) return missing("music_album_missing", "音乐库中找不到需要加入精选的专辑");
  const std::int64_t full = hash_id(album->key);
  const std::int64_t id = short_id(full);
  return change_featured(data, [&](FeaturedState& state) -> Status {
    // Clears the id as sent, the short id and the full id, so an entry held in another form does
    // not stay beside the new one.
    std::erase_if(state.album_ids, [&](std::int64_t v) { return v == album_id || v == id || v == full; });
    if (featured) state.album_ids.insert(state.album_ids.begin(), id);
    return std::nullopt;
  });
}

// Moves one id within the list chosen by kind: the album order, the artist order, the featured
// tracks or the featured albums. Featured tracks have text ids and are moved as given; the other
// kinds need numeric ids. A blank before_text counts as no target.
Outcome<MusicFeaturedView> reorder(const Folder& data, std::string_view kind_text, std::string_view item_text,
                                   const std::optional<std::string>& before_text) {
  const std::string kind(text::trim(kind_text));
  const std::string item(text::trim(item_text));
  std::optional<std::string> before;
  if (before_text && !text::trim(*before_text).empty()) before = std::string(text::trim(*before_text));
  // Collected before the featured lock is taken, which keeps the time under lock short. It stays
  // empty for the featured kinds, and for an unknown kind, which is refused inside the change.
  std::vector<std::int64_t> listed;
  if (kind == "album") {
    auto albums_read = list_albums(data);
    if (!albums_read) return albums_read.error();
    auto albums = std::move(albums_read).value();
    for (const auto& album : albums) listed.push_back(album.id);
  } else if (kind == "artist") {
    auto artists_read = list_artists(data);
    if (!artists_read) return artists_read.error();
    auto artists = std::move(artists_read).value();
    for (const auto& artist : artists) listed.push_back(artist.id);
  }
  return change_featured(data, [&](FeaturedState& state) -> Status {
    if (kind == "featured-track") {
      move_id_before(state.track_ids, item, before);
      return std::nullopt;
    }
    const bool artist = kind == "artist";
    if (kind != "album" && !artist && kind != "featured-album") {
      return missing("music_reorder_kind_invalid", "音乐排序类型无效");
    }
    const std::string_view code = artist ? "music_artist_missing" : "music_album_missing";
    const auto id = parse_id(item);
    if (!id) {
      return missing(code, artist ? "艺人标识无效" : kind == "album" ? "专辑标识无效" : "精选专辑标识无效");
    }
    std::optional<std::int64_t> target;
    if (before) {
      target = parse_id(*before);
      if (!target) return missing(code, artist ? "目标艺人标识无效" : "目标专辑标识无效");
    }
    // A reference, so the edits below land in the state that change_featured writes.
    auto& list = artist ? state.artist_order_ids : kind == "album" ? state.album_order_ids : state.album_ids;
    // The listed ids were not collected for featured albums, so that list must not go through this
    // step: it would be measured against an empty listing.
    if (kind != "featured-album") retain_listed_ids(list, listed);
    move_id_before(list, *id, target);
    return std::nullopt;
  });
}

// Replaces the title, artist and album together, so the caller must send unchanged values too: a
// blank one is stored as absent, not left as it was.
Outcome<MusicLibraryState> update_track_fields(const Folder& data, std::string_view file_id, std::string_view title,
                                               std::string_view artist, std::string_view album) {
  const std::string id(text::trim(file_id));
  {
    IndexLock lock(data, IndexFile::tracks);
    auto tracks_read = read_tracks(data);
    if (!tracks_read) return tracks_read.error();
    auto tracks = std::move(tracks_read).value();
    const auto track = find_track(tracks, id);
    if (track == tracks.end()) return missing("music_track_missing", "音乐库中找不到需要编辑的曲目");
    track->title = non_empty(text::trim(title));
    track->artist = non_empty(text::trim(artist));
    track->album = non_empty(text::trim(album));
    // Follows the edited artist, so an earlier display text does not outlive the edit.
    track->artist_display = track->artist;
    // A title or an artist alone is enough for "tagged". The album does not count, so a row with
    // just an album becomes "unmatched" and appears in list_unmatched.
    track->state = track->title || track->artist ? "tagged" : "unmatched";
    if (auto error = write_tracks_locked(data, tracks)) return *error;
  }
  return load_library_state(data);
}

Outcome<MusicLibraryState> remove_track(const Folder& data, std::string_view file_id) {
  const std::string id(text::trim(file_id));
  {
    IndexLock tracks_lock(data, IndexFile::tracks);
    auto tracks_read = read_tracks(data);
    if (!tracks_read) return tracks_read.error();
    auto tracks = std::move(tracks_read).value();
    if (!has_track(tracks, id)) return missing("music_track_missing", "音乐库中找不到需要移除的曲目");
    std::erase_if(tracks, [&](const TrackRow& t) { return t.file_id == id; });
    if (auto error = write_tracks_locked(data, tracks)) return *error;
    // Taken while the tracks lock is still held. Code that needs both locks must keep this order,
    // tracks and then featured, or two commands could wait for each other.
    IndexLock featured_lock(data, IndexFile::featured);
    // The tracks file is already written here, so an error from this point on does not bring the
    // row back.
    auto featured_read = read_featured(data);
    if (!featured_read) return featured_read.error();
    auto featured = std::move(featured_read).value();
    std::erase(featured.track_ids, id);
    if (auto error = write_featured_locked(data, featured)) return *error;
  }
  return load_library_state(data);
}

// Reads and writes nothing back: the answer just tells whether the track is in the library.
Status report_play(const Folder& data, std::string_view file_id) {
  auto tracks_read = read_tracks(data);
  if (!tracks_read) return tracks_read.error();
  auto tracks = std::move(tracks_read).value();
  if (!has_track(tracks, text::trim(file_id))) return missing("music_track_missing", "音乐库中找不到这首曲目");
  return std::nullopt;
}

// The lock lasts until the function returns, so it covers the write in the return statement. The
// duration is stored as given, 0 included.
Status update_duration(const Folder& data, std::string_view file_id, std::uint64_t duration_ms) {
  IndexLock lock(data, IndexFile::tracks);
  auto tracks_read = read_tracks(data);
  if (!tracks_read) return tracks_read.error();
  auto tracks = std::move(tracks_read).value();
  const auto track = find_track(tracks, text::trim(file_id));
  if (track == tracks.end()) return missing("music_track_missing", "音乐库中找不到这首曲目");
  track->duration_ms = duration_ms;
  return write_tracks_locked(data, tracks);
}

}  // namespace ovidra::music
