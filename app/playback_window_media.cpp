/*
 * Converts a medium to and from JSON, derives the key that tells media apart, and judges by
 * extension whether a medium can be played. The functions keep no state, and both JSON directions
 * recurse through the playlist. The key and the support test rank the fields differently: the key
 * prefers the pick code to the path, while the test looks at the path first.
 */
#include "app/playback_window_media.h"

#include "common/json/members.h"
#include "common/text/white_space.h"

namespace ovidra::app {

namespace {

bool filled(const std::optional<std::string>& value) { return value && !text::is_blank(*value); }

// The name whose extension decides, and whether it came from a file name (path or cloud name).
struct TestedName {
  // Points into the medium it was taken from, so it must not outlive that medium.
  std::string_view name;
  bool is_file_name;
};

// Only presence counts here, not content as in filled(): a path that is set but empty still wins,
// and as a file name without an extension it makes the medium unsupported.
TestedName tested_name(const PlaybackWindowMedia& media) {
  if (media.path) return {*media.path, true};
  if (media.cloud_file_name) return {*media.cloud_file_name, true};
  // A pick code without a file name leaves only the title, which is display text and need not
  // carry an extension.
  if (media.cloud_pick_code) return {media.title, false};
  return {media.src, false};
}

// The query and fragment go first, because they may hold slashes and dots of their own; the
// folders go next, so that a dot in a folder name does not count. "dir.v2/clip.MP4?sig=a.b"
// becomes "dir.v2/clip.MP4", then "clip.MP4", then "MP4". Letter case is left as it is for the
// type tests. No dot, or a dot at the end, gives an empty result.
std::string_view extension_of(std::string_view name) {
  name = name.substr(0, name.find_first_of("?#"));
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return name.substr(dot + 1);
}

}  // namespace

json::Value to_json(const PlaybackWindowMedia& media) {
  json::Value playlist = json::Value::array();
  for (const PlaybackWindowMedia& item : media.playlist) playlist.push_back(to_json(item));
  return json::Value{
      {"title", media.title},
      {"src", media.src},
      {"kind", media.kind},
      {"poster", media.poster},
      {"source", media.source},
      {"path", json::or_null(media.path)},
      {"position", json::or_null(media.position)},
      {"cloudPickCode", json::or_null(media.cloud_pick_code)},
      {"cloudFileName", json::or_null(media.cloud_file_name)},
      {"cloudParentId", json::or_null(media.cloud_parent_id)},
      {"seriesKey", json::or_null(media.series_key)},
      {"seriesTitle", json::or_null(media.series_title)},
      {"musicFileId", json::or_null(media.music_file_id)},
      {"musicArtist", json::or_null(media.music_artist)},
      {"musicAlbum", json::or_null(media.music_album)},
      {"musicLyric", json::or_null(media.music_lyric)},
      {"musicLyricSource", json::or_null(media.music_lyric_source)},
      {"playlist", std::move(playlist)},
  };
}

PlaybackWindowMedia playback_window_media_from_json(const json::Value& value) {
  using command::read_json, command::read_optional_key, command::require_key;
  if (!value.is_object()) command::throw_invalid_type(value, "struct PlaybackWindowMedia");
  PlaybackWindowMedia media;
  media.title = read_json<std::string>(require_key(value, "title"));
  media.src = read_json<std::string>(require_key(value, "src"));
  media.kind = read_json<std::string>(require_key(value, "kind"));
  media.poster = read_json<std::string>(require_key(value, "poster"));
  media.source = read_json<std::string>(require_key(value, "source"));
  media.path = read_optional_key<std::string>(value, "path");
  media.position = read_optional_key<double>(value, "position");
  media.cloud_pick_code = read_optional_key<std::string>(value, "cloudPickCode");
  media.cloud_file_name = read_optional_key<std::string>(value, "cloudFileName");
  media.cloud_parent_id = read_optional_key<std::string>(value, "cloudParentId");
  media.series_key = read_optional_key<std::string>(value, "seriesKey");
  media.series_title = read_optional_key<std::string>(value, "seriesTitle");
  media.music_file_id = read_optional_key<std::string>(value, "musicFileId");
  media.music_artist = read_optional_key<std::string>(value, "musicArtist");
  media.music_album = read_optional_key<std::string>(value, "musicAlbum");
  media.music_lyric = read_optional_key<std::string>(value, "musicLyric");
  media.music_lyric_source = read_optional_key<std::string>(value, "musicLyricSource");
  // Only an absent key leaves the playlist empty by itself; a null goes to the vector reader like
  // any other value, unlike the optional keys above.
  const auto playlist = value.find("playlist");
  if (playlist != value.end()) media.playlist = read_json<std::vector<PlaybackWindowMedia>>(*playlist);
  return media;
}

// The prefix keeps equal texts from different fields apart. A pick code " ab1 " gives "cloud:ab1"
// even when a path is set; a blank one falls through to the path.
std::string playback_window_media_key(const PlaybackWindowMedia& media) {
  if (filled(media.cloud_pick_code)) return "cloud:" + std::string(text::trim(*media.cloud_pick_code));
  if (filled(media.path)) return "local:" + std::string(text::trim(*media.path));
  return "source:" + std::string(text::trim(media.src));
}

bool playback_window_media_is_supported(const PlaybackWindowMedia& media, const MediaTypeTests& types) {
  const TestedName tested = tested_name(media);
  const std::string_view extension = extension_of(tested.name);
  // Without an extension a file name is refused, while a title or source passes, whatever its
  // kind. With an extension, the kind must match one of the two constants exactly.
  if (extension.empty()) return !tested.is_file_name;
  if (media.kind == kVideoKind) return types.is_video_extension(extension);
  if (media.kind == kMusicKind) return types.is_audio_extension(extension);
  return false;
}

}  // namespace ovidra::app
