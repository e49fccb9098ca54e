/*
 * Gives a libavcodec decoder picture memory from page mappings of its own instead of the default
 * allocator. attach installs get_buffer as the decoder's callback; get_buffer calls prepare when
 * the picture's format or size changes, then takes one pooled buffer per plane. The decoder keeps
 * a plain pointer to this object, so the object must outlive the decoder's use of it. Frames
 * already handed out hold their own references and stay valid after drop_pictures.
 */
#include "platform/stills/frame_buffers.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace ovidra::stills {
namespace {

// libavcodec reads up to 16 bytes past a plane and may move its start to the next 64 bytes.
constexpr std::size_t kPlaneSlack = 16 + 64 - 1;

// opaque is not a pointer here but the mapped length, stored as an integer.
void unmap(void* opaque, std::uint8_t* data) { munmap(data, reinterpret_cast<std::size_t>(opaque)); }

AVBufferRef* map_plane(void* /*opaque*/, std::size_t size) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 5000 gives 9095 / 4096 = 2 pages, or 8192
  // bytes.
  const std::size_t mapped = (size + page - 1) / page * page;
  void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  AVBufferRef* buffer =
      av_buffer_create(static_cast<std::uint8_t*>(memory), size, unmap, reinterpret_cast<void*>(mapped), 0);
  // A failed av_buffer_create takes no ownership, so the mapping has to be released here.
  if (buffer == nullptr) munmap(memory, mapped);
  return buffer;
}

}  // namespace

OwnFrameBuffers::~OwnFrameBuffers() { drop_pictures(); }

void OwnFrameBuffers::attach(AVCodecContext* decoder) {
  decoder->opaque = this;
  decoder->get_buffer2 = get_buffer;
}

void OwnFrameBuffers::drop_pictures() {
  // Uninit clears the pointer and accepts null. A pool with buffers still in use is freed when the
  // last of them comes back.
  for (AVBufferPool*& pool : pools_) av_buffer_pool_uninit(&pool);
  // No real picture has this format, so the next frame is bound to go through prepare.
  format_ = AV_PIX_FMT_NONE;
}

// The layout libavcodec's own buffers have: dimensions padded as the decoder needs, the width
// grown until every line size meets the decoder's alignment.
bool OwnFrameBuffers::prepare(AVCodecContext* decoder, const AVFrame& frame) {
  drop_pictures();
  const auto format = static_cast<AVPixelFormat>(frame.format);
  int width = frame.width;
  int height = frame.height;
  int alignment[AV_NUM_DATA_POINTERS] = {};
  avcodec_align_dimensions2(decoder, &width, &height, alignment);
  int linesizes[4] = {};
  while (true) {
    if (width <= 0 || av_image_fill_linesizes(linesizes, format, width) < 0) return false;
    bool aligned = true;
    for (int i = 0; i < 4; ++i) aligned = aligned && (alignment[i] <= 0 || linesizes[i] % alignment[i] == 0);
    if (aligned) break;
    // Adds the lowest set bit, which makes the width divisible by a higher power of two each
    // round. For one byte per pixel and an alignment of 64, 1928 grows to 1936, 1952 and then
    // 1984, which is 31 * 64.
    width += width & ~(width - 1);
  }
  const ptrdiff_t strides[4] = {linesizes[0], linesizes[1], linesizes[2], linesizes[3]};
  std::size_t sizes[4] = {};
  if (av_image_fill_plane_sizes(sizes, format, height, strides) < 0) return false;
  // Planes are filled from the front, so the first zero size ends them and the remaining pools
  // stay null.
  for (int i = 0; i < 4 && sizes[i] > 0; ++i) {
    pools_[static_cast<std::size_t>(i)] = av_buffer_pool_init2(sizes[i] + kPlaneSlack, nullptr, map_plane, nullptr);
    if (pools_[static_cast<std::size_t>(i)] == nullptr) {
      drop_pictures();
      return false;
    }
    linesizes_[static_cast<std::size_t>(i)] = linesizes[i];
  }
  // Recorded only once every pool exists, so a failed attempt is retried on the next frame. The
  // size kept is the frame's own and not the padded one, because get_buffer compares it with
  // incoming frames.
  format_ = format;
  width_ = frame.width;
  height_ = frame.height;
  return true;
}

int OwnFrameBuffers::get_buffer(AVCodecContext* decoder, AVFrame* frame, int flags) {
  auto* self = static_cast<OwnFrameBuffers*>(decoder->opaque);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  // The default allocator takes over when there is no owner, the format is unknown, the picture is
  // a hardware surface, or the codec does not declare support for caller-supplied buffers.
  if (self == nullptr || descriptor == nullptr || (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0 ||
      (decoder->codec->capabilities & AV_CODEC_CAP_DR1) == 0) {
    return avcodec_default_get_buffer2(decoder, frame, flags);
  }
  if (frame->format != self->format_ || frame->width != self->width_ || frame->height != self->height_) {
    if (!self->prepare(decoder, *frame)) return AVERROR(ENOMEM);
  }
  for (std::size_t i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    frame->data[i] = nullptr;
    frame->linesize[i] = 0;
  }
  for (std::size_t i = 0; i < self->pools_.size(); ++i) {
    if (self->pools_[i] == nullptr) continue;
    frame->buf[i] = av_buffer_pool_get(self->pools_[i]);
    if (frame->buf[i] == nullptr) {
      // Gives back the planes already taken, so a failed call leaves no references in the frame.
      for (AVBufferRef*& taken : frame->buf) av_buffer_unref(&taken);
      return AVERROR(ENOMEM);
    }
    frame->data[i] = frame->buf[i]->data;
    frame->linesize[i] = self->linesizes_[i];
  }
  // Video has no more planes than data can hold, so libavcodec expects both pointers to name the
  // same array.
  frame->extended_data = frame->data;
  return 0;
}

}  // namespace ovidra::stills
