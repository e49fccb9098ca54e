// Image files for the stills layer and the image caches, over libvips with a pixel limit.
//
// Only PNG, JPEG, WebP and GIF are read, each told by its leading bytes and handed to that one
// loader (no other loader of the library ever sees outside bytes). Every decode first reads the
// header and refuses a picture above kMaxImagePixels before any pixel is decoded, so a small file
// claiming a huge size costs neither time nor memory. Decodes run with the loaders' fail flag:
// a truncated or corrupt image is refused, not half-read.
//
// Pure functions of their input; any thread (libvips is initialised once, on first use).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovidra::stills {

inline constexpr std::uint64_t kMaxImagePixels = 50'000'000;

enum class ImageFormat { kPng, kJpeg, kWebp, kGif };

// The file name extension an image of `format` is stored under ("png", "jpg", "webp", "gif").
std::string_view image_file_extension(ImageFormat format);

// The format told by the leading bytes, or nothing.
std::optional<ImageFormat> sniff_image_format(std::string_view bytes);

// True when the bytes are one complete image of a known format within the pixel limit.
bool decodes_completely(std::string_view bytes);

// 8-bit RGB pixels, rows top to bottom, no padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// The image scaled to fit a box of `box` × `box` (enlarging small ones), each side rounded and at
// least 1, alpha dropped. Nothing when it does not decode.
std::optional<RgbImage> fitted_rgb(std::string_view bytes, int box);

// The image scaled to exactly `width` × `height` (aspect ratio not kept, area-averaged when
// reducing), alpha dropped. Nothing when it does not decode.
std::optional<RgbImage> exact_rgb(std::string_view bytes, int width, int height);

// JPEG of the picture at quality 78, reduced (never enlarged) to fit `limit` × `limit`.
std::optional<std::string> encode_jpeg_fitted(const RgbImage& image, int limit);

// The stored image (EXIF orientation applied) re-encoded as JPEG by the same rule; nothing when it
// does not decode.
std::optional<std::string> reencode_jpeg_fitted(std::string_view bytes, int limit);

}  // namespace ovidra::stills
