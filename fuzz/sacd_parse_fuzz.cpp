// SACD image parsing: the input is an image's sectors from 510 on (zeros before it). The Master
// and Area TOC parsers and the 2C_AUDIO directory walk run over it; when the TOC names an area,
// the DST reader scans it (sector parser, frame rules), rebuilds the DSDIFF-DST stream from it and
// seeks in it, and the plain reader reads it. Nothing may read outside the buffers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "core/media/sacd/sacd_reader.h"
#include "core/media/sacd/sacd_toc.h"

namespace {

using namespace ovra::media::sacd;

constexpr int64_t kInputStart = kMasterTocOffset;
constexpr int kMaxOutput = 4 << 20;

struct Image {
  const uint8_t* data;
  int64_t size;  // of the input
  int64_t position = 0;
};

int read_image(Image& image, int64_t offset, uint8_t* out, int size) {
  const int64_t end = kInputStart + image.size;
  if (offset < 0 || offset >= end) return AVERROR_EOF;
  const int n = static_cast<int>(std::min<int64_t>(size, end - offset));
  for (int i = 0; i < n; ++i) {
    const int64_t at = offset + i - kInputStart;
    out[i] = at >= 0 ? image.data[at] : 0;
  }
  return n;
}

int avio_read_image(void* opaque, uint8_t* out, int size) {
  auto* image = static_cast<Image*>(opaque);
  const int n = read_image(*image, image->position, out, size);
  if (n > 0) image->position += n;
  return n;
}

int64_t avio_seek_image(void* opaque, int64_t offset, int whence) {
  auto* image = static_cast<Image*>(opaque);
  if (whence == AVSEEK_SIZE) return kInputStart + image->size;
  if ((whence & ~AVSEEK_FORCE) != SEEK_SET) return -22;
  image->position = offset;
  return offset;
}

void drain(SacdReader& r, int (*read)(void*, uint8_t*, int)) {
  uint8_t buffer[8192];
  for (int total = 0; total < kMaxOutput;) {
    const int n = read(&r, buffer, sizeof buffer);
    if (n <= 0) return;
    total += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  av_log_set_level(AV_LOG_QUIET);
  Image image{data, static_cast<int64_t>(size)};
  const ReadAt read = [&image](int64_t offset, uint8_t* out, int n) { return read_image(image, offset, out, n); };
  uint32_t start = 0, dir_start = 0, dir_bytes = 0;
  uint64_t bytes = 0;
  find_largest_2ch(read, 510, static_cast<uint32_t>(std::min<size_t>(size, 1u << 22)), &dir_start, &dir_bytes);
  if (parse_master_toc(read, kInputStart + image.size, &start, &bytes) != 0) return 0;
  bytes = std::min<uint64_t>(bytes, 64u << 20);

  auto* buffer = static_cast<uint8_t*>(av_malloc(4096));
  AVIOContext* io = avio_alloc_context(buffer, 4096, 0, &image, avio_read_image, nullptr, avio_seek_image);
  SacdReader r;
  r.io = io;
  r.track_start = static_cast<int64_t>(start) * kSectorBytes;
  r.track_bytes = static_cast<int64_t>(bytes);
  r.sectors = r.track_bytes / kSectorBytes;
  if (sacd_dst_full_prescan(&r) == 0) {
    r.dst = true;
    r.duration = r.frames / kDstFramesPerSecond;
    r.dstf_bytes = r.audio_bytes + 12LL * r.frames + r.odd_pads;
    sacd_write_dst_header(&r);
    r.total = r.dstf_bytes + kDstHeaderBytes;
    sacd_dst_reset_stream(&r);
    drain(r, sacd_dst_io_read);
    for (const double t : {0.0, r.duration / 2, r.duration + 1.0}) {
      if (sacd_seek_dst_audio(&r, t) >= 0) drain(r, sacd_dst_io_read);
    }
  }
  r.io = nullptr;
  av_freep(&io->buffer);
  avio_context_free(&io);
  return 0;
}
