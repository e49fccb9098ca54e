// Turning audio files into tracks: the file-name parser and the cloud and local track builders.
//
// parse_track_name reads names shaped like "01 Artist - Title.flac": a leading number of at most
// three digits followed by a space, "-" or "." is the track number; " - " splits artist from title;
// enclosing brackets are stripped from both. A track is "tagged" when artist and title were found.
// The builders return nothing for entries that are no audio file (common/media decides what audio
// is). Paths become text with invalid UTF-8 replaced by U+FFFD. Pure except local_track, which
// reads the file's metadata; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/file_item.h"
#include "music/records.h"

namespace ovidra::music {

struct ParsedTrackName {
  std::optional<std::string> artist;
  std::optional<std::string> title;
  std::optional<std::uint32_t> track_no;
  bool operator==(const ParsedTrackName&) const = default;
};

ParsedTrackName parse_track_name(std::string_view name);
std::string strip_enclosing_brackets(std::string_view text);

// The audio extension of a file name, ASCII lower-cased, cut by media::extension_of_path (so a
// name whose only dot leads, ".mp3", has none); nothing when it is no audio extension.
std::optional<std::string> audio_extension(std::string_view name);

std::string path_text(const std::filesystem::path& path);

std::optional<TrackRow> to_track(const cloud115::CloudFileItem& item, std::string_view label);
std::optional<TrackRow> local_track(const std::filesystem::path& path, std::string_view label);

}  // namespace ovidra::music
