/*
 * Sorts files into audio and video by the extension of the name alone, without opening them. Path
 * functions reduce a path to its last component, extension_of_name cuts out the extension, and
 * listed compares it with the two tables.
 */
#include "common/media/media_type.h"

#include <algorithm>
#include <array>

#include "common/text/letter_case.h"

namespace ovidra::media {
namespace {

// The count is part of the type: one set too high would leave empty entries at the end, which the
// empty check in `listed` keeps from matching.
constexpr std::array<std::string_view, 23> kVideoExtensions = {
    "rm",  "ts",  "mp4", "m4v", "mov", "mkv", "avi",  "asf",  "wmv",  "flv",  "mts", "m2t",
    "mpg", "vob", "ogv", "3gp", "mpd", "iso", "webm", "rmvb", "m2ts", "mpeg", "m3u8"};

constexpr std::array<std::string_view, 14> kAudioExtensions = {"wv",  "mp3", "wav", "m4a", "aac",  "ogg",  "wma",
                                                               "aif", "iff", "dsf", "dff", "flac", "opus", "aiff"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view extension) {
  if (extension.empty()) return false;
  return std::any_of(list.begin(), list.end(), [&](std::string_view listed_extension) {
    return text::ascii_iequals(listed_extension, extension);
  });
}

// The extension of a final path component, without copying it.
std::optional<std::string_view> extension_of_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // A name that merely starts with a dot, such as .mp4, has no extension, whereas "clip." has an
  // empty one.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

bool is_video_extension(std::string_view extension) { return listed(kVideoExtensions, extension); }

bool is_audio_extension(std::string_view extension) { return listed(kAudioExtensions, extension); }

std::optional<std::string> extension_of_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::optional<std::string_view> extension = extension_of_name(name);
  if (!extension) return std::nullopt;
  // Copied because the view points into the local `name`.
  return std::string(*extension);
}

// Listed extensions are ASCII, so one that is not valid UTF-8 matches neither list unchecked.
std::optional<std::string_view> media_type_of_name(std::string_view name) {
  const std::optional<std::string_view> extension = extension_of_name(name);
  if (!extension) return std::nullopt;
  // The tables share no entry, so the order of these checks does not affect the result.
  if (is_audio_extension(*extension)) return "audio";
  if (is_video_extension(*extension)) return "video";
  return std::nullopt;
}

bool is_media_path(const std::filesystem::path& path) {
  return media_type_of_name(path.filename().string()).has_value();
}

std::string_view media_type_for_path(const std::filesystem::path& path) {
  // Unknown and missing extensions also give "video"; is_media_path tells them apart.
  return media_type_of_name(path.filename().string()).value_or("video");
}

}  // namespace ovidra::media
