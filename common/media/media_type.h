// What counts as video or audio, by file extension alone, for the whole backend.
//
// Every module that must tell media files apart calls these tests; none keeps a list of its own.
// The tests take an extension already cut from a name (no dot) and fold only ASCII capitals, so
// "MKV" is video while a full-width "ｍｋｖ" is nothing. extension_of_path cuts the extension the
// way every caller must: the text after the last "." of the final component, none for names whose
// only dot leads (".mkv"), for "..", and for roots; an extension that is not valid UTF-8 matches
// neither list. Pure; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ovidra::media {

bool is_video_extension(std::string_view extension);
bool is_audio_extension(std::string_view extension);

// The extension of the path's final component, or nothing (see above). "film." gives "".
std::optional<std::string> extension_of_path(const std::filesystem::path& path);

// "audio" or "video" for a file name (a final path component) whose extension passes the audio
// or the video test, nothing otherwise; no path is built, for callers that test many names.
std::optional<std::string_view> media_type_of_name(std::string_view name);

// True when the path's extension passes either test.
bool is_media_path(const std::filesystem::path& path);

// "audio" when the extension passes the audio test, otherwise "video".
std::string_view media_type_for_path(const std::filesystem::path& path);

}  // namespace ovidra::media
