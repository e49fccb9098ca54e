// The objects a queued sample renderer consumes.
//
// MediaTime: a rational time (value / timescale) that may be invalid. FormatDescription: the
// picture's layout, size and colour extensions, taken from a pixel buffer, or a compressed video
// description (codec type, coded size, sample-description extension atoms such as "hvcC").
// SampleBuffer: one ready picture, or one compressed access unit (a block of bytes), with its
// format description and timing. All are immutable once made and refcounted (ref_counted.h), so
// any thread may hold and read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

constexpr std::uint32_t four_char_code(const char (&code)[5]) {
  return std::uint32_t(std::uint8_t(code[0])) << 24 | std::uint32_t(std::uint8_t(code[1])) << 16 |
         std::uint32_t(std::uint8_t(code[2])) << 8 | std::uint32_t(std::uint8_t(code[3]));
}

struct ExtensionAtom {
  std::string key;  // four characters, e.g. "hvcC"
  std::vector<std::uint8_t> bytes;
};

class FormatDescription final : public RefCounted {
 public:
  // Null for a null pixel buffer.
  static Ref<FormatDescription> from_pixel_buffer(const PixelBuffer* buffer);
  // Null for a codec type of 0, a size below 1x1 or an atom with an empty key or no bytes.
  static Ref<FormatDescription> create_video(std::uint32_t codec_type, int width, int height,
                                             std::vector<ExtensionAtom> atoms);

  // 0 for the description of pictures.
  std::uint32_t codec_type() const { return codec_type_; }
  bool is_compressed() const { return codec_type_ != 0; }
  PixelLayout layout() const { return layout_; }
  int width() const { return width_; }
  int height() const { return height_; }
  const ColorAttachments& extensions() const { return extensions_; }
  // The bytes of the extension atom `key`, or null.
  const std::vector<std::uint8_t>* atom(const std::string& key) const;

 private:
  FormatDescription(PixelLayout layout, int width, int height, ColorAttachments extensions)
      : layout_(layout), width_(width), height_(height), extensions_(extensions) {}
  FormatDescription(std::uint32_t codec_type, int width, int height, std::vector<ExtensionAtom> atoms)
      : codec_type_(codec_type), width_(width), height_(height), atoms_(std::move(atoms)) {}
  std::uint32_t codec_type_ = 0;
  PixelLayout layout_ = PixelLayout::kYuv420BiPlanar8VideoRange;
  int width_;
  int height_;
  ColorAttachments extensions_;
  std::vector<ExtensionAtom> atoms_;
};

struct SampleTiming {
  MediaTime duration;
  MediaTime presentation;
  MediaTime decode;
};

// What a compressed sample says of itself beyond its bytes.
struct CompressedSampleAttachments {
  bool keyframe = false;
  std::uint64_t configuration_generation = 0;  // of the records its description was built from
};

class SampleBuffer final : public RefCounted {
 public:
  // A ready sample; null when the image or format description is missing or does not match it.
  static Ref<SampleBuffer> create_ready(Ref<PixelBuffer> image, Ref<FormatDescription> format, SampleTiming timing);
  // A ready sample of one access unit; null for an empty block or a description of pictures.
  static Ref<SampleBuffer> create_compressed_ready(std::vector<std::uint8_t> block, Ref<FormatDescription> format,
                                                   SampleTiming timing, CompressedSampleAttachments attachments);

  bool is_compressed() const { return format_->is_compressed(); }
  // Null for a compressed sample.
  const Ref<PixelBuffer>& image_buffer() const { return image_; }
  // Empty for a picture.
  const std::vector<std::uint8_t>& data_buffer() const { return block_; }
  const CompressedSampleAttachments& attachments() const { return attachments_; }
  const Ref<FormatDescription>& format_description() const { return format_; }
  const SampleTiming& timing() const { return timing_; }

 private:
  SampleBuffer(Ref<PixelBuffer> image, Ref<FormatDescription> format, SampleTiming timing)
      : image_(std::move(image)), format_(std::move(format)), timing_(timing) {}
  SampleBuffer(std::vector<std::uint8_t> block, Ref<FormatDescription> format, SampleTiming timing,
               CompressedSampleAttachments attachments)
      : format_(std::move(format)), timing_(timing), block_(std::move(block)), attachments_(attachments) {}
  Ref<PixelBuffer> image_;
  Ref<FormatDescription> format_;
  SampleTiming timing_;
  std::vector<std::uint8_t> block_;
  CompressedSampleAttachments attachments_;
};

}  // namespace ovidra::video
