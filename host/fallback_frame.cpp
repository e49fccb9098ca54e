/*
 * Turns a decoded picture into a small RGBA frame, or failing that into a raw copy of its planes,
 * and writes frames as JSON or as a binary record that can be read back. frame_to_rgba sends
 * hardware pictures to hardware_to_rgba; a software picture is converted if its layout is in the
 * table and its planes fit, and otherwise goes to raw_copy. Both conversion paths describe the
 * picture as a Source, take the output size from fallback_output_size and let convert pick one
 * source pixel for each output pixel. Frames made on these paths are numbered from the caller's
 * shared counter.
 */
#include "host/fallback_frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "platform/video/pixel_buffer.h"

namespace ovidra::coreovra {

namespace {

constexpr std::int64_t kMaxSide = 16384;
// The byte limits apply to one source plane, to the converted output and to all planes of a raw
// copy together. The side limit alone is not enough: a packed picture of 16384 by 16384 passes it
// but needs 1 GiB.
constexpr std::size_t kMaxPlaneBytes = 67108864;
constexpr std::size_t kMaxRgbaBytes = 16777216;
constexpr std::size_t kMaxRawBytes = 134217728;
constexpr std::size_t kBinaryHeaderBytes = 80;

// The two wide layouts differ in where the sample sits in its 16-bit word: kPlanar10 uses the low
// ten bits, kBiPlanar16 the high ones.
enum class Layout { kPlanar8, kBiPlanar8, kPacked, kPlanar10, kBiPlanar16 };
enum class Words { kNone, kLittle, kBig };

// One convertible code: how its planes are read, and the FFmpeg name the code must have.
struct LayoutSpec {
  std::int32_t code;
  const char* ffmpeg_name;
  Layout layout;
  Words words = Words::kNone;
  // Set for a format that is full range by definition, whatever the frame's color_range says.
  bool always_full_range = false;
  // The interleaved chroma pair holds Cr before Cb.
  bool v_first = false;
  std::array<int, 4> rgba_order{};  // source byte of R, G, B, A (packed layouts)
};

// Codes whose linked-FFmpeg name differs (70, 71, 158, 159, 167 .. 170 in FFmpeg 5.1) are absent
// from the table through conversion_layout's name check.
constexpr LayoutSpec kLayouts[] = {
    {0, "yuv420p", Layout::kPlanar8},
    {12, "yuvj420p", Layout::kPlanar8, Words::kNone, true},
    {23, "nv12", Layout::kBiPlanar8},
    {24, "nv21", Layout::kBiPlanar8, Words::kNone, false, true},
    {25, "argb", Layout::kPacked, Words::kNone, false, false, {1, 2, 3, 0}},
    {26, "rgba", Layout::kPacked, Words::kNone, false, false, {0, 1, 2, 3}},
    {27, "abgr", Layout::kPacked, Words::kNone, false, false, {3, 2, 1, 0}},
    {28, "bgra", Layout::kPacked, Words::kNone, false, false, {2, 1, 0, 3}},
    {61, "yuv420p10be", Layout::kPlanar10, Words::kBig},
    {62, "yuv420p10le", Layout::kPlanar10, Words::kLittle},
    {70, "yuv420p10be", Layout::kPlanar10, Words::kBig},
    {71, "yuv420p10le", Layout::kPlanar10, Words::kLittle},
    {158, "p010le", Layout::kBiPlanar16, Words::kLittle},
    {159, "p010be", Layout::kBiPlanar16, Words::kBig},
    {167, "p010le", Layout::kBiPlanar16, Words::kLittle},
    {168, "p010be", Layout::kBiPlanar16, Words::kBig},
    {169, "p016le", Layout::kBiPlanar16, Words::kLittle},
    {170, "p016be", Layout::kBiPlanar16, Words::kBig},
};

// The numbers of FFmpeg's pixel formats can shift between its builds, so a code counts only if the
// linked library gives it the name in the table. Codes 62 and 71, for instance, both expect
// yuv420p10le, and only the one that bears this name is accepted. Null sends the caller to a raw
// copy rather than to reading planes in the wrong layout.
const LayoutSpec* conversion_layout(std::int32_t code) {
  for (const LayoutSpec& spec : kLayouts) {
    if (spec.code != code) continue;
    const char* linked = av_get_pix_fmt_name(static_cast<AVPixelFormat>(code));
    return linked != nullptr && std::strcmp(linked, spec.ffmpeg_name) == 0 ? &spec : nullptr;
  }
  return nullptr;
}

// An odd last column or row still has a chroma sample of its own: 5 gives 3, 4 gives 2.
std::size_t half_up(std::size_t value) { return (value + 1) / 2; }

struct PlaneView {
  const std::uint8_t* base = nullptr;
  std::ptrdiff_t stride = 0;
  // The row number is made signed before the product, so that a negative stride steps back through
  // memory.
  const std::uint8_t* row(std::size_t y) const { return base + std::ptrdiff_t(y) * stride; }
};

// A plane the layout reads: pointer set, stride non-zero and wide enough, all rows within bounds.
bool plane_fits(const std::uint8_t* base, std::int32_t linesize, std::size_t row_bytes, std::size_t rows) {
  if (base == nullptr || linesize == 0) return false;
  // Widened to 64 bits first, because the magnitude of the smallest 32-bit value does not fit in
  // 32 signed bits.
  const std::size_t magnitude = std::size_t(std::abs(std::int64_t(linesize)));
  // The limit counts whole strides, padding included, not just the bytes that are read.
  return magnitude >= row_bytes && magnitude * rows <= kMaxPlaneBytes;
}

// Bytes of one row and rows of each plane a layout reads; 0 rows for a plane it does not read.
struct PlaneNeeds {
  std::array<std::size_t, 3> row_bytes{};
  std::array<std::size_t, 3> rows{};
};

// For a 5 by 3 picture in kBiPlanar16, luma needs 3 rows of 10 bytes and chroma 2 rows of 12,
// three pairs of 4 bytes each.
PlaneNeeds plane_needs(Layout layout, std::size_t width, std::size_t height) {
  const std::size_t chroma_width = half_up(width);
  const std::size_t chroma_rows = half_up(height);
  switch (layout) {
    case Layout::kPlanar8:
      return {{width, chroma_width, chroma_width}, {height, chroma_rows, chroma_rows}};
    case Layout::kBiPlanar8:
      // The interleaved plane holds a Cb Cr pair per two columns: exactly the width when even.
      return {{width, 2 * chroma_width, 0}, {height, chroma_rows, 0}};
    case Layout::kPacked:
      return {{4 * width, 0, 0}, {height, 0, 0}};
    case Layout::kPlanar10:
      return {{2 * width, 2 * chroma_width, 2 * chroma_width}, {height, chroma_rows, chroma_rows}};
    case Layout::kBiPlanar16:
      return {{2 * width, 4 * chroma_width, 0}, {height, chroma_rows, 0}};
  }
  return {};
}

// Rounds to the nearest value: 64 becomes 16, 512 becomes 128 and 1023 becomes 255, so neutral
// chroma stays neutral. The input must not exceed 1023, or the result no longer fits in a byte.
std::uint8_t to_8bit(std::uint32_t ten_bit) { return std::uint8_t((ten_bit * 255 + 511) / 1023); }

// Reads byte by byte, so the address needs no alignment and the host's byte order does not matter.
std::uint32_t word_at(const std::uint8_t* p, Words words) {
  return words == Words::kBig ? std::uint32_t(p[0]) << 8 | p[1] : std::uint32_t(p[1]) << 8 | p[0];
}

std::uint8_t clamp_round(double value) { return std::uint8_t(std::clamp<long>(std::lround(value), 0, 255)); }

// The shares of Cr in red, Cb in green, Cr in green and Cb in blue; the two for green are
// subtracted.
struct Coefficients {
  double rv, gu, gv, bu;
};
constexpr Coefficients kBt601{1.5960268, 0.3917623, 0.81296766, 2.0172322};
constexpr Coefficients kBt709{1.7927411, 0.21324861, 0.53290933, 2.1124017};

void store_yuv(std::uint8_t* out, std::uint8_t y, std::uint8_t u, std::uint8_t v, bool full_range,
               const Coefficients& k) {
  // Limited-range luma is stretched from 16..235 to 0..255: 235 gives 219 * 1.1643835, which
  // rounds to 255. Values outside that span leave the byte range and are clamped below.
  const double luma = full_range ? double(y) : (double(y) - 16.0) * 1.1643835;
  const double cb = double(u) - 128.0;
  const double cr = double(v) - 128.0;
  out[0] = clamp_round(luma + cr * k.rv);
  out[1] = clamp_round(luma - cb * k.gu - cr * k.gv);
  out[2] = clamp_round(luma + cb * k.bu);
  out[3] = 255;
}

// The pictures the converter reads: up to three planes of a source with its layout.
struct Source {
  // The views borrow the frame's memory, so a Source must not outlive the frame it was filled
  // from.
  std::array<PlaneView, 3> planes;
  std::size_t width = 0;
  std::size_t height = 0;
  Layout layout = Layout::kPlanar8;
  Words words = Words::kNone;
  bool full_range = false;
  bool v_first = false;
  std::array<int, 4> rgba_order{};
};

// The caller keeps sx and sy inside the source. The YUV layouts share one chroma sample among a
// block of two by two pixels, hence the halved coordinates.
void convert_pixel(const Source& s, std::size_t sx, std::size_t sy, std::uint8_t* out, const Coefficients& k) {
  const std::uint8_t* luma_row = s.planes[0].row(sy);
  switch (s.layout) {
    case Layout::kPacked: {
      const std::uint8_t* p = luma_row + 4 * sx;
      // For argb the order {1, 2, 3, 0} takes red from byte 1 and alpha from byte 0. Packed pixels
      // keep their own alpha, while the YUV layouts are stored opaque.
      for (int i = 0; i < 4; ++i) out[i] = p[s.rgba_order[std::size_t(i)]];
      return;
    }
    case Layout::kPlanar8:
      store_yuv(out, luma_row[sx], s.planes[1].row(sy / 2)[sx / 2], s.planes[2].row(sy / 2)[sx / 2], s.full_range, k);
      return;
    case Layout::kBiPlanar8: {
      // Clearing the lowest bit finds the start of the pair: columns 6 and 7 both read bytes 6 and
      // 7.
      const std::uint8_t* pair = s.planes[1].row(sy / 2) + (sx & ~std::size_t(1));
      const std::uint8_t u = s.v_first ? pair[1] : pair[0];
      const std::uint8_t v = s.v_first ? pair[0] : pair[1];
      store_yuv(out, luma_row[sx], u, v, s.full_range, k);
      return;
    }
    case Layout::kPlanar10: {
      // The mask drops stray bits above the tenth, which would break the input range of to_8bit.
      auto sample = [&](const std::uint8_t* p) { return to_8bit(word_at(p, s.words) & 0x3FF); };
      store_yuv(out, sample(luma_row + 2 * sx), sample(s.planes[1].row(sy / 2) + 2 * (sx / 2)),
                sample(s.planes[2].row(sy / 2) + 2 * (sx / 2)), s.full_range, k);
      return;
    }
    case Layout::kBiPlanar16: {
      // The shift brings the high ten bits down: 0x8000 becomes 512 and then 128. The low six bits
      // of a 16-bit sample are lost.
      auto sample = [&](const std::uint8_t* p) { return to_8bit(word_at(p, s.words) >> 6); };
      // A pair takes four bytes: column 5 starts at byte 8, with the second sample at byte 10.
      const std::uint8_t* pair = s.planes[1].row(sy / 2) + 2 * (sx & ~std::size_t(1));
      store_yuv(out, sample(luma_row + 2 * sx), sample(pair), sample(pair + 2), s.full_range, k);
      return;
    }
  }
}

std::optional<std::vector<std::uint8_t>> convert(const Source& source, OutputSize size) {
  const std::size_t bytes = std::size_t(size.width) * size.height * 4;
  if (bytes > kMaxRgbaBytes) return std::nullopt;
  std::vector<std::uint8_t> rgba(bytes, 0);
  // The source width decides, not the output's: a picture 1920 wide uses BT.709 even though it is
  // shrunk to 960.
  const Coefficients& k = source.width >= 1280 ? kBt709 : kBt601;
  for (std::size_t y = 0; y < size.height; ++y) {
    // Picks a row without blending: from 1080 rows to 540, output row 539 reads source row 1078.
    const std::size_t sy = std::min(y * source.height / size.height, source.height - 1);
    std::uint8_t* out = rgba.data() + y * size.width * 4;
    for (std::size_t x = 0; x < size.width; ++x, out += 4) {
      convert_pixel(source, std::min(x * source.width / size.width, source.width - 1), sy, out, k);
    }
  }
  return rgba;
}

// NaN, infinite and negative times become 0.
double frame_pts(double pts) { return std::isfinite(pts) && pts >= 0.0 ? pts : 0.0; }

std::uint64_t next_sequence(std::atomic<std::uint64_t>& sequence) {
  // fetch_add returns the value before the step, so a counter at 0 numbers its first frame 1. At
  // the largest value the frame keeps that value instead of a wrapped 0.
  const std::uint64_t before = sequence.fetch_add(1);
  return before == std::numeric_limits<std::uint64_t>::max() ? before : before + 1;
}

PlaybackCoreVideoFrame converted_frame(std::vector<std::uint8_t> rgba, OutputSize size, double pts,
                                       std::atomic<std::uint64_t>& sequence) {
  PlaybackCoreVideoFrame frame;
  // Converted rows lie back to back without padding, and only plane 0 is filled.
  frame.linesize = {std::int32_t(4 * size.width), 0, 0, 0};
  frame.planes[0] = std::move(rgba);
  frame.sequence = next_sequence(sequence);
  frame.pts = frame_pts(pts);
  frame.width = size.width;
  frame.height = size.height;
  frame.format = kRgbaFormat;
  return frame;
}

// Rows of plane `plane` in the linked FFmpeg's description of the code; 0 for a plane the format
// does not have; nothing for a code FFmpeg does not describe or a hardware one.
std::optional<std::size_t> described_rows(std::int32_t code, int plane, std::size_t height) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(code));
  if (d == nullptr || (d->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0) return std::nullopt;
  bool present = false;
  bool chroma = false;
  for (int c = 0; c < d->nb_components; ++c) {
    if (d->comp[c].plane != plane) continue;
    present = true;
    // Components 1 and 2 count as chroma only outside RGB and away from plane 0. A packed YUV
    // format keeps them in plane 0, which has the full height.
    chroma = chroma || ((d->flags & AV_PIX_FMT_FLAG_RGB) == 0 && (c == 1 || c == 2) && plane != 0);
  }
  if (!present) return 0;
  // The shift rounds up: 5 rows at half height give (5 + 1) >> 1 = 3.
  return chroma ? (height + (std::size_t(1) << d->log2_chroma_h) - 1) >> d->log2_chroma_h : height;
}

// Expects the sides already checked by frame_to_rgba. A number is drawn from the counter only once
// all planes are copied, so a refused picture uses none up.
std::optional<PlaybackCoreVideoFrame> raw_copy(const FfiVideoFrame& source, std::atomic<std::uint64_t>& sequence) {
  PlaybackCoreVideoFrame frame;
  std::size_t total = 0;
  for (int i = 0; i < 4; ++i) {
    const std::optional<std::size_t> rows = described_rows(source.pixel_format, i, std::size_t(source.height));
    if (!rows) return std::nullopt;
    const std::size_t row_bytes = std::size_t(std::abs(std::int64_t(source.linesizes[i])));
    const std::size_t size = row_bytes * *rows;
    // The running total is tested before this plane is allocated, so the limit holds for the four
    // planes together.
    if (size > kMaxRawBytes || total + size > kMaxRawBytes) return std::nullopt;
    total += size;
    // A plane without a pointer or with a zero stride stays empty and does not fail the copy.
    if (size == 0 || source.planes[i] == nullptr) continue;
    // Rows top first, each read at its signed stride: a bottom-up plane is read where it lies.
    std::vector<std::uint8_t>& copy = frame.planes[std::size_t(i)];
    copy.resize(size);
    const PlaneView view{source.planes[i], source.linesizes[i]};
    for (std::size_t y = 0; y < *rows; ++y) std::memcpy(copy.data() + y * row_bytes, view.row(y), row_bytes);
  }
  // The strides keep their sign, while the copied rows lie top first, one absolute stride apart.
  std::copy(std::begin(source.linesizes), std::end(source.linesizes), frame.linesize.begin());
  frame.sequence = next_sequence(sequence);
  frame.pts = frame_pts(source.pts);
  frame.width = std::uint32_t(source.width);
  frame.height = std::uint32_t(source.height);
  frame.format = source.pixel_format;
  return frame;
}

// Works from the picture buffer alone and gives nothing when it cannot convert; there is no raw
// copy on this path.
std::optional<PlaybackCoreVideoFrame> hardware_to_rgba(const FfiVideoFrame& frame,
                                                       std::atomic<std::uint64_t>& sequence) {
  const auto* buffer = static_cast<const video::PixelBuffer*>(frame.hardware_picture);
  if (buffer == nullptr) return std::nullopt;
  // The size comes from the buffer, not from the frame's own width and height.
  const auto width = std::size_t(buffer->width());
  const auto height = std::size_t(buffer->height());
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || buffer->plane_count() < 2) {
    return std::nullopt;
  }
  const video::PixelLayout layout = buffer->layout();
  // The planar layouts are refused because the Source below is set up with two planes, the second
  // holding interleaved chroma.
  if (layout == video::PixelLayout::kYuv420Planar8VideoRange || layout == video::PixelLayout::kYuv420Planar8FullRange) {
    return std::nullopt;
  }
  const bool ten_bit = video::is_ten_bit(layout);
  // A row must hold all the samples convert_pixel reads: at a width of 1920 in ten bits, 3840
  // bytes of luma and 960 pairs of 4 bytes.
  if (buffer->bytes_per_row(0) < width * (ten_bit ? 2 : 1) ||
      buffer->bytes_per_row(1) < half_up(width) * (ten_bit ? 4 : 2)) {
    return std::nullopt;
  }
  if (buffer->base_address(0) == nullptr || buffer->base_address(1) == nullptr) return std::nullopt;
  Source source;
  source.planes[0] = {buffer->base_address(0), std::ptrdiff_t(buffer->bytes_per_row(0))};
  source.planes[1] = {buffer->base_address(1), std::ptrdiff_t(buffer->bytes_per_row(1))};
  source.width = width;
  source.height = height;
  source.layout = ten_bit ? Layout::kBiPlanar16 : Layout::kBiPlanar8;
  source.words = ten_bit ? Words::kLittle : Words::kNone;
  source.full_range = video::is_full_range(layout);
  const OutputSize size = fallback_output_size(std::uint32_t(width), std::uint32_t(height));
  std::optional<std::vector<std::uint8_t>> rgba = convert(source, size);
  if (!rgba) return std::nullopt;
  return converted_frame(std::move(*rgba), size, frame.pts, sequence);
}

void put_u32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = std::uint8_t(value >> (8 * i));
}

void put_u64(std::uint8_t* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = std::uint8_t(value >> (8 * i));
}

std::uint32_t wire_size(std::size_t size) { return size >= (std::size_t(1) << 32) ? 0 : std::uint32_t(size); }

// The caller must make sure that `at + width` lies within `bytes`. The cast through an unsigned
// byte keeps a negative char from spreading its sign into the higher bits.
std::uint64_t get_le(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t(std::uint8_t(bytes[at + i])) << (8 * i);
  return value;
}

}  // namespace

OutputSize fallback_output_size(std::uint32_t width, std::uint32_t height) {
  // Fits the picture into 960 by 540 with its proportions kept, and never enlarges it: 1920 by
  // 1080 is halved, and 1000 by 3000 becomes 180 by 540. Both callers here refuse a zero side
  // beforehand, so the divisions are sound.
  const double scale = std::min({960.0 / width, 540.0 / height, 1.0});
  auto side = [scale](std::uint32_t source) {
    // A very flat picture keeps at least one row: 16384 by 2 scales to a height of about 0.12,
    // which would round to 0.
    return std::uint32_t(std::max(1.0, std::round(scale * double(source))));
  };
  return {side(width), side(height)};
}

std::optional<PlaybackCoreVideoFrame> frame_to_rgba(const FfiVideoFrame& frame, std::atomic<std::uint64_t>& sequence) {
  // Tested before the sizes, since a hardware picture is measured by its own buffer.
  if (frame.pixel_format == OVRA_PIX_FMT_VIDEOTOOLBOX) return hardware_to_rgba(frame, sequence);
  if (frame.width < 1 || frame.height < 1 || frame.width > kMaxSide || frame.height > kMaxSide) return std::nullopt;
  const LayoutSpec* spec = conversion_layout(frame.pixel_format);
  if (spec == nullptr) return raw_copy(frame, sequence);

  const auto width = std::size_t(frame.width);
  const auto height = std::size_t(frame.height);
  const PlaneNeeds needs = plane_needs(spec->layout, width, height);
  Source source;
  for (std::size_t i = 0; i < 3; ++i) {
    // A plane the layout does not use is not checked, so a null third plane does not stop an nv12
    // picture from being converted.
    if (needs.rows[i] == 0) continue;
    if (!plane_fits(frame.planes[i], frame.linesizes[i], needs.row_bytes[i], needs.rows[i])) {
      return raw_copy(frame, sequence);
    }
    source.planes[i] = {frame.planes[i], frame.linesizes[i]};
  }
  source.width = width;
  source.height = height;
  source.layout = spec->layout;
  source.words = spec->words;
  // For the 8-bit YUV layouts the table alone decides the range; the wider ones follow
  // color_range. Packed pixels are copied without looking at this flag.
  source.full_range = spec->always_full_range || (spec->layout != Layout::kPlanar8 &&
                                                  spec->layout != Layout::kBiPlanar8 && frame.color_range == 2);
  source.v_first = spec->v_first;
  source.rgba_order = spec->rgba_order;
  const OutputSize size = fallback_output_size(std::uint32_t(width), std::uint32_t(height));
  std::optional<std::vector<std::uint8_t>> rgba = convert(source, size);
  if (!rgba) return raw_copy(frame, sequence);
  return converted_frame(std::move(*rgba), size, frame.pts, sequence);
}

std::string to_json(const std::optional<PlaybackCoreVideoFrame>& frame) {
  if (!frame) return "null";
  std::string out;
  std::size_t bytes = 0;
  for (const auto& plane : frame->planes) bytes += plane.size();
  // A byte takes at most four characters, three digits and a comma, so the plane data fits without
  // growing the string again.
  out.reserve(160 + bytes * 4);
  char number[32];
  out += "{\"sequence\":" + std::to_string(frame->sequence);
  out += ",\"width\":" + std::to_string(frame->width);
  out += ",\"height\":" + std::to_string(frame->height);
  out += ",\"format\":" + std::to_string(frame->format);
  // Seventeen significant digits are enough to read the same double back.
  std::snprintf(number, sizeof number, "%.17g", frame->pts);
  out += ",\"pts\":";
  // JSON has no notation for infinity or NaN.
  out += std::isfinite(frame->pts) ? number : "null";
  out += ",\"linesize\":[";
  for (std::size_t i = 0; i < 4; ++i) out += (i ? "," : "") + std::to_string(frame->linesize[i]);
  out += "],\"planes\":[";
  for (std::size_t i = 0; i < 4; ++i) {
    out += i ? ",[" : "[";
    for (std::size_t b = 0; b < frame->planes[i].size(); ++b) {
      if (b) out += ',';
      out += std::to_string(frame->planes[i][b]);
    }
    out += ']';
  }
  out += "]}";
  return out;
}

// The header ends with four strides from byte 48 and four plane sizes from byte 64, which fills it
// to 80; the planes follow back to back. from_binary reads the same offsets, so the two must
// change together.
std::vector<std::uint8_t> to_binary(const PlaybackCoreVideoFrame& frame) {
  std::size_t total = kBinaryHeaderBytes;
  for (const auto& plane : frame.planes) total += plane.size();
  std::vector<std::uint8_t> out(total, 0);
  std::memcpy(out.data(), "OVRAVFR1", 8);
  put_u32(&out[8], 1);
  put_u32(&out[12], std::uint32_t(kBinaryHeaderBytes));
  put_u64(&out[16], frame.sequence);
  put_u32(&out[24], frame.width);
  put_u32(&out[28], frame.height);
  put_u32(&out[32], std::uint32_t(frame.format));
  std::uint64_t pts_bits = 0;
  std::memcpy(&pts_bits, &frame.pts, sizeof pts_bits);
  // The time travels as the bits of the double, so it comes back exactly. Bytes 36 to 39 before it
  // stay zero.
  put_u64(&out[40], pts_bits);
  std::size_t at = kBinaryHeaderBytes;
  for (std::size_t i = 0; i < 4; ++i) {
    put_u32(&out[48 + 4 * i], std::uint32_t(frame.linesize[i]));
    put_u32(&out[64 + 4 * i], wire_size(frame.planes[i].size()));
    // The test is needed because, with no data left to write, `at` can equal the size of the
    // buffer, and out[at] would lie past its end.
    if (!frame.planes[i].empty()) std::memcpy(&out[at], frame.planes[i].data(), frame.planes[i].size());
    at += frame.planes[i].size();
  }
  return out;
}

std::optional<PlaybackCoreVideoFrame> from_binary(std::string_view bytes) {
  // The length is tested first, because the header reads after it do not check bounds themselves.
  if (bytes.size() < kBinaryHeaderBytes || bytes.substr(0, 8) != "OVRAVFR1" || get_le(bytes, 8, 4) != 1 ||
      get_le(bytes, 12, 4) != kBinaryHeaderBytes)
    return std::nullopt;
  PlaybackCoreVideoFrame frame;
  frame.sequence = get_le(bytes, 16, 8);
  frame.width = std::uint32_t(get_le(bytes, 24, 4));
  frame.height = std::uint32_t(get_le(bytes, 28, 4));
  frame.format = std::int32_t(std::uint32_t(get_le(bytes, 32, 4)));
  const std::uint64_t pts_bits = get_le(bytes, 40, 8);
  std::memcpy(&frame.pts, &pts_bits, sizeof frame.pts);
  std::size_t at = kBinaryHeaderBytes;
  for (std::size_t i = 0; i < 4; ++i) {
    frame.linesize[i] = std::int32_t(std::uint32_t(get_le(bytes, 48 + 4 * i, 4)));
    const std::size_t size = get_le(bytes, 64 + 4 * i, 4);
    // `at` never passes the end, so the subtraction cannot wrap; comparing with what remains also
    // avoids an overflow in `at + size`.
    if (size > bytes.size() - at) return std::nullopt;
    frame.planes[i].assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + size));
    at += size;
  }
  // Bytes left over after the last plane refuse the record: with 4 bytes of plane data it must be
  // exactly 84 long.
  if (at != bytes.size()) return std::nullopt;
  return frame;
}

}  // namespace ovidra::coreovra
