// Picture memory for the stills' decoders: each plane in a mapping of its own, given back to the
// system as soon as the decoder and every frame let go of it.
//
// A still is decoded once, on whichever worker thread asked for it. From that thread's heap its
// pictures (about 27 MB for a 1080p H.264 file) would stay resident after the decoder closes: the
// heap keeps that much freed memory by design, and anything small the thread allocates later (a
// library's one-time set-up) pins the rest below it.
//
// OwnFrameBuffers::attach(decoder) before avcodec_open2; the object outlives the decoder (buffers
// still out when it goes are unmapped once their last frame is freed). drop_pictures() lets go of
// an open decoder's spare pictures (after a flush, all of them); the next frame maps new ones.
// Pictures are asked for on the decoding thread only (slice threading, never frame threading).
// Formats the decoder cannot draw into (hardware surfaces, decoders without direct rendering) keep
// libavcodec's own buffers. A failed mapping fails the frame like an exhausted heap.
#pragma once

#include <array>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace ovidra::stills {

class OwnFrameBuffers {
 public:
  OwnFrameBuffers() = default;
  ~OwnFrameBuffers();
  OwnFrameBuffers(const OwnFrameBuffers&) = delete;
  OwnFrameBuffers& operator=(const OwnFrameBuffers&) = delete;

  void attach(AVCodecContext* decoder);
  void drop_pictures();

 private:
  static int get_buffer(AVCodecContext* decoder, AVFrame* frame, int flags);
  bool prepare(AVCodecContext* decoder, const AVFrame& frame);

  AVPixelFormat format_ = AV_PIX_FMT_NONE;
  int width_ = 0;
  int height_ = 0;
  std::array<int, 4> linesizes_{};
  std::array<AVBufferPool*, 4> pools_{};
};

}  // namespace ovidra::stills
