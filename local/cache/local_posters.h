// Posters of local media files in cache/local-posters, and accent colours of cached images.
//
// local_media_poster_path answers the cached poster of a regular file, keyed by the SHA-256 of its
// canonical path, size and modification time (so a changed file gets a new poster), extracting one
// through the stills layer's poster extractor the first time: a data URL of 1 byte to 1 MiB stored
// as "<key>.<jpg|png|gif|webp>" through write_cache_file_atomic, then the folder held under
// 256 MiB. Writes and limit runs of the folder hold its PathLock. Requests for one poster at once
// extract it once: the others wait and answer what it stored. Blocking; run it on the blocking
// pool. Nothing for every failure.
//
// cached_image_color answers the accent colour of an image that lies (canonically) under the data
// folder's cache, tmdb-cache or posters: the image (PNG, JPEG or WebP within the pixel limit) is
// fitted into 40 × 40, its pixels bucketed by the top four bits of each channel, and the most
// populous bucket whose brightest mean channel reaches 24 (else the most populous of all) gives the
// mean colour. Nothing for paths outside those folders and images that do not decode. Blocking.
// Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"

namespace ovidra::local {

struct AccentColour {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const AccentColour&) const = default;
};

json::Value to_json(const AccentColour& colour);

// The key of a file: 64 lower-case hex digits; nothing when its metadata cannot be read.
std::optional<std::string> poster_key(std::string_view path);

std::optional<std::filesystem::path> local_media_poster_path(const std::filesystem::path& data_folder,
                                                             std::string_view path);

std::optional<AccentColour> cached_image_color(const std::filesystem::path& data_folder, std::string_view path);

}  // namespace ovidra::local
