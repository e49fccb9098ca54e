/*
 * Synthesises SACD images in memory and looks up files in ISO 9660 images. The DSD bytes from
 * dsd_from_sines either go straight into plain_sectors or are cut into frames, coded by
 * dst_encode_frame and packed by dst_sectors. bare_image then places the sectors and both TOCs
 * through put_sector, while concat joins sectors into one block for use as a file's content. The
 * functions share no state, so a caller that fills in TOC spans itself must keep them in line with
 * the sectors.
 */
#include "testing/sacd/sacd_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include <strings.h>

namespace ovidra::testing::sacd {
namespace {

constexpr double kDsdRate = 2822400.0;

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The cast on the top byte keeps the shift out of the sign bit of int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Bits written MSB first.
class BitWriter {
 public:
  void put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits_.push_back(static_cast<uint8_t>((value >> i) & 1));
  }
  // Adds one at the last written bit, carrying towards the front.
  void carry() {
    // Trailing bits 0 1 1 become 1 0 0. The code value stays inside the coder's starting interval,
    // so a carry stops within the arithmetic-coded bits and does not reach the header written
    // before them.
    for (auto it = bits_.rbegin(); it != bits_.rend(); ++it) {
      if (*it == 0) {
        *it = 1;
        return;
      }
      *it = 0;
    }
  }
  Bytes bytes() const {
    Bytes out((bits_.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits_.size(); ++i) out[i / 8] |= static_cast<uint8_t>(bits_[i] << (7 - i % 8));
    return out;
  }

 private:
  std::vector<uint8_t> bits_;
};

// The encoder twin of the decoder's binary arithmetic coder: a 12-bit interval `a`, the low end
// `low` of the code window; symbol 1 takes [0, a - q), symbol 0 [a - q, a) with q = k * p.
class ArithEncoder {
 public:
  explicit ArithEncoder(BitWriter& out) : out_(out) {}
  void put(int bit, unsigned p) {
    // k is the top four bits of a_ with bit 7 ORed into the lowest. At the start a_ = 4095 gives k
    // = 15; with p = 128, q is 1920 and symbol 1 keeps 2175.
    const unsigned k = (a_ >> 8) | ((a_ >> 7) & 1);
    const unsigned q = k * p;
    if (bit) {
      a_ -= q;
    } else {
      low_ += a_ - q;
      a_ = q;
      // The overflow belongs to bits already sent, so it is added there and low_ returns to 12
      // bits.
      if (low_ >= 4096) {
        out_.carry();
        low_ -= 4096;
      }
    }
    // Brings a_ back to 2048..4095 so that k is at least 8 for the next symbol. An interval of
    // 1920 doubles once to 3840 and sends one bit; 2175 sends none.
    while (a_ < 2048) {
      out_.put((low_ >> 11) & 1, 1);
      low_ = (low_ << 1) & 4095;
      a_ <<= 1;
    }
  }
  // Sends all 12 pending bits of low_. It must follow the last put, or the end of the code would
  // be missing.
  void finish() { out_.put(low_, 12); }

 private:
  BitWriter& out_;
  unsigned a_ = 4095;
  unsigned low_ = 0;
};

}  // namespace

// Each channel runs its own modulator: two integrators accumulate the error against the last
// output, and the sign of the second becomes the next bit. Right-channel sample 9 lands in byte 3
// under mask 0x40.
Bytes dsd_from_sines(double seconds, double left_hz, double right_hz, double amplitude) {
  const auto bytes_per_channel = static_cast<size_t>(std::llround(seconds * kDsdRate / 8.0));
  Bytes out(bytes_per_channel * 2, 0);
  const double hz[2] = {left_hz, right_hz};
  for (int ch = 0; ch < 2; ++ch) {
    double v1 = 0.0, v2 = 0.0, y = 0.0;
    const double step = 2.0 * M_PI * hz[ch] / kDsdRate;
    for (size_t n = 0; n < bytes_per_channel * 8; ++n) {
      const double x = amplitude * std::sin(step * static_cast<double>(n));
      v1 += x - y;
      v2 += v1 - y;
      y = v2 >= 0.0 ? 1.0 : -1.0;
      if (y > 0) out[(n / 8) * 2 + static_cast<size_t>(ch)] |= static_cast<uint8_t>(0x80 >> (n % 8));
    }
  }
  return out;
}

// Reads exactly 9,408 bytes from `dsd`. The header fields add up to 40 bits, so the arithmetic
// code starts at byte 5. With a zero coefficient the history does not affect the prediction, and
// the DSD bits are coded as they are.
Bytes dst_encode_frame(const uint8_t* dsd, bool even) {
  BitWriter w;
  w.put(1, 1);    // DST coded
  w.put(7, 3);    // same segmentation, for all channels, end of channel segmentation
  w.put(1, 1);    // same mapping
  w.put(1, 1);    // every channel uses filter set 0
  w.put(0, 2);    // no half probability
  w.put(0, 7);    // filter order 1
  w.put(0, 1);    // uncoded
  w.put(0, 9);    // coefficient 0
  w.put(0, 6);    // one probability entry
  w.put(0, 1);    // uncoded
  w.put(127, 7);  // 127 + 1 = 128
  w.put(0, 1);
  ArithEncoder ac(w);
  ac.put(1, 1);  // the stuffing bit, probability of coefficient 0
  constexpr int kSamples = kDstFrameDsdBytes / 2 * 8;
  // Samples form the outer loop and channels the inner one, so the 37,632 samples per channel are
  // coded alternately, left first.
  for (int i = 0; i < kSamples; ++i) {
    for (int ch = 0; ch < 2; ++ch) {
      const uint8_t byte = dsd[(i / 8) * 2 + ch];
      ac.put((byte >> (7 - i % 8)) & 1, 128);
    }
  }
  ac.finish();
  Bytes frame = w.bytes();
  if (even && (frame.size() & 1)) frame.push_back(0);
  return frame;
}

std::vector<Bytes> plain_sectors(const Bytes& dsd, uint8_t header_byte) {
  // The default 0x20 gives a 4-byte header and 2,044 payload bytes; 0x40 gives 7 and 2,041.
  const size_t header = 1 + 3 * static_cast<size_t>(header_byte >> 5);
  const size_t payload = kSector - header;
  std::vector<Bytes> sectors;
  for (size_t at = 0; at < dsd.size(); at += payload) {
    // Starting from silence pads a short last sector without a separate step; the header is then
    // cleared and the payload copied over the rest.
    Bytes s(kSector, kDsdSilence);
    std::fill(s.begin(), s.begin() + static_cast<long>(header), 0);
    s[0] = header_byte;
    const size_t n = std::min(payload, dsd.size() - at);
    std::memcpy(s.data() + header, dsd.data() + at, n);
    sectors.push_back(std::move(s));
  }
  return sectors;
}

std::vector<Bytes> dst_sectors(const std::vector<Bytes>& frames) {
  struct Packet {
    size_t frame;
    size_t offset;
    size_t length;
  };
  // First the packets of each sector, then the frame-info counts from the sectors each frame
  // touches.
  std::vector<std::vector<Packet>> layout;
  size_t frame = 0, offset = 0;
  while (frame < frames.size()) {
    std::vector<Packet> packets;
    size_t used = 1, starts = 0;
    while (frame < frames.size() && packets.size() < 7) {
      const bool start = offset == 0;
      if (start && starts == 7) break;
      const size_t overhead = 2 + (start ? 4 : 0);
      // A packet is opened only if at least one payload byte fits behind its infos.
      if (used + overhead >= kSector) break;
      // A frame opening a sector gets 2048 - 1 - 6 = 2,041 bytes, and a continuation gets up to
      // 2,045. Both fit the 11-bit length.
      const size_t length = std::min({frames[frame].size() - offset, kSector - used - overhead, size_t{2047}});
      packets.push_back({frame, offset, length});
      used += overhead + length;
      starts += start;
      offset += length;
      if (offset == frames[frame].size()) {
        ++frame;
        offset = 0;
      }
    }
    layout.push_back(std::move(packets));
  }
  // Count per frame: the sectors it touches (one packet each), less the one where it starts
  // behind another frame's packet (the reader counts a sector once, for its first packet's frame).
  std::vector<int> counts(frames.size(), 0);
  // For two frames of 5,000 bytes, the first fills two sectors and ends in the third, so it counts
  // 3. The second starts behind it there and runs through the fifth, so it touches three sectors
  // but counts 2.
  for (const auto& packets : layout) {
    for (size_t i = 0; i < packets.size(); ++i) {
      ++counts[packets[i].frame];
      if (i != 0 && packets[i].offset == 0) --counts[packets[i].frame];
    }
  }
  std::vector<Bytes> sectors;
  for (const auto& packets : layout) {
    Bytes s(kSector, 0);
    size_t starts = 0;
    for (const Packet& p : packets) starts += p.offset == 0;
    // Both counts are at most 7 and so fit their three bits; two packets with one frame start give
    // 0x45.
    s[0] = static_cast<uint8_t>(1 | starts << 2 | packets.size() << 5);
    // Three cursors fill the sector in parallel: packet infos, then frame infos, then payloads.
    // With two packets and one start they begin at 1, 5 and 9.
    size_t at = 1, info = 1 + 2 * packets.size(), payload = info + 4 * starts;
    for (const Packet& p : packets) {
      s[at++] = static_cast<uint8_t>((p.offset == 0 ? 0x80 : 0) | 2 << 3 | (p.length >> 8));
      s[at++] = static_cast<uint8_t>(p.length);
      if (p.offset == 0) {
        // The count must not exceed 31 to stay within bits 2 to 6.
        s[info + 3] = static_cast<uint8_t>(counts[p.frame] << 2);
        info += 4;
      }
      std::memcpy(s.data() + payload, frames[p.frame].data() + p.offset, p.length);
      payload += p.length;
    }
    sectors.push_back(std::move(s));
  }
  return sectors;
}

Bytes master_toc_sector(const MasterToc& toc) {
  Bytes s(kSector, 0);
  // A signature shorter than 8 bytes leaves zeros behind it, and a longer one is cut.
  std::memcpy(s.data(), toc.signature.data(), std::min<size_t>(8, toc.signature.size()));
  s[8] = 1;
  s[9] = 20;
  put_be32(s.data() + 64, toc.area_toc_sector);
  return s;
}

Bytes area_toc_sector(const AreaToc& toc) {
  Bytes s(kSector, 0);
  std::memcpy(s.data(), toc.signature.data(), std::min<size_t>(8, toc.signature.size()));
  s[34] = toc.channels;
  s[69] = toc.tracks;
  put_be32(s.data() + 58, toc.fallback_start);
  put_be32(s.data() + 62, toc.fallback_end);
  put_be32(s.data() + 72, toc.start);
  put_be32(s.data() + 76, toc.end);
  return s;
}

// Existing bytes at the position are overwritten, so with overlapping blocks the last write wins.
void put_sector(Bytes& image, uint32_t sector, const Bytes& block) {
  const size_t at = static_cast<size_t>(sector) * kSector;
  if (image.size() < at + block.size()) image.resize(at + block.size(), 0);
  std::memcpy(image.data() + at, block.data(), block.size());
}

Bytes concat(const std::vector<Bytes>& sectors) {
  Bytes out;
  out.reserve(sectors.size() * kSector);
  for (const Bytes& s : sectors) out.insert(out.end(), s.begin(), s.end());
  return out;
}

Bytes bare_image(const std::vector<Bytes>& sectors, MasterToc master, AreaToc area, uint32_t area_start) {
  // Setting any one span field keeps the caller's values untouched, which allows deliberately odd
  // spans. The end is inclusive: 10 sectors from 600 give 600..609.
  if (area.start == 0 && area.end == 0 && area.fallback_start == 0 && area.fallback_end == 0) {
    area.start = area_start;
    area.end = area_start + static_cast<uint32_t>(sectors.size()) - 1;
  }
  Bytes image;
  put_sector(image, 510, master_toc_sector(master));
  // The Area TOC goes to sector 540 even when the master's pointer names another sector, so the
  // two can be made to disagree.
  put_sector(image, kAreaTocSector, area_toc_sector(area));
  for (size_t i = 0; i < sectors.size(); ++i) put_sector(image, area_start + static_cast<uint32_t>(i), sectors[i]);
  return image;
}

// Walks one directory per path component, starting from the root record in the volume descriptor
// at sector 16. The outputs are written only on success.
bool iso_find_file(const Bytes& image, const std::vector<std::string>& path, uint32_t* lba, uint32_t* size) {
  if (image.size() < 16 * kSector + 170) return false;
  const uint8_t* pvd = image.data() + 16 * kSector;
  uint32_t dir = le32(pvd + 158), length = le32(pvd + 166);
  for (size_t depth = 0; depth < path.size(); ++depth) {
    bool found = false;
    const size_t begin = static_cast<size_t>(dir) * kSector;
    if (begin + length > image.size()) return false;
    for (size_t at = begin; at < begin + length && !found;) {
      const uint8_t record = image[at];
      // Directory records do not cross sector borders; a zero length marks the unused tail, so the
      // scan moves on to the next sector.
      if (record == 0) {
        at = (at / kSector + 1) * kSector;
        continue;
      }
      std::string name(reinterpret_cast<const char*>(&image[at + 33]), image[at + 32]);
      // Drops the version suffix, so 2C_TAREA.2CH;1 matches 2C_TAREA.2CH.
      name = name.substr(0, name.find(';'));
      if (strcasecmp(name.c_str(), path[depth].c_str()) == 0) {
        dir = le32(&image[at + 2]);
        length = le32(&image[at + 10]);
        found = true;
      }
      at += record;
    }
    if (!found) return false;
  }
  *lba = dir;
  *size = length;
  return true;
}

// Replaces the contents of `out`, but leaves them alone when the file cannot be opened.
bool read_file(const std::string& path, Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace ovidra::testing::sacd
