// The video and audio files beside a local file, answered from the disk (not the catalog).
//
// list_local_media_siblings trims and canonicalises the path, lists its parent folder (one level,
// never sub-folders) and keeps the names that are valid UTF-8, carry a media extension and resolve
// to a regular file (links followed: a link to a media file is listed under its own name). The
// records come sorted by ASCII-case-insensitive name, stably in listing order. Nothing is written.
// Errors: local_media_unavailable "选择的本地媒体已不存在或无法读取"; local_media_parent_missing and
// local_media_directory_unavailable (retryable), both "无法读取本地媒体所在目录". Any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error/command_error.h"
#include "common/json/value.h"

namespace ovidra::local {

struct LocalSiblingMedia {
  std::string path;
  std::string file_name;
  std::string media_type;
};

json::Value to_json(const std::vector<LocalSiblingMedia>& siblings);

std::variant<std::vector<LocalSiblingMedia>, CommandError> list_local_media_siblings(std::string_view path);

}  // namespace ovidra::local
