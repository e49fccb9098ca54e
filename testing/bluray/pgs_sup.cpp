/*
 * Builds a subtitle stream in memory, with two groups of segments per cue: one paints a rectangle
 * at the start time, the other clears it at the end time. The small builders return segment
 * bodies, and the framing step adds the header once the body's size is known. Window, object and
 * composition take the same rectangle, so their position and size agree.
 */
#include "testing/bluray/pgs_sup.h"

namespace ovidra::testing::bluray {

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low `bytes` bytes of v, most significant first: be(out, 0x1234, 2) adds 0x12, 0x34.
// Higher bits are dropped.
void be(Bytes& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void segment(Bytes& out, uint32_t pts, uint8_t type, const Bytes& body) {
  out.push_back('P');
  out.push_back('G');
  be(out, pts, 4);
  be(out, 0, 4);
  out.push_back(type);
  // The length field holds 16 bits, so a body has to stay under 65,536 bytes.
  be(out, body.size(), 2);
  out.insert(out.end(), body.begin(), body.end());
}

struct Box {
  int x, y, w, h;
};

Bytes composition(int width, int height, uint16_t number, bool show, const Box& box) {
  Bytes b;
  be(b, static_cast<uint64_t>(width), 2);
  be(b, static_cast<uint64_t>(height), 2);
  b.push_back(0x10);  // frame rate code
  be(b, number, 2);
  b.push_back(show ? 0x80 : 0x00);  // epoch start, or a normal update that clears
  b.push_back(0);                   // no palette-only update
  b.push_back(0);                   // palette 0
  b.push_back(show ? 1 : 0);
  if (show) {
    be(b, 0, 2);  // object 0 in window 0, not cropped
    b.push_back(0);
    b.push_back(0);
    be(b, static_cast<uint64_t>(box.x), 2);
    be(b, static_cast<uint64_t>(box.y), 2);
  }
  return b;
}

Bytes window(const Box& box) {
  Bytes b{1, 0};
  be(b, static_cast<uint64_t>(box.x), 2);
  be(b, static_cast<uint64_t>(box.y), 2);
  be(b, static_cast<uint64_t>(box.w), 2);
  be(b, static_cast<uint64_t>(box.h), 2);
  return b;
}

Bytes object(const Box& box) {
  Bytes rle;
  for (int line = 0; line < box.h; ++line) {
    rle.push_back(0);
    if (box.w < 64) {
      rle.push_back(static_cast<uint8_t>(0x80 | box.w));
    } else {
      // A run of 64 or more spreads its length over 14 bits: 960 is 0x3c0, giving 0xc3, 0xc0.
      rle.push_back(static_cast<uint8_t>(0xc0 | box.w >> 8));
      rle.push_back(static_cast<uint8_t>(box.w & 0xff));
    }
    rle.push_back(1);
    rle.push_back(0);  // end of line
    rle.push_back(0);
  }
  Bytes b;
  be(b, 0, 2);
  b.push_back(0);
  b.push_back(0xc0);  // first and last fragment
  // The length also counts the four bytes of width and height that follow it.
  be(b, rle.size() + 4, 3);
  be(b, static_cast<uint64_t>(box.w), 2);
  be(b, static_cast<uint64_t>(box.h), 2);
  b.insert(b.end(), rle.begin(), rle.end());
  return b;
}

}  // namespace

std::vector<uint8_t> pgs_sup(const std::vector<PgsCue>& cues, int width, int height) {
  // 1920x1080 gives a 960x135 box at (480, 810).
  const Box box{width / 4, height * 3 / 4, width / 2, height / 8};
  const Bytes palette{0, 0, 1, 235, 128, 128, 255};  // palette 0 version 0, entry 1 opaque white
  Bytes out;
  uint16_t number = 0;
  for (const PgsCue& cue : cues) {
    const auto start = static_cast<uint32_t>(cue.start * 90000.0);
    const auto end = static_cast<uint32_t>(cue.end * 90000.0);
    segment(out, start, 0x16, composition(width, height, number++, true, box));
    segment(out, start, 0x17, window(box));
    segment(out, start, 0x14, palette);
    segment(out, start, 0x15, object(box));
    segment(out, start, 0x80, {});
    // Listing no objects is what clears the screen, so this group carries no palette or bitmap.
    segment(out, end, 0x16, composition(width, height, number++, false, box));
    segment(out, end, 0x17, window(box));
    segment(out, end, 0x80, {});
  }
  return out;
}

}  // namespace ovidra::testing::bluray
