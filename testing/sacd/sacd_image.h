// Builds SACD images for tests: DSD64 stereo from sines, plain-DSD and DST-coded audio sectors,
// the Master TOC and the Area TOC, and whole bare (Scarlet Book only) images. Pure functions over
// byte vectors; nothing here touches files except write_file.
//
// Formats as the player core reads them: sectors of 2,048 bytes; a plain sector opens with one
// header byte (packets << 5) and its packet infos; a DST sector with byte 0 = 1 | frame infos << 2
// | packets << 5, 2-byte packet infos (frame start, data type 2, 11-bit length) and 4-byte frame
// infos (sector count in bits 2-6 of the fourth byte), then the packet payloads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovidra::testing::sacd {

using Bytes = std::vector<uint8_t>;

inline constexpr int kSector = 2048;
inline constexpr int kDsdBytesPerSecond = 705600;  // stereo DSD64, byte-interleaved
inline constexpr int kDstFrameDsdBytes = 9408;     // 1/75 s of stereo DSD64
inline constexpr uint8_t kDsdSilence = 0x69;

// Byte-interleaved stereo DSD64 (MSB first) of `seconds` with a sine of left_hz on the left and
// right_hz on the right, both at `amplitude`, from a second-order sigma-delta modulator.
Bytes dsd_from_sines(double seconds, double left_hz, double right_hz, double amplitude);

// One DST frame coding 9,408 bytes of stereo DSD exactly (arithmetic-coded; prediction order 1
// with coefficient 0, one probability entry of 128). `even` appends a zero byte when the frame
// would otherwise have an odd length.
Bytes dst_encode_frame(const uint8_t* dsd, bool even = false);

// Audio sectors with byte 0 = header_byte; the payload (2,048 - 1 - 3 * (header_byte >> 5) bytes
// per sector) is the DSD, padded with silence in the last sector.
std::vector<Bytes> plain_sectors(const Bytes& dsd, uint8_t header_byte = 0x20);
// DST sectors carrying the frames in order, each sector at most 7 packets and 7 frame infos; the
// frame-info sector count is written the way the reader consumes it (once per sector, by the frame
// open at the sector's first packet).
std::vector<Bytes> dst_sectors(const std::vector<Bytes>& frames);

struct AreaToc {
  std::string signature = "TWOCHTOC";
  uint8_t channels = 2;
  uint8_t tracks = 1;
  uint32_t start = 0;  // written at 72 and 76
  uint32_t end = 0;
  uint32_t fallback_start = 0;  // written at 58 and 62
  uint32_t fallback_end = 0;
};
inline constexpr uint32_t kAreaTocSector = 540;  // where bare_image writes the Area TOC
struct MasterToc {
  std::string signature = "SACDMTOC";
  uint32_t area_toc_sector = kAreaTocSector;  // the pointer written at byte 64
};
Bytes master_toc_sector(const MasterToc& toc);
Bytes area_toc_sector(const AreaToc& toc);

// A bare image: zeros, the Master TOC at 510, the Area TOC at 540 and the area's
// sectors from area_start on. `area` gets start/end filled when all four span fields are 0.
Bytes bare_image(const std::vector<Bytes>& sectors, MasterToc master = {}, AreaToc area = {},
                 uint32_t area_start = 600);
// Writes sector-sized blocks into an image at `sector`, growing it as needed.
void put_sector(Bytes& image, uint32_t sector, const Bytes& block);
Bytes concat(const std::vector<Bytes>& sectors);

// Where a file of an ISO 9660 image lies: the path's components are matched without regard to
// case and without their ";1". false when not found.
bool iso_find_file(const Bytes& image, const std::vector<std::string>& path, uint32_t* lba, uint32_t* size);

bool read_file(const std::string& path, Bytes* out);
bool write_file(const std::string& path, const Bytes& bytes);

}  // namespace ovidra::testing::sacd
