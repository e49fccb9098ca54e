/*
 * Makes times, format descriptions and samples, and checks input at creation: a bad time comes
 * back invalid, a refused object as an empty Ref. The object constructors are private, so these
 * factories are the way to get one. A description is made first, then passed with its picture or
 * byte block to the matching sample factory.
 */
#include "platform/video/sample_buffer.h"

#include <cmath>
#include <limits>

namespace ovidra::video {

MediaTime MediaTime::from_seconds(double seconds, std::int32_t timescale) {
  if (!std::isfinite(seconds) || timescale <= 0) return invalid();
  // At a timescale of 60000, 0.0333333 s is 1999.998 ticks and becomes 2000.
  const double ticks = std::round(seconds * timescale);
  // Converting a double outside the 64-bit range is undefined, so the limit sits just below 2^63,
  // about 9.22e18. A product that overflowed to infinity fails the test too.
  constexpr double kLimit = 9.2e18;
  if (!(std::fabs(ticks) < kLimit)) return invalid();
  return {static_cast<std::int64_t>(ticks), timescale, true};
}

double MediaTime::seconds() const {
  if (!valid || timescale <= 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(value) / timescale;
}

Ref<FormatDescription> FormatDescription::from_pixel_buffer(const PixelBuffer* buffer) {
  if (!buffer) return {};
  // A new object already counts one reference; adopt() takes that one over, where retain() would
  // add a second that nobody gives up.
  return Ref<FormatDescription>::adopt(
      new FormatDescription(buffer->layout(), buffer->width(), buffer->height(), buffer->attachments()));
}

Ref<FormatDescription> FormatDescription::create_video(std::uint32_t codec_type, int width, int height,
                                                       std::vector<ExtensionAtom> atoms) {
  if (codec_type == 0 || width < 1 || height < 1) return {};
  for (const ExtensionAtom& a : atoms) {
    if (a.key.empty() || a.bytes.empty()) return {};
  }
  return Ref<FormatDescription>::adopt(new FormatDescription(codec_type, width, height, std::move(atoms)));
}

const std::vector<std::uint8_t>* FormatDescription::atom(const std::string& key) const {
  // The first match wins when keys repeat. The pointer returned is into this description, so the
  // caller must keep the description alive while using it.
  for (const ExtensionAtom& a : atoms_) {
    if (a.key == key) return &a.bytes;
  }
  return nullptr;
}

Ref<SampleBuffer> SampleBuffer::create_compressed_ready(std::vector<std::uint8_t> block, Ref<FormatDescription> format,
                                                        SampleTiming timing, CompressedSampleAttachments attachments) {
  if (block.empty() || !format || !format->is_compressed()) return {};
  return Ref<SampleBuffer>::adopt(new SampleBuffer(std::move(block), std::move(format), timing, attachments));
}

Ref<SampleBuffer> SampleBuffer::create_ready(Ref<PixelBuffer> image, Ref<FormatDescription> format,
                                             SampleTiming timing) {
  if (!image || !format || format->is_compressed()) return {};
  // Layout and size must agree; colour attachments are not compared.
  if (format->layout() != image->layout() || format->width() != image->width() || format->height() != image->height())
    return {};
  return Ref<SampleBuffer>::adopt(new SampleBuffer(std::move(image), std::move(format), timing));
}

}  // namespace ovidra::video
