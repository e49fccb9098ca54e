// Encoding an RGBA picture as a PNG file (8-bit, colour type 6, no interlace) for subtitle
// bitmaps shown by the page. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ovidra::coreovra {

// `pixels` holds width × height × 4 bytes, rows packed. Nothing when compression fails.
std::optional<std::string> encode_rgba_png(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height);

}  // namespace ovidra::coreovra
