// The objects a queued sample renderer consumes.
//
// MediaTime: a rational time (value / timescale) that may be invalid. FormatDescription: the
// picture's layout, size and colour extensions, taken from a pixel buffer. SampleBuffer: one ready
// picture with its format description and timing. All are immutable once made and refcounted
// (ref_counted.h), so any thread may hold and read them.
#pragma once

#include <cstdint>

#include "platform/video/pixel_buffer.h"
#include "platform/video/ref_counted.h"

namespace ovidra::video {

struct MediaTime {
  std::int64_t value = 0;
  std::int32_t timescale = 0;
  bool valid = false;

  // The nearest tick of `timescale`; invalid for a non-finite time or one beyond 64 bits.
  static MediaTime from_seconds(double seconds, std::int32_t timescale);
  static MediaTime invalid() { return {}; }
  // NaN when invalid.
  double seconds() const;
};

// Timescale of every time the native view hands to its renderer and timebase.
inline constexpr std::int32_t kVideoTimescale = 60000;

class FormatDescription final : public RefCounted {
 public:
  // Null for a null pixel buffer.
  static Ref<FormatDescription> from_pixel_buffer(const PixelBuffer* buffer);

  PixelLayout layout() const { return layout_; }
  int width() const { return width_; }
  int height() const { return height_; }
  const ColorAttachments& extensions() const { return extensions_; }

 private:
  FormatDescription(PixelLayout layout, int width, int height, ColorAttachments extensions)
      : layout_(layout), width_(width), height_(height), extensions_(extensions) {}
  PixelLayout layout_;
  int width_;
  int height_;
  ColorAttachments extensions_;
};

struct SampleTiming {
  MediaTime duration;
  MediaTime presentation;
  MediaTime decode;
};

class SampleBuffer final : public RefCounted {
 public:
  // A ready sample; null when the image or format description is missing or does not match it.
  static Ref<SampleBuffer> create_ready(Ref<PixelBuffer> image, Ref<FormatDescription> format, SampleTiming timing);

  const Ref<PixelBuffer>& image_buffer() const { return image_; }
  const Ref<FormatDescription>& format_description() const { return format_; }
  const SampleTiming& timing() const { return timing_; }

 private:
  SampleBuffer(Ref<PixelBuffer> image, Ref<FormatDescription> format, SampleTiming timing)
      : image_(std::move(image)), format_(std::move(format)), timing_(timing) {}
  Ref<PixelBuffer> image_;
  Ref<FormatDescription> format_;
  SampleTiming timing_;
};

}  // namespace ovidra::video
