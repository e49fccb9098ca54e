// The tags of a local audio file, read with libavformat, and how they fill a track.
//
// read_audio_tags opens one regular file (pipes and devices are refused before they could block)
// through the "file" protocol only and reads its container header under a deadline of
// kTagReadDeadline. It decodes nothing and does not probe the streams, so a scan of thousands of
// files stays cheap. Container tags come first; the first audio stream's tags fill what the
// container lacks (Ogg keeps its comments there). Values are trimmed and blank ones count as
// absent; a track number reads its leading digits ("3/12" is 3). The cover is the first
// attached picture's stored bytes. Nothing when the file does not open as media. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "music/records.h"

namespace ovidra::music {

inline constexpr std::chrono::seconds kTagReadDeadline{5};

struct AudioTags {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::uint32_t> track_no;
  std::optional<std::string> cover;  // picture bytes
};

std::optional<AudioTags> read_audio_tags(const std::filesystem::path& path);

// Tag values replace what the file and folder names gave; the state is "tagged" when the track
// then has both a title and an artist. The cover is stored apart (embedded_covers.h).
void apply_audio_tags(TrackRow& track, const AudioTags& tags);

}  // namespace ovidra::music
