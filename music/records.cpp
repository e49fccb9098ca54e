#include "music/records.h"

#include "common/command/json_fields.h"
#include "common/json/members.h"

namespace ovidra::music {
namespace {

using command::FieldError;
using command::read_json;
using command::read_optional_key;
using command::read_required_key;
using command::require_object;

// The reader's FieldError becomes a RecordError at the record boundary.
template <class F>
auto as_record(F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const FieldError& error) {
    throw RecordError(error.what());
  }
}

TrackRow read_track(const json::Value& value) {
  require_object(value);
  TrackRow track;
  track.file_id = read_required_key<std::string>(value, "fileId");
  track.pick_code = read_required_key<std::string>(value, "pickCode");
  track.name = read_required_key<std::string>(value, "name");
  track.state = read_required_key<std::string>(value, "state");
  track.size = read_required_key<std::uint64_t>(value, "size");
  track.title = read_optional_key<std::string>(value, "title");
  track.artist = read_optional_key<std::string>(value, "artist");
  track.album = read_optional_key<std::string>(value, "album");
  track.cover = read_optional_key<std::string>(value, "cover");
  track.album_cover = read_optional_key<std::string>(value, "albumCover");
  track.duration_ms = read_optional_key<std::uint64_t>(value, "durationMs");
  track.format = read_optional_key<std::string>(value, "format");
  track.track_no = read_optional_key<std::uint32_t>(value, "trackNo");
  track.artist_display = read_optional_key<std::string>(value, "artistDisplay");
  track.parent_id = read_optional_key<std::string>(value, "parentId");
  track.path = read_optional_key<std::string>(value, "path");
  track.source_type = read_optional_key<std::string>(value, "sourceType").value_or(default_source_type());
  track.source_id = read_optional_key<std::string>(value, "sourceId");
  track.updated_at = read_optional_key<std::string>(value, "updatedAt");
  track.artist_image = read_optional_key<std::string>(value, "artistImage");
  track.lyric = read_optional_key<std::string>(value, "lyric");
  track.lyric_source = read_optional_key<std::string>(value, "lyricSource");
  return track;
}

MusicFolder read_folder(const json::Value& value) {
  require_object(value);
  MusicFolder folder;
  folder.cid = read_required_key<std::string>(value, "cid");
  folder.label = read_required_key<std::string>(value, "label");
  folder.source_type = read_optional_key<std::string>(value, "sourceType").value_or(default_source_type());
  folder.root = read_optional_key<std::string>(value, "root");
  folder.added_at = read_optional_key<std::uint64_t>(value, "addedAt");
  return folder;
}

MusicScanRoot read_root(const json::Value& value) {
  require_object(value);
  const auto kind = read_required_key<std::string>(value, "kind");
  if (kind == "cloud") {
    return CloudScanRoot{read_optional_key<std::string>(value, "parent_id"),
                         read_required_key<std::string>(value, "label"),
                         read_optional_key<std::string>(value, "source_id")};
  }
  if (kind == "local") {
    return LocalScanRoot{
        read_required_key<std::string>(value, "root"), read_required_key<std::string>(value, "current"),
        read_required_key<std::string>(value, "label"), read_required_key<std::string>(value, "source_id")};
  }
  throw FieldError("unknown variant `" + kind + "`, expected `cloud` or `local`");
}

template <class T, class F>
std::vector<T> read_list(const json::Value& value, F&& read_one) {
  if (!value.is_array()) command::throw_invalid_type(value, "a sequence");
  std::vector<T> rows;
  rows.reserve(value.size());
  for (const json::Value& element : value) rows.push_back(read_one(element));
  return rows;
}

template <class T>
std::vector<T> optional_list(const json::Value& object, std::string_view key) {
  return read_optional_key<std::vector<T>>(object, key).value_or(std::vector<T>{});
}

}  // namespace

std::string default_source_type() { return std::string(kCloudSource); }

json::Value to_json(const TrackRow& track) {
  json::Value out = json::Value::object();
  out["fileId"] = track.file_id;
  out["pickCode"] = track.pick_code;
  out["name"] = track.name;
  out["title"] = json::or_null(track.title);
  out["artist"] = json::or_null(track.artist);
  out["album"] = json::or_null(track.album);
  out["cover"] = json::or_null(track.cover);
  out["albumCover"] = json::or_null(track.album_cover);
  out["durationMs"] = json::or_null(track.duration_ms);
  out["format"] = json::or_null(track.format);
  out["trackNo"] = json::or_null(track.track_no);
  out["state"] = track.state;
  out["size"] = track.size;
  out["artistDisplay"] = json::or_null(track.artist_display);
  out["parentId"] = json::or_null(track.parent_id);
  out["path"] = json::or_null(track.path);
  out["sourceType"] = track.source_type;
  out["sourceId"] = json::or_null(track.source_id);
  out["updatedAt"] = json::or_null(track.updated_at);
  out["artistImage"] = json::or_null(track.artist_image);
  out["lyric"] = json::or_null(track.lyric);
  out["lyricSource"] = json::or_null(track.lyric_source);
  return out;
}

json::Value to_json(const MusicFolder& folder) {
  json::Value out = json::Value::object();
  out["cid"] = folder.cid;
  out["label"] = folder.label;
  out["sourceType"] = folder.source_type;
  out["root"] = json::or_null(folder.root);
  out["addedAt"] = json::or_null(folder.added_at);
  return out;
}

json::Value to_json(const MusicScanRoot& root) {
  json::Value out = json::Value::object();
  if (const auto* cloud = std::get_if<CloudScanRoot>(&root)) {
    out["kind"] = "cloud";
    out["parent_id"] = json::or_null(cloud->parent_id);
    out["label"] = cloud->label;
    out["source_id"] = json::or_null(cloud->source_id);
    return out;
  }
  const auto& local = std::get<LocalScanRoot>(root);
  out["kind"] = "local";
  out["root"] = local.root;
  out["current"] = local.current;
  out["label"] = local.label;
  out["source_id"] = local.source_id;
  return out;
}

json::Value to_json(const MusicScanCheckpoint& checkpoint) {
  json::Value out = json::Value::object();
  out["sourceFilter"] = json::or_null(checkpoint.source_filter);
  out["roots"] = list_json(checkpoint.roots);
  out["queue"] = list_json(checkpoint.queue);
  out["visited"] = checkpoint.visited;
  out["tracks"] = list_json(checkpoint.tracks);
  out["directories"] = checkpoint.directories;
  out["currentLabel"] = checkpoint.current_label;
  if (!checkpoint.skipped.empty()) out["skipped"] = checkpoint.skipped;
  return out;
}

json::Value to_json(const FeaturedState& featured) {
  json::Value out = json::Value::object();
  out["albumIds"] = featured.album_ids;
  out["trackIds"] = featured.track_ids;
  out["albumOrderIds"] = featured.album_order_ids;
  out["artistOrderIds"] = featured.artist_order_ids;
  return out;
}

json::Value to_json(const AlbumRow& album) {
  json::Value out = json::Value::object();
  out["id"] = album.id;
  out["title"] = album.title;
  out["artist"] = json::or_null(album.artist);
  out["artistId"] = json::or_null(album.artist_id);
  out["cover"] = json::or_null(album.cover);
  out["year"] = json::or_null(album.year);
  out["fallbackCover"] = json::or_null(album.fallback_cover);
  out["trackCount"] = album.track_count;
  return out;
}

json::Value to_json(const ArtistRow& artist) {
  json::Value out = json::Value::object();
  out["id"] = artist.id;
  out["name"] = artist.name;
  out["image"] = json::or_null(artist.image);
  out["fallbackCover"] = json::or_null(artist.fallback_cover);
  out["trackCount"] = artist.track_count;
  out["albumCount"] = artist.album_count;
  return out;
}

json::Value to_json(const MusicScanProgress& progress) {
  json::Value out = json::Value::object();
  out["phase"] = progress.phase;
  out["current"] = progress.current;
  out["total"] = progress.total;
  out["label"] = progress.label;
  return out;
}

json::Value to_json(const MusicLibraryState& state) {
  json::Value stats = json::Value::object();
  stats["pending"] = state.stats.pending;
  stats["tagged"] = state.stats.tagged;
  stats["fingerprinting"] = state.stats.fingerprinting;
  stats["enriched"] = state.stats.enriched;
  stats["unmatched"] = state.stats.unmatched;
  stats["total"] = state.stats.total;
  json::Value out = json::Value::object();
  out["baseDir"] = kBaseDir;
  out["folders"] = list_json(state.folders);
  out["stats"] = std::move(stats);
  out["scanResume"] = state.scan_resume ? to_json(*state.scan_resume) : json::Value(nullptr);
  return out;
}

json::Value to_json(const MusicFeaturedView& view) {
  json::Value out = json::Value::object();
  out["albums"] = list_json(view.albums);
  out["tracks"] = list_json(view.tracks);
  return out;
}

json::Value to_json(const MusicScanSummary& summary) {
  json::Value out = json::Value::object();
  out["added"] = summary.added;
  out["tagged"] = summary.tagged;
  out["unmatched"] = summary.unmatched;
  out["removed"] = summary.removed;
  out["cancelled"] = summary.cancelled;
  out["skipped"] = summary.skipped;
  return out;
}

TrackRow track_from_json(const json::Value& value) {
  return as_record([&] { return read_track(value); });
}

MusicFolder folder_from_json(const json::Value& value) {
  return as_record([&] { return read_folder(value); });
}

MusicScanRoot scan_root_from_json(const json::Value& value) {
  return as_record([&] { return read_root(value); });
}

std::vector<TrackRow> tracks_from_json(const json::Value& value) {
  return as_record([&] { return read_list<TrackRow>(value, read_track); });
}

std::vector<MusicFolder> folders_from_json(const json::Value& value) {
  return as_record([&] { return read_list<MusicFolder>(value, read_folder); });
}

MusicScanCheckpoint checkpoint_from_json(const json::Value& value) {
  return as_record([&] {
    require_object(value);
    MusicScanCheckpoint checkpoint;
    checkpoint.source_filter = read_optional_key<std::string>(value, "sourceFilter");
    checkpoint.roots = read_list<MusicScanRoot>(command::require_key(value, "roots"), read_root);
    checkpoint.queue = read_list<MusicScanRoot>(command::require_key(value, "queue"), read_root);
    checkpoint.visited = read_required_key<std::vector<std::string>>(value, "visited");
    checkpoint.tracks = read_list<TrackRow>(command::require_key(value, "tracks"), read_track);
    checkpoint.directories = read_required_key<std::uint64_t>(value, "directories");
    checkpoint.current_label = read_required_key<std::string>(value, "currentLabel");
    checkpoint.skipped = optional_list<std::string>(value, "skipped");
    return checkpoint;
  });
}

FeaturedState featured_from_json(const json::Value& value) {
  return as_record([&] {
    require_object(value);
    FeaturedState featured;
    featured.album_ids = optional_list<std::int64_t>(value, "albumIds");
    featured.track_ids = optional_list<std::string>(value, "trackIds");
    featured.album_order_ids = optional_list<std::int64_t>(value, "albumOrderIds");
    featured.artist_order_ids = optional_list<std::int64_t>(value, "artistOrderIds");
    return featured;
  });
}

}  // namespace ovidra::music
