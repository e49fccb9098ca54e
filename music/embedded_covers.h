// Cover pictures embedded in local audio files, kept as image files in the data folder.
//
// store_embedded_cover keeps a PNG, JPEG, WebP or GIF picture (told by its leading bytes; any other
// bytes are refused) as "music-covers/<SHA-256 of the bytes>.<png|jpg|webp|gif>" below the data
// folder, written once and atomically, so the files of one album that share a picture share one
// file. It answers the file's asset URL ("asset://localhost/" and the percent-encoded path), which
// the page shows as the track's cover. Nothing when the picture is refused or cannot be written.
// Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ovidra::music {

inline constexpr std::string_view kCoverFolder = "music-covers";

std::optional<std::string> store_embedded_cover(const std::filesystem::path& data_folder, std::string_view picture);

}  // namespace ovidra::music
