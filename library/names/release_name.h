// Release-style file names read as titles, years, episode positions and technical hints.
//
// parse_media_name walks the stem's tokens (separators "._-[](){}" and white space) and stops at the
// first episode or season marker, year or noise word; category words are skipped ("电视剧" and the
// other TV words set the TV hint). episode_position reads SxxEyy, Episode/EP/E forms from segments
// cut at the separators only. infer_media_metadata looks for extra, resolution, HDR, codec, edition
// and subtitle words in "directory file" by plain substring search. All pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json/value.h"
#include "library/records/library_records.h"

namespace ovidra::library {

struct ParsedMediaName {
  std::string title;
  std::optional<std::string> year;
  bool tv_hint = false;
  bool operator==(const ParsedMediaName&) const = default;
};

using EpisodePosition = std::pair<std::uint16_t, std::uint16_t>;  // season, episode

ParsedMediaName parse_media_name(std::string_view name);
std::optional<EpisodePosition> episode_position(std::string_view name);
// Role, extra type and technical hints; every other field empty.
LibraryMetadata infer_media_metadata(std::string_view file_name, std::string_view directory);
// Words joined by single spaces, then fully lower-cased.
std::string normalize_match_text(std::string_view text);
std::string tmdb_query(const ParsedMediaName& parsed);
// ASCII-lower-cased stem of the last component; "" when there is none or it is not UTF-8.
std::string lowercase_stem(std::string_view path);

// The preview the page shows for a name; nothing when the trimmed name is empty.
std::optional<json::Value> file_name_preview(std::string_view file_name, std::string_view directory);

}  // namespace ovidra::library
