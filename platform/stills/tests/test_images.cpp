/*
 * Makes encoded pictures in memory. Real ones are encoded by libvips from a raw RGB buffer; of the
 * oversized ones, the PNG is built chunk by chunk with zlib and the JPEG is a small real one with
 * its size fields overwritten.
 */
#include "platform/stills/tests/test_images.h"

#include <vips/vips.h>
#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace ovidra::stills::testing {
namespace {

// Most significant byte first, as PNG wants: 100000 is 0x000186A0 and goes out as 00 01 86 A0.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The length counts the data alone, while the checksum covers type and data, as PNG requires.
void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

std::string encoded_image(Encoding encoding, int width, int height, Rgb left, Rgb right, int left_width) {
  if (VIPS_INIT("ovidra-test") != 0) throw std::runtime_error("vips");
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb& c = x < left_width ? left : right;
      pixels.insert(pixels.end(), {c.r, c.g, c.b});
    }
  }
  // libvips uses this buffer in place without a copy, so the vector must outlive the image.
  VipsImage* image = vips_image_new_from_memory(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
  void* buffer = nullptr;
  std::size_t size = 0;
  int failed = -1;
  switch (encoding) {
    case Encoding::kPng:
      failed = vips_pngsave_buffer(image, &buffer, &size, nullptr);
      break;
    case Encoding::kJpeg:
      failed = vips_jpegsave_buffer(image, &buffer, &size, "Q", 95, nullptr);
      break;
    case Encoding::kWebp:
      failed = vips_webpsave_buffer(image, &buffer, &size, "lossless", TRUE, nullptr);
      break;
    case Encoding::kGif:
      failed = vips_gifsave_buffer(image, &buffer, &size, nullptr);
      break;
  }
  // Released before the check, so the throwing path doesn't leak the image.
  g_object_unref(image);
  if (failed != 0) throw std::runtime_error(vips_error_buffer());
  std::string out(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return out;
}

std::string claimed_png(std::uint32_t width, std::uint32_t height) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_u32(header, width);
  put_u32(header, height);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  put_chunk(png, "IHDR", header);
  // One claimed row of 100000 pixels takes 300001 bytes with its filter byte, so this 1 MiB fills
  // about three and a half rows.
  const std::string zeros(1 << 20, '\0');
  std::vector<Bytef> deflated(compressBound(static_cast<uLong>(zeros.size())));
  // Holds the buffer's room before compress and the bytes written after it, which is the length
  // the IDAT chunk gets.
  uLongf length = static_cast<uLongf>(deflated.size());
  compress(deflated.data(), &length, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uLong>(zeros.size()));
  put_chunk(png, "IDAT", std::string(reinterpret_cast<const char*>(deflated.data()), length));
  put_chunk(png, "IEND", "");
  return png;
}

std::string claimed_jpeg(std::uint16_t width, std::uint16_t height) {
  std::string jpeg = solid_image(Encoding::kJpeg, 16, 16, {10, 20, 30});
  const std::size_t frame = jpeg.find("\xFF\xC0");
  if (frame == std::string::npos) throw std::runtime_error("no baseline frame header");
  // After the two marker bytes come a two-byte length and one precision byte, then height before
  // width, high byte first: 60000 is written as EA 60.
  jpeg[frame + 5] = static_cast<char>(height >> 8);
  jpeg[frame + 6] = static_cast<char>(height & 0xFF);
  jpeg[frame + 7] = static_cast<char>(width >> 8);
  jpeg[frame + 8] = static_cast<char>(width & 0xFF);
  return jpeg;
}

}  // namespace ovidra::stills::testing
