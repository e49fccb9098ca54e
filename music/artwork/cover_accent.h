// The accent colour of a cover picture, for the page's tinted backgrounds.
//
// extract_cover_accent decodes a PNG, JPEG, GIF or WebP (within the stills layer's pixel limit,
// checked from the header before any pixel is decoded), scales it to exactly 32 × 32, skips
// pixels that are nearly black or white, buckets the rest by the top three bits of each channel
// and answers the mean colour of the bucket scoring highest on chroma, mid lightness and size.
// Pure, CPU-bound; any thread.
//
// cover_accent downloads a picture URL through the music gate and answers its accent: only an
// https URL to a public host (an http one is upgraded first), a 2xx answer and a body of at most
// 12 MiB (declared or received) are decoded; every failure answers nothing. Blocking.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json/value.h"

namespace ovidra::music {

struct MusicCoverAccent {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const MusicCoverAccent&) const = default;
};

json::Value to_json(const MusicCoverAccent& accent);

std::optional<MusicCoverAccent> extract_cover_accent(std::string_view bytes);
std::optional<MusicCoverAccent> cover_accent(std::string_view url);

}  // namespace ovidra::music
