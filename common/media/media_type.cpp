#include "common/media/media_type.h"

#include <algorithm>
#include <array>

#include "common/text/letter_case.h"
#include "common/text/utf8.h"

namespace ovidra::media {
namespace {

constexpr std::array<std::string_view, 23> kVideoExtensions = {
    "rm",  "ts",  "mp4", "m4v", "mov", "mkv", "avi",  "asf",  "wmv",  "flv",  "mts", "m2t",
    "mpg", "vob", "ogv", "3gp", "mpd", "iso", "webm", "rmvb", "m2ts", "mpeg", "m3u8"};

constexpr std::array<std::string_view, 14> kAudioExtensions = {"wv",  "mp3", "wav", "m4a", "aac",  "ogg",  "wma",
                                                               "aif", "iff", "dsf", "dff", "flac", "opus", "aiff"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view extension) {
  if (extension.empty()) return false;
  const std::string folded = text::ascii_lower(extension);
  return std::find(list.begin(), list.end(), folded) != list.end();
}

}  // namespace

bool is_video_extension(std::string_view extension) { return listed(kVideoExtensions, extension); }

bool is_audio_extension(std::string_view extension) { return listed(kAudioExtensions, extension); }

std::optional<std::string> extension_of_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_media_path(const std::filesystem::path& path) {
  const std::optional<std::string> extension = extension_of_path(path);
  if (!extension || !text::is_valid_utf8(*extension)) return false;
  return is_video_extension(*extension) || is_audio_extension(*extension);
}

std::string_view media_type_for_path(const std::filesystem::path& path) {
  const std::optional<std::string> extension = extension_of_path(path);
  if (extension && text::is_valid_utf8(*extension) && is_audio_extension(*extension)) return "audio";
  return "video";
}

}  // namespace ovidra::media
