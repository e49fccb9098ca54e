// PlaybackWindowMedia: the medium a player window shows, as the page describes it.
//
// JSON form (keys in this order, all 18 always written, unset optional values as null):
//   title, src, kind, poster, source            text, required when read
//   path, position (number), cloudPickCode, cloudFileName, cloudParentId, seriesKey, seriesTitle,
//   musicFileId, musicArtist, musicAlbum, musicLyric, musicLyricSource
//                                               optional; null and absent both mean "not set"
//   playlist                                    array of media (read the same way); absent is empty
// Reading throws command::FieldError with the reader's text: "missing field `src`" for the first missing
// required key, a type error naming "struct PlaybackWindowMedia" for a value that is not an
// object. Unknown keys are ignored.
//
// playback_window_media_key names a medium inside the window registry: "cloud:<pick code>", else
// "local:<path>", else "source:<src>" (each trimmed; blank values do not count).
// playback_window_media_is_supported tells whether the medium names something playable, by the
// extension of its path, cloud file name or source, judged by the media-type tests passed in (the
// local media subsystem's video and audio extension tests). Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/command/json_fields.h"
#include "common/json/value.h"

namespace ovidra::app {

inline constexpr std::string_view kVideoKind = "视频";
inline constexpr std::string_view kMusicKind = "音乐";

struct PlaybackWindowMedia {
  std::string title;
  std::string src;
  std::string kind;
  std::string poster;
  std::string source;
  std::optional<std::string> path;
  std::optional<double> position;
  std::optional<std::string> cloud_pick_code;
  std::optional<std::string> cloud_file_name;
  std::optional<std::string> cloud_parent_id;
  std::optional<std::string> series_key;
  std::optional<std::string> series_title;
  std::optional<std::string> music_file_id;
  std::optional<std::string> music_artist;
  std::optional<std::string> music_album;
  std::optional<std::string> music_lyric;
  std::optional<std::string> music_lyric_source;
  std::vector<PlaybackWindowMedia> playlist;

  bool operator==(const PlaybackWindowMedia&) const = default;
};

json::Value to_json(const PlaybackWindowMedia& media);
// The reading behind command::read_json<PlaybackWindowMedia>.
PlaybackWindowMedia playback_window_media_from_json(const json::Value& value);

std::string playback_window_media_key(const PlaybackWindowMedia& media);

struct MediaTypeTests {
  bool (*is_video_extension)(std::string_view extension);
  bool (*is_audio_extension)(std::string_view extension);
};

bool playback_window_media_is_supported(const PlaybackWindowMedia& media, const MediaTypeTests& types);

}  // namespace ovidra::app

template <>
struct ovidra::command::JsonReader<ovidra::app::PlaybackWindowMedia> {
  static app::PlaybackWindowMedia read(const json::Value& value) { return app::playback_window_media_from_json(value); }
};
