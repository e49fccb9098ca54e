/*
 * Drives sample_from_frame with hand-built core frames and checks the pixel bytes, layout, colour
 * attachments, timing and buffer ownership that come out. Software frames are copied into a
 * PixelBuffer, so the tests read rows back through that buffer's own stride, while a hardware
 * frame hands over a buffer that already exists. Refused frames give an empty sample, and those
 * with short lines also log one exact line to stderr. Frames hold raw plane pointers, so the
 * memory behind them has to outlive the call.
 */
#include "platform/video/sample_from_frame.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <array>
#include <string>
#include <vector>

#include "platform/video/frame_layouts.h"
#include "platform/video/tests/test_frames.h"

namespace ovidra::video {
namespace {

using testing::TestFrame;

// A bi-planar 8-bit frame: luma of `y`, chroma rows given byte by byte.
struct BiPlanar {
  // The vectors own the bytes and frame points into them, so a copied BiPlanar would still point
  // at the original's memory.
  std::vector<std::uint8_t> luma;
  std::vector<std::uint8_t> chroma;
  FfiVideoFrame frame{};

  // Luma gets stride times height bytes, but the chroma vector is taken as given and not checked
  // against chroma_stride, which lets a test pass a line that is too short.
  BiPlanar(int format, int width, int height, int luma_stride, int chroma_stride,
           std::vector<std::uint8_t> chroma_bytes)
      : luma(static_cast<std::size_t>(luma_stride * height), 0x40), chroma(std::move(chroma_bytes)) {
    frame.pixel_format = format;
    frame.width = width;
    frame.height = height;
    frame.linesizes[0] = luma_stride;
    frame.linesizes[1] = chroma_stride;
    frame.planes[0] = luma.data();
    frame.planes[1] = chroma.data();
  }
};

// Steps by the buffer's own bytes_per_row, which may exceed the picture's row; length is in bytes,
// two per CbCr pair.
std::vector<std::uint8_t> chroma_row(const PixelBuffer& buffer, std::size_t row, std::size_t length) {
  const std::uint8_t* p = buffer.base_address(1) + row * buffer.bytes_per_row(1);
  return {p, p + length};
}

// Half of one pixel rounds up: a 1x1 picture still has one chroma pair, 2 bytes, although its luma
// row is 1 byte.
TEST(SampleFromFrame, OneByOneNv12CopiesOneChromaRowOfTwoBytes) {
  BiPlanar f(OVRA_PIX_FMT_NV12, 1, 1, 1, 2, {0x11, 0x22});
  FrameSample built = sample_from_frame(f.frame);
  ASSERT_TRUE(built.sample);
  const PixelBuffer& buffer = *built.sample->image_buffer();
  EXPECT_EQ(buffer.layout(), PixelLayout::kYuv420BiPlanar8VideoRange);
  EXPECT_EQ(chroma_row(buffer, 0, 2), (std::vector<std::uint8_t>{0x11, 0x22}));
  EXPECT_EQ(buffer.base_address(0)[0], 0x40);
}

// NV21 stores Cr before Cb, so the bytes of each pair trade places.
TEST(SampleFromFrame, Nv21ChromaArrivesAsCbCr) {
  BiPlanar f(OVRA_PIX_FMT_NV21, 4, 2, 4, 4, {'V', 'U', 'v', 'u'});
  FrameSample built = sample_from_frame(f.frame);
  ASSERT_TRUE(built.sample);
  EXPECT_EQ(chroma_row(*built.sample->image_buffer(), 0, 4), (std::vector<std::uint8_t>{'U', 'V', 'u', 'v'}));
}

// Line size equal to the width: the rows are exactly as long as they must be.
TEST(SampleFromFrame, Nv12WithExactStrideConverts) {
  BiPlanar f(OVRA_PIX_FMT_NV12, 6, 2, 6, 6, {1, 2, 3, 4, 5, 6});
  FrameSample built = sample_from_frame(f.frame);
  ASSERT_TRUE(built.sample);
  EXPECT_EQ(chroma_row(*built.sample->image_buffer(), 0, 6), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(SampleFromFrame, ChromaLineShorterThanTheRowFailsWithTheNv12Line) {
  // Six pixels need three chroma pairs, 6 bytes, but the line and the whole vector are 4, so the
  // refusal has to come before the row is read.
  BiPlanar f(OVRA_PIX_FMT_NV12, 6, 2, 6, 4, {1, 2, 3, 4});
  ::testing::internal::CaptureStderr();
  FrameSample built = sample_from_frame(f.frame);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(built.sample);
  EXPECT_EQ(log, "[OVRANativeVideo] nv12 copy failed format=23 size=6x2 stride=6/4 planes=2 lock=0\n");
}

// Bottom-up planes: the pointer names the top row at the end of the memory and rows step back.
TEST(SampleFromFrame, NegativeLineSizesWalkRowsUpwardWithinThePlane) {
  TestFrame t = TestFrame::yuv420p(4, 4, 0, 128, 128);
  for (int row = 0; row < 4; ++row) std::fill_n(t.planes[0].begin() + row * 4, 4, static_cast<std::uint8_t>(row));
  // Byte 12 is where row 3 of the 4-byte rows starts; stepping by -4 reads rows 3, 2, 1, 0, so
  // output row 0 holds 3. The 2x2 chroma planes start at byte 2, their row 1.
  t.frame.planes[0] = t.planes[0].data() + 12;
  t.frame.linesizes[0] = -4;
  t.frame.planes[1] = t.planes[1].data() + 2;
  t.frame.linesizes[1] = -2;
  t.frame.planes[2] = t.planes[2].data() + 2;
  t.frame.linesizes[2] = -2;
  FrameSample built = sample_from_frame(t.frame);
  ASSERT_TRUE(built.sample);
  const PixelBuffer& buffer = *built.sample->image_buffer();
  for (std::size_t row = 0; row < 4; ++row) EXPECT_EQ(buffer.base_address(0)[row * buffer.bytes_per_row(0)], 3 - row);
}

TEST(SampleFromFrame, PlanarLineSizesShorterThanTheirRowsAreRefused) {
  struct Case {
    int format;
    int plane;
    int line_size;
    const char* log;
  };
  // Each line size is one byte under its minimum: 4 for luma and 2 for chroma at 8 bits, 8 and 4
  // at 10 bits. The 10-bit log prints three source strides but two planes, as the result
  // interleaves Cb and Cr.
  const Case cases[] = {
      {OVRA_PIX_FMT_YUV420P, 0, 3,
       "[OVRANativeVideo] yuv420p copy failed format=0 size=4x4 stride=3/2/2 planes=3 lock=0\n"},
      {OVRA_PIX_FMT_YUV420P, 2, 1,
       "[OVRANativeVideo] yuv420p copy failed format=0 size=4x4 stride=4/2/1 planes=3 lock=0\n"},
      {OVRA_PIX_FMT_YUV420P10LE, 0, 7,
       "[OVRANativeVideo] p010 copy failed format=62 size=4x4 stride=7/4/4 planes=2 lock=0\n"},
      {OVRA_PIX_FMT_YUV420P10LE, 2, 3,
       "[OVRANativeVideo] p010 copy failed format=62 size=4x4 stride=8/4/3 planes=2 lock=0\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> planes[3] = {std::vector<std::uint8_t>(64), std::vector<std::uint8_t>(16),
                                           std::vector<std::uint8_t>(16)};
    FfiVideoFrame f{};
    f.pixel_format = c.format;
    f.width = 4;
    f.height = 4;
    const int sample = c.format == OVRA_PIX_FMT_YUV420P10LE ? 2 : 1;
    for (int p = 0; p < 3; ++p) {
      f.planes[p] = planes[p].data();
      f.linesizes[p] = (p == 0 ? 4 : 2) * sample;
    }
    // Set last, so the other two planes keep valid line sizes and the failure belongs to this
    // plane alone.
    f.linesizes[c.plane] = c.line_size;
    ::testing::internal::CaptureStderr();
    FrameSample built = sample_from_frame(f);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log);
    EXPECT_FALSE(built.sample) << c.log;
  }
}

// Ten-bit values shift left by 6 and stay little-endian: 0x03FF becomes 0xFFC0, stored C0 FF, and
// 0x0001 becomes 0x0040. The separate Cb 0x0200 and Cr 0x0010 end up side by side as 0x8000 and
// 0x0400.
TEST(SampleFromFrame, TenBitSamplesMoveToTheHighBits) {
  std::vector<std::uint8_t> luma = {0xFF, 0x03, 0x01, 0x00};  // 0x03FF, 0x0001
  std::vector<std::uint8_t> cb = {0x00, 0x02};                // 0x0200
  std::vector<std::uint8_t> cr = {0x10, 0x00};                // 0x0010
  FfiVideoFrame f{};
  f.pixel_format = OVRA_PIX_FMT_YUV420P10LE;
  f.width = 2;
  f.height = 1;
  f.planes[0] = luma.data();
  f.planes[1] = cb.data();
  f.planes[2] = cr.data();
  f.linesizes[0] = 4;
  f.linesizes[1] = 2;
  f.linesizes[2] = 2;
  f.color_range = 2;
  FrameSample built = sample_from_frame(f);
  ASSERT_TRUE(built.sample);
  const PixelBuffer& buffer = *built.sample->image_buffer();
  EXPECT_EQ(buffer.layout(), PixelLayout::kYuv420BiPlanar10FullRange);
  const std::uint8_t* y = buffer.base_address(0);
  EXPECT_EQ(std::vector<std::uint8_t>(y, y + 4), (std::vector<std::uint8_t>{0xC0, 0xFF, 0x40, 0x00}));
  EXPECT_EQ(chroma_row(buffer, 0, 4), (std::vector<std::uint8_t>{0x00, 0x80, 0x00, 0x04}));
}

TEST(SampleFromFrame, ColourRangePicksTheFullOrVideoRangeLayout) {
  TestFrame t = TestFrame::yuv420p(2, 2, 16, 128, 128);
  t.frame.color_range = 2;
  EXPECT_EQ(sample_from_frame(t.frame).sample->image_buffer()->layout(), PixelLayout::kYuv420Planar8FullRange);
  t.frame.color_range = 1;
  EXPECT_EQ(sample_from_frame(t.frame).sample->image_buffer()->layout(), PixelLayout::kYuv420Planar8VideoRange);
}

TEST(SampleFromFrame, ColourSemanticsResolveOnlyForKnownHdrCodes) {
  struct Case {
    std::uint32_t mode;
    int primaries, transfer, matrix;
    bool resolved;
    bool has_transfer;
  };
  // Resolution and the transfer attachment are separate results. Mode 0 resolves with no transfer,
  // 9/16/9 in mode 1 gives both, transfer 18 with matrix 4 is attached yet unresolved, and
  // transfer 14 gives neither. A sample is built in all five cases, so only color_resolved tells
  // them apart.
  const Case cases[] = {
      {0, 2, 2, 2, true, false},  {1, 9, 16, 9, true, true}, {1, 9, 14, 9, false, false},
      {1, 9, 18, 4, false, true}, {2, 1, 1, 1, false, true},
  };
  for (const Case& c : cases) {
    TestFrame t = TestFrame::yuv420p(2, 2, 16, 128, 128);
    t.frame.color.mode = c.mode;
    t.frame.color_primaries = c.primaries;
    t.frame.color_transfer = c.transfer;
    t.frame.color_matrix = c.matrix;
    FrameSample built = sample_from_frame(t.frame);
    ASSERT_TRUE(built.sample);
    EXPECT_EQ(built.color_resolved, c.resolved) << c.mode << "/" << c.transfer;
    EXPECT_EQ(built.sample->image_buffer()->attachments().transfer.has_value(), c.has_transfer);
  }
}

TEST(SampleFromFrame, AttachmentsCarryHdrBlocksAndFieldOrder) {
  TestFrame t = TestFrame::yuv420p(2, 2, 16, 128, 128);
  t.frame.color_primaries = 9;
  t.frame.color_transfer = 16;
  t.frame.color_matrix = 5;
  t.frame.mastering_display_present = 1;
  t.frame.mastering_display[0] = 0xAB;
  t.frame.content_light_level_present = 1;
  t.frame.content_light_level[3] = 0x7F;
  t.frame.interlaced = 1;
  t.frame.top_field_first = 0;
  // Copied into a because the sample is a temporary that is gone after this statement. These come
  // from the format description, whereas the test above reads the image buffer's attachments.
  const ColorAttachments a = sample_from_frame(t.frame).sample->format_description()->extensions();
  EXPECT_EQ(a.primaries, ColorPrimaries::kItuR2020);
  EXPECT_EQ(a.transfer, TransferFunction::kSmpteSt2084Pq);
  EXPECT_EQ(a.matrix, YCbCrMatrix::kItuR601_4);
  EXPECT_EQ((*a.mastering_display)[0], 0xAB);
  EXPECT_EQ((*a.content_light_level)[3], 0x7F);
  EXPECT_EQ(a.field_detail, FieldDetail::kTemporalBottomFirst);
}

// At 60000 ticks a second, 1.5 s is 90000 and 0.04 s is 2400. A duration of 0 turns into an
// invalid time, not a valid zero.
TEST(SampleFromFrame, TimingUsesTheViewTimescaleAndDropsNonPositiveDurations) {
  TestFrame t = TestFrame::yuv420p(2, 2, 16, 128, 128);
  t.frame.pts = 1.5;
  t.frame.duration = 0;
  SampleTiming timing = sample_from_frame(t.frame).sample->timing();
  EXPECT_EQ(timing.presentation.value, 90000);
  EXPECT_EQ(timing.presentation.timescale, kVideoTimescale);
  EXPECT_FALSE(timing.duration.valid);
  EXPECT_FALSE(timing.decode.valid);
  t.frame.duration = 0.04;
  EXPECT_EQ(sample_from_frame(t.frame).sample->timing().duration.value, 2400);
}

// The codes are the core's own numbers. Those of software layouts mean the same layout in the
// FFmpeg we link; the hardware code names another layout there and is never read as pixels.
TEST(FrameLayouts, EveryAcceptedCodeNamesItsFfmpegLayout) {
  struct Case {
    int code;
    const char* name;
  };
  const Case software[] = {{0, "yuv420p"}, {23, "nv12"}, {24, "nv21"}, {62, "yuv420p10le"}};
  for (const Case& c : software) {
    std::optional<FrameLayout> layout = frame_layout(c.code);
    ASSERT_TRUE(layout) << c.code;
    EXPECT_STREQ(ffmpeg_layout_name(*layout), c.name);
    EXPECT_STREQ(av_get_pix_fmt_name(static_cast<AVPixelFormat>(c.code)), c.name);
  }
  EXPECT_EQ(frame_layout(OVRA_PIX_FMT_VIDEOTOOLBOX), FrameLayout::kHardware);
  EXPECT_STREQ(av_get_pix_fmt_name(static_cast<AVPixelFormat>(OVRA_PIX_FMT_VIDEOTOOLBOX)), "ayuv64be");
  // Starts at -1 to cover a negative code too. FFmpeg returns a null name for a code it does not
  // know, and streaming a null char pointer is undefined, hence the fallback below.
  for (int code = -1; code < AV_PIX_FMT_NB; ++code) {
    if (code == 0 || code == 23 || code == 24 || code == 62 || code == OVRA_PIX_FMT_VIDEOTOOLBOX) continue;
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(code));
    EXPECT_FALSE(frame_layout(code)) << code << " " << (name ? name : "");
  }
}

TEST(SampleFromFrame, HardwareFrameWrapsItsPixelBufferWithoutCopying) {
  Ref<PixelBuffer> picture = PixelBuffer::create(2, 2, PixelLayout::kYuv420BiPlanar8VideoRange);
  // Raises the count from 1 to 2. The sample takes over this second reference instead of adding
  // its own, so the count is 2 while built lives and 1 once its scope ends; an extra retain would
  // show 3.
  picture->retain();  // the core's reference for the receiver
  FfiVideoFrame f{};
  f.pixel_format = OVRA_PIX_FMT_VIDEOTOOLBOX;
  f.width = 2;
  f.height = 2;
  f.hardware_picture = picture.get();
  {
    FrameSample built = sample_from_frame(f);
    ASSERT_TRUE(built.sample);
    EXPECT_EQ(built.sample->image_buffer().get(), picture.get());
    EXPECT_EQ(picture->reference_count_for_testing(), 2u);
  }
  EXPECT_EQ(picture->reference_count_for_testing(), 1u);
}

TEST(SampleFromFrame, MissingPlanesAndSizesGiveNothing) {
  TestFrame t = TestFrame::yuv420p(2, 2, 16, 128, 128);
  t.frame.planes[2] = nullptr;
  EXPECT_FALSE(sample_from_frame(t.frame).sample);
  t.point();
  t.frame.width = 0;
  EXPECT_FALSE(sample_from_frame(t.frame).sample);
  // Width is put back first so that only the format can cause the refusal; code 1 is among those
  // frame_layout has to reject above.
  t.frame.width = 2;
  t.frame.pixel_format = 1;
  EXPECT_FALSE(sample_from_frame(t.frame).sample);
}

}  // namespace
}  // namespace ovidra::video
