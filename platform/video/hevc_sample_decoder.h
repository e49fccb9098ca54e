// HevcSampleDecoder: turns the compressed HEVC samples of the native view (the Dolby Vision
// profile 5 lane's 'dvh1' samples) into picture samples with libavcodec's software decoder. The
// base layer is decoded and its RPU parsed; each picture carries the colour block the core's own
// function makes of the frame (set_color_block_filler), from which the presenter rebuilds it.
//
// Samples go in in decode order; pictures come out in presentation order, each timed by its
// sample's presentation time, possibly a few samples later (reordering). The decoder is opened
// from the description's "hvcC" atom and opened again when that record changes. After a flush, a
// drain or a new record, samples are skipped quietly until a keyframe. A sample that cannot be
// decoded ends the call with a failure text; the owner decides what a failure means.
//
// Threads: one thread at a time (the renderer's decode queue); the decoder itself runs on it alone.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/include/ovidra_core_media.h"
#include "platform/video/sample_buffer.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace ovidra::video {

// The core's colour-block function (ovra_fill_video_color_metadata), handed over by the host once
// it has bound the core; any thread. Until then the pictures carry no block, and a Dolby Vision
// picture is shown as the HDR10 picture its base layer signals.
using ColorBlockFiller = void (*)(const AVFrame* frame, FfiVideoColorMetadata* out);
void set_color_block_filler(ColorBlockFiller filler);
// The filler handed over, or null before the host bound the core.
ColorBlockFiller current_color_block_filler();

class HevcSampleDecoder {
 public:
  struct Output {
    std::vector<Ref<SampleBuffer>> pictures;
    std::string failure;  // empty unless the decode failed
  };

  HevcSampleDecoder();
  ~HevcSampleDecoder();
  HevcSampleDecoder(const HevcSampleDecoder&) = delete;
  HevcSampleDecoder& operator=(const HevcSampleDecoder&) = delete;

  Output decode(const SampleBuffer& sample);
  // The pictures still held for reordering (no more samples are coming for now).
  Output drain();
  // Drops every held picture.
  void flush();
  // The earliest presentation time of the samples whose pictures have not come out yet, seconds.
  std::optional<double> earliest_held() const;

 private:
  bool open(const FormatDescription& format, std::string& failure);
  void close();
  // Takes every picture the decoder has ready; false with `failure` set on a decode error.
  bool receive(Output& out);

  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  std::vector<std::uint8_t> hvcc_;  // the record the open decoder was made from
  bool awaiting_keyframe_ = true;
  std::multiset<std::int64_t> held_;  // presentation times of samples in the decoder, in ticks
};

}  // namespace ovidra::video
