/*
 * Stores a picture under a name made from its own hash, so the same bytes find the existing file
 * and skip the write.
 */
#include "music/embedded_covers.h"

#include "common/files/atomic_write.h"
#include "common/hash/sha256.h"
#include "common/url/percent_encoding.h"
#include "platform/stills/still_image.h"

namespace ovidra::music {
namespace {}  // namespace

std::optional<std::string> store_embedded_cover(const std::filesystem::path& data_folder, std::string_view picture) {
  const auto format = stills::sniff_image_format(picture);
  if (!format) return std::nullopt;
  const auto folder = data_folder / kCoverFolder;
  const auto file = folder / (hash::sha256_hex(picture) + "." + std::string(stills::image_file_extension(*format)));
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    std::filesystem::create_directories(folder, error);
    // Both calls report failure through a value that tests true, and either failure gives no URL.
    if (error || files::write_file_atomic(file, picture)) return std::nullopt;
  }
  return "asset://localhost/" + url::percent_encode(file.string());
}

}  // namespace ovidra::music
