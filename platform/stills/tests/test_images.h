// Small encoded pictures for tests, made in memory through libvips: one colour, or the left part
// of the picture one colour and the rest another. Tests only.
#pragma once

#include <cstdint>
#include <string>

namespace ovidra::stills::testing {

struct Rgb {
  std::uint8_t r, g, b;
};

enum class Encoding { kPng, kJpeg, kWebp, kGif };

// `left_width` columns of `left`, the rest `right`; throws std::runtime_error when encoding fails.
std::string encoded_image(Encoding encoding, int width, int height, Rgb left, Rgb right, int left_width);
inline std::string solid_image(Encoding encoding, int width, int height, Rgb colour) {
  return encoded_image(encoding, width, height, colour, colour, width);
}

// A PNG whose header claims width × height but whose data is a little deflated zero rows.
std::string claimed_png(std::uint32_t width, std::uint32_t height);
// A real small JPEG with its frame header rewritten to claim width × height.
std::string claimed_jpeg(std::uint16_t width, std::uint16_t height);

}  // namespace ovidra::stills::testing
