/*
 * Recognises, checks, scales and encodes still pictures through libvips. Encoded bytes enter
 * through one function that picks the loader from the leading bytes and limits the pixel count;
 * raw RGB enters by wrapping its memory. From there images pass through a chain of lazy operations
 * in which a null image means an earlier step failed. Pixels are computed at the end, when an
 * image is written to memory, averaged or saved as JPEG.
 */
#include "platform/stills/still_image.h"

#include <vips/vips.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace ovidra::stills {
namespace {

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// call_once lets several threads arrive first together; the others wait until libvips is ready.
void initialise() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("ovidra") != 0) vips_error_clear();
    // With no operation cache, libvips does not hold on to finished operations and their images
    // between calls.
    vips_cache_set_max(0);
  });
}

// substr shortens to what is there, so input shorter than the prefix simply compares unequal.
bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

// The header only: pixels are decoded later, on demand.
Image open_header(std::string_view bytes) {
  initialise();
  const std::optional<ImageFormat> format = sniff_image_format(bytes);
  if (!format) return nullptr;
  VipsImage* out = nullptr;
  const void* data = bytes.data();
  const std::size_t size = bytes.size();
  int failed = -1;
  // The loaders refer to the caller's bytes without copying them, so `bytes` must outlive the
  // image and everything derived from it. "fail" makes damaged or truncated data an error instead
  // of a partly filled picture.
  switch (*format) {
    case ImageFormat::kPng:
      failed = vips_pngload_buffer(const_cast<void*>(data), size, &out, "fail", TRUE, nullptr);
      break;
    case ImageFormat::kJpeg:
      failed = vips_jpegload_buffer(const_cast<void*>(data), size, &out, "fail", TRUE, nullptr);
      break;
    case ImageFormat::kWebp:
      failed = vips_webpload_buffer(const_cast<void*>(data), size, &out, "fail", TRUE, nullptr);
      break;
    case ImageFormat::kGif:
      failed = vips_gifload_buffer(const_cast<void*>(data), size, &out, "fail", TRUE, nullptr);
      break;
  }
  if (failed != 0) {
    vips_error_clear();
    return nullptr;
  }
  // Takes ownership before the size check, so a refused image is released as well.
  Image image(out);
  // Multiplied in 64 bits: 65536 × 65536 would wrap to 0 in 32 bits.
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(vips_image_get_width(out)) * static_cast<std::uint64_t>(vips_image_get_height(out));
  if (pixels == 0 || pixels > kMaxImagePixels) return nullptr;
  return image;
}

// Applies one operation that produces an image; nothing when it fails.
template <class Operation>
Image transform(const Image& in, Operation operation) {
  // Passing null through lets callers chain steps and check only the last result.
  if (!in) return nullptr;
  VipsImage* out = nullptr;
  if (operation(in.get(), &out) != 0) {
    vips_error_clear();
    return nullptr;
  }
  return Image(out);
}

// Converting to sRGB first gives grey and CMYK pictures three colour bands; taking bands 0 to 2
// then drops alpha without blending it. The cast settles on one byte per band, which RgbImage's
// packed layout needs.
Image to_rgb8(const Image& in) {
  Image srgb = transform(
      in, [](VipsImage* i, VipsImage** o) { return vips_colourspace(i, o, VIPS_INTERPRETATION_sRGB, nullptr); });
  Image bands =
      transform(srgb, [](VipsImage* i, VipsImage** o) { return vips_extract_band(i, o, 0, "n", 3, nullptr); });
  return transform(bands, [](VipsImage* i, VipsImage** o) { return vips_cast_uchar(i, o, nullptr); });
}

std::optional<RgbImage> to_memory(const Image& rgb) {
  if (!rgb) return std::nullopt;
  std::size_t size = 0;
  // The lazy chain runs here, so damaged pixel data behind a good header shows up as a failure at
  // this point.
  void* memory = vips_image_write_to_memory(rgb.get(), &size);
  if (memory == nullptr) {
    vips_error_clear();
    return std::nullopt;
  }
  RgbImage out;
  out.width = vips_image_get_width(rgb.get());
  out.height = vips_image_get_height(rgb.get());
  const auto* bytes = static_cast<const std::uint8_t*>(memory);
  out.pixels.assign(bytes, bytes + size);
  // The buffer was allocated by libvips with GLib's allocator, so it is returned with g_free after
  // the copy.
  g_free(memory);
  return out;
}

std::optional<std::string> jpeg_fitted(const Image& image, int limit) {
  if (!image) return std::nullopt;
  Image fitted;
  // Pictures already within the limit on both sides skip resampling.
  if (vips_image_get_width(image.get()) > limit || vips_image_get_height(image.get()) > limit) {
    fitted = transform(image, [limit](VipsImage* i, VipsImage** o) {
      return vips_thumbnail_image(i, o, limit, "height", limit, "size", VIPS_SIZE_DOWN, nullptr);
    });
  } else {
    // `fitted` and the caller's image each drop one reference, so a second one is taken before
    // both own the same object.
    g_object_ref(image.get());
    fitted.reset(image.get());
  }
  Image rgb = to_rgb8(fitted);
  if (!rgb) return std::nullopt;
  void* buffer = nullptr;
  std::size_t size = 0;
  // Saving pulls the pixels through the whole chain, so a late decoding error is reported here
  // too.
  if (vips_jpegsave_buffer(rgb.get(), &buffer, &size, "Q", 78, nullptr) != 0) {
    vips_error_clear();
    return std::nullopt;
  }
  std::string out(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return out;
}

}  // namespace

std::string_view image_file_extension(ImageFormat format) {
  switch (format) {
    case ImageFormat::kPng:
      return "png";
    case ImageFormat::kJpeg:
      return "jpg";
    case ImageFormat::kWebp:
      return "webp";
    case ImageFormat::kGif:
      return "gif";
  }
  return "jpg";
}

std::optional<ImageFormat> sniff_image_format(std::string_view bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return ImageFormat::kPng;
  if (starts_with(bytes, "\xFF\xD8\xFF")) return ImageFormat::kJpeg;
  // A RIFF file holds a four-byte length after its tag and its kind at offset 8. Checking that
  // kind keeps WAV and AVI files, which begin the same way, from passing as WebP.
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") return ImageFormat::kWebp;
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return ImageFormat::kGif;
  return std::nullopt;
}

bool decodes_completely(std::string_view bytes) {
  const Image image = open_header(bytes);
  if (!image) return false;
  double average = 0;
  // The average itself is not used: computing it forces every pixel to be decoded, which reading
  // the header does not.
  if (vips_avg(image.get(), &average, nullptr) != 0) {
    vips_error_clear();
    return false;
  }
  return true;
}

std::optional<RgbImage> fitted_rgb(std::string_view bytes, int box) {
  const Image image = open_header(bytes);
  if (!image) return std::nullopt;
  const double width = vips_image_get_width(image.get());
  const double height = vips_image_get_height(image.get());
  // Not capped at 1, so small pictures are enlarged: 100 × 50 in a box of 400 has factor 4 and
  // becomes 400 × 200.
  const double factor = std::min(box / width, box / height);
  const double target_width = std::max(1.0, std::round(width * factor));
  const double target_height = std::max(1.0, std::round(height * factor));
  Image resized = transform(image, [&](VipsImage* i, VipsImage** o) {
    // Each axis has its own scale so that the rounded size is met: 1000 × 333 in a box of 100 aims
    // at 100 × 33, with scales 0.1 and about 0.0991.
    return vips_resize(i, o, target_width / width, "vscale", target_height / height, "kernel", VIPS_KERNEL_LINEAR,
                       nullptr);
  });
  return to_memory(to_rgb8(resized));
}

std::optional<RgbImage> exact_rgb(std::string_view bytes, int width, int height) {
  const Image image = open_header(bytes);
  if (!image || width <= 0 || height <= 0) return std::nullopt;
  const double source_width = vips_image_get_width(image.get());
  const double source_height = vips_image_get_height(image.get());
  Image resized = transform(image, [&](VipsImage* i, VipsImage** o) {
    // The axes are scaled independently, so the picture is stretched when the proportions differ.
    return vips_resize(i, o, width / source_width, "vscale", height / source_height, nullptr);
  });
  std::optional<RgbImage> rgb = to_memory(to_rgb8(resized));
  // Callers count on the exact size, so a result that rounding left a pixel off is refused.
  if (!rgb || rgb->width != width || rgb->height != height) return std::nullopt;
  return rgb;
}

std::optional<std::string> encode_jpeg_fitted(const RgbImage& image, int limit) {
  initialise();
  if (image.width <= 0 || image.height <= 0) return std::nullopt;
  const std::size_t expected = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3;
  // The buffer must be exactly width × height × 3 bytes, because the wrapped image reads that
  // many.
  if (image.pixels.size() != expected) return std::nullopt;
  // libvips borrows this memory instead of copying it. `image` has to stay alive and unchanged
  // until the JPEG is written, which happens before this function returns.
  Image wrapped(vips_image_new_from_memory(image.pixels.data(), image.pixels.size(), image.width, image.height, 3,
                                           VIPS_FORMAT_UCHAR));
  if (!wrapped) {
    vips_error_clear();
    return std::nullopt;
  }
  return jpeg_fitted(wrapped, limit);
}

std::optional<std::string> reencode_jpeg_fitted(std::string_view bytes, int limit) {
  const Image image = open_header(bytes);
  // Applies the orientation stored in the picture's metadata to the pixels before fitting. A null
  // image from open_header passes through here and ends as nothing in jpeg_fitted.
  Image upright = transform(image, [](VipsImage* i, VipsImage** o) { return vips_autorot(i, o, nullptr); });
  return jpeg_fitted(upright, limit);
}

}  // namespace ovidra::stills
