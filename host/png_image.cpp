/*
 * Builds the PNG in memory: pixel rows, each behind a filter byte, are compressed as one zlib
 * stream, then the signature and three chunks are joined in the order a decoder expects. Only a
 * failed compression gives no picture.
 */
#include "host/png_image.h"

#include <zlib.h>

#include <string_view>
#include <vector>

namespace ovidra::coreovra {

namespace {

void append_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((value >> shift) & 0xff));
}

// The length counts the data alone but the CRC covers type and data, so both are joined in one
// body first. An empty chunk such as IEND still gets length 0 and a CRC.
void append_chunk(std::string& out, std::string_view type, std::string_view data) {
  append_u32(out, std::uint32_t(data.size()));
  std::string body(type);
  body.append(data);
  out.append(body);
  append_u32(out, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

}  // namespace

std::optional<std::string> encode_rgba_png(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height) {
  const std::size_t row = std::size_t(width) * 4;
  std::vector<Bytef> raw;
  raw.reserve((row + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    raw.insert(raw.end(), pixels + y * row, pixels + (y + 1) * row);
  }
  // This is the worst-case size; compress2 overwrites it with the bytes really written, and the
  // buffer is cut to that.
  uLongf packed_size = compressBound(uLong(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, raw.data(), uLong(raw.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    return std::nullopt;
  }
  packed.resize(packed_size);

  std::string header;
  append_u32(header, width);
  append_u32(header, height);
  // The explicit length is needed because the literal holds NUL bytes.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // depth 8, RGBA, deflate, filter 0, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  append_chunk(png, "IHDR", header);
  append_chunk(png, "IDAT", packed);
  append_chunk(png, "IEND", "");
  return png;
}

}  // namespace ovidra::coreovra
