/*
 * Checks how a video frame from the core becomes a fallback picture and when that happens.
 * frame_to_rgba yields packed RGBA for layouts it can read, a raw copy of the planes for other
 * known ones, and nothing where no planes can be described; to_binary and to_json then serialise
 * the result. The callback tests go through on_video_frame, which paces frames and fills a
 * one-frame slot in the context. Their manual clock moves only when told to, so exact intervals
 * can be tested. The closing fixture swaps that slot for a native view.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cstring>
#include <limits>

#include "host/core_callbacks.h"
#include "host/fallback_frame.h"
#include "platform/audio/virtual_device.h"
#include "platform/video/native_video_output.h"
#include "platform/video/pixel_buffer.h"
#include "platform/video/tests/view_fixture.h"

namespace ovidra::coreovra {
namespace {

using video::testing::TestFrame;

// A frame of `code` with three planes of `rows` x `stride` bytes each, all `value`.
struct PlanarFrame {
  // Owns the bytes that `frame.planes` points into, so the struct has to outlive each use of
  // `frame`. A copy of the struct would still point at the original's buffers.
  std::vector<std::vector<std::uint8_t>> planes;
  FfiVideoFrame frame{};
  PlanarFrame(std::int32_t code, int width, int height, int stride, std::uint8_t value = 0) {
    for (int i = 0; i < 3; ++i) planes.emplace_back(std::size_t(stride * height), value);
    frame.pixel_format = code;
    frame.width = width;
    frame.height = height;
    for (int i = 0; i < 3; ++i) {
      frame.planes[i] = planes[std::size_t(i)].data();
      frame.linesizes[i] = stride;
    }
  }
};

// Each call starts a new counter, so the sequence number says nothing here; tests about numbering
// call frame_to_rgba with a counter of their own.
std::optional<PlaybackCoreVideoFrame> convert(const FfiVideoFrame& frame) {
  std::atomic<std::uint64_t> sequence{0};
  return frame_to_rgba(frame, sequence);
}

std::array<std::uint8_t, 4> first_pixel(const PlaybackCoreVideoFrame& frame) {
  return {frame.planes[0][0], frame.planes[0][1], frame.planes[0][2], frame.planes[0][3]};
}

// The tighter side sets the scale: 1000x1000 is bound by its height and becomes 540x540. For
// 10000x1 the scale 0.096 would leave no row at all, so the height is held at 1.
TEST(FallbackFrame, OutputSizeFitsWithinNineSixtyByFiveFortyAndNeverEnlarges) {
  const struct {
    std::uint32_t width, height;
    OutputSize expected;
  } cases[] = {{1920, 1080, {960, 540}}, {1000, 1000, {540, 540}}, {640, 360, {640, 360}}, {10000, 1, {960, 1}}};
  for (const auto& c : cases) EXPECT_EQ(fallback_output_size(c.width, c.height), c.expected) << c.width;
}

// Limited-range luma 128 gives (128 - 16) * 255 / 219, about 130, which is the blue value since Cb
// is neutral. Cr 160 lies 32 above neutral and adds about 51 to red with BT.601 (181) but about 57
// with BT.709 (188). Widths 1279 and 1280 both exceed the 960 limit of the output, so the matrix
// has to follow the source width.
TEST(FallbackFrame, YuvPixelsConvertByRangeAndByTheWidthsColourMatrix) {
  const struct {
    std::int32_t code;
    int width;
    std::uint8_t y, u, v;
    std::array<std::uint8_t, 4> rgba;
  } cases[] = {
      {12, 64, 255, 128, 128, {255, 255, 255, 255}},   // yuvj420p: full range
      {0, 64, 235, 128, 128, {255, 255, 255, 255}},    // limited white
      {0, 64, 16, 128, 128, {0, 0, 0, 255}},           // limited black
      {0, 1279, 128, 128, 160, {181, 104, 130, 255}},  // BT.601 below 1280
      {0, 1280, 128, 128, 160, {188, 113, 130, 255}},  // BT.709 from 1280
  };
  for (const auto& c : cases) {
    TestFrame t = TestFrame::yuv420p(c.width, 2, c.y, c.u, c.v);
    // Both codes describe the same 4:2:0 planes, so only the code is swapped and the buffers stay
    // as built.
    t.frame.pixel_format = c.code;
    const std::optional<PlaybackCoreVideoFrame> out = convert(t.frame);
    ASSERT_TRUE(out) << c.width;
    EXPECT_EQ(out->format, kRgbaFormat);
    EXPECT_EQ(first_pixel(*out), c.rgba) << "code " << c.code << " width " << c.width;
  }
}

// The source bytes are in memory order, and the four distinct values expose any swapped channel:
// argb stores {4, 1, 2, 3}, alpha first, and has to come out as {1, 2, 3, 4}.
TEST(FallbackFrame, PackedRgbBytesAreReorderedWithTheirAlpha) {
  const struct {
    std::int32_t code;
    std::array<std::uint8_t, 4> source;
    std::array<std::uint8_t, 4> rgba;
  } cases[] = {{26, {1, 2, 3, 4}, {1, 2, 3, 4}},
               {25, {4, 1, 2, 3}, {1, 2, 3, 4}},
               {27, {4, 3, 2, 1}, {1, 2, 3, 4}},
               {28, {3, 2, 1, 4}, {1, 2, 3, 4}}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> pixels(4 * 4 * 2);
    for (std::size_t i = 0; i < pixels.size(); i += 4) std::memcpy(&pixels[i], c.source.data(), 4);
    FfiVideoFrame frame{};
    frame.pixel_format = c.code;
    frame.width = 4;
    frame.height = 2;
    frame.planes[0] = pixels.data();
    frame.linesizes[0] = 16;
    const std::optional<PlaybackCoreVideoFrame> out = convert(frame);
    ASSERT_TRUE(out);
    EXPECT_EQ(first_pixel(*out), c.rgba) << c.code;
  }
}

// Two chroma rows of 64 bytes hold 32 pairs each, with no padding. A size check asking for more
// would send the frame down the raw path and leave its own code in `format`. Cb and Cr are both
// 128, so their order, which differs between nv12 and nv21, has no effect here.
TEST(FallbackFrame, InterleavedChromaOfExactStrideConverts) {
  for (std::int32_t code : {23, 24}) {
    const int width = 64;
    std::vector<std::uint8_t> luma(std::size_t(width * 4), 235);
    std::vector<std::uint8_t> chroma(std::size_t(width * 2), 128);
    FfiVideoFrame frame{};
    frame.pixel_format = code;
    frame.width = width;
    frame.height = 4;
    frame.planes[0] = luma.data();
    frame.planes[1] = chroma.data();
    frame.linesizes[0] = width;
    frame.linesizes[1] = width;  // exactly one Cb Cr pair per two columns
    const std::optional<PlaybackCoreVideoFrame> out = convert(frame);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->format, kRgbaFormat) << code;
    EXPECT_EQ(first_pixel(*out), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  }
}

TEST(FallbackFrame, BottomUpRowsAreReadWhereTheyLie) {
  // Rows stored bottom-up: the plane pointer is the top row at the end of the buffer.
  const int width = 8, height = 8;
  TestFrame t = TestFrame::yuv420p(width, height, 16, 128, 128);
  std::fill_n(t.planes[0].end() - width, width, std::uint8_t(235));  // the top row, stored last
  for (int i = 0; i < 3; ++i) {
    const int stride = t.frame.linesizes[i];
    const int rows = i == 0 ? height : (height + 1) / 2;
    // Row r is read at pointer + r * linesize, so with a negative line size the pointer must start
    // at the last stored row. For the 8x8 luma plane that is offset 56, then 48, down to 0.
    t.frame.planes[i] = t.planes[std::size_t(i)].data() + (rows - 1) * stride;
    t.frame.linesizes[i] = -stride;
  }
  const std::optional<PlaybackCoreVideoFrame> converted = convert(t.frame);
  ASSERT_TRUE(converted);
  EXPECT_EQ(first_pixel(*converted), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  // Byte 4 * 8 * 7 = 224 is the red of the bottom row's first pixel; the small picture is not
  // scaled, so its rows keep their positions.
  EXPECT_EQ(converted->planes[0][4 * width * (height - 1)], 0) << "the bottom row stays black";

  t.frame.pixel_format = 45;  // yuv420p16le, not convertible: the raw copy walks the same rows
  const std::optional<PlaybackCoreVideoFrame> raw = convert(t.frame);
  ASSERT_TRUE(raw);
  // The line size keeps the source's sign although the copied bytes run from the top row down:
  // white 235 comes first and black 16 last. Only its magnitude is the length of a copied row.
  EXPECT_EQ(raw->linesize[0], -width);
  EXPECT_EQ(raw->planes[0].front(), 235);
  EXPECT_EQ(raw->planes[0].back(), 16);
}

// A row too short to convert is not an error: the frame keeps its code and line sizes, and the
// plane is copied as it is, 31 bytes for each of the 2 chroma rows.
TEST(FallbackFrame, PlanarEightBitFramesWithShortRowsGoRaw) {
  TestFrame t = TestFrame::yuv420p(64, 4, 100, 128, 128);
  t.frame.linesizes[1] = 31;  // below the 32 bytes a chroma row needs
  const std::optional<PlaybackCoreVideoFrame> out = convert(t.frame);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->format, 0);
  EXPECT_EQ(out->linesize, (std::array<std::int32_t, 4>{64, 31, 32, 0}));
  EXPECT_EQ(out->planes[1].size(), 31u * 2);
}

// The linked FFmpeg's name of every code the converter knows of; only a code whose name is the
// layout read converts, the others go raw (or, for a hardware code, give nothing).
TEST(FallbackFrame, ConvertsOnlyCodesThatNameTheirLayoutInTheLinkedFfmpeg) {
  const struct {
    std::int32_t code;
    const char* ffmpeg_name;
    bool converted;
  } cases[] = {
      {0, "yuv420p", true},      {12, "yuvj420p", true},    {23, "nv12", true},        {24, "nv21", true},
      {25, "argb", true},        {26, "rgba", true},        {27, "abgr", true},        {28, "bgra", true},
      {61, "yuv420p10be", true}, {62, "yuv420p10le", true}, {70, "yuv422p9le", false}, {71, "gbrp", false},
      {159, "p010le", false},    {167, "gray12le", false},  {168, "gray10be", false},  {169, "gray10le", false},
      {170, "p016le", false},
  };
  // The codes are plain numbers whose meaning depends on the linked library, so a mismatch stops
  // the test before the conversion result is judged.
  for (const auto& c : cases) {
    ASSERT_STREQ(av_get_pix_fmt_name(static_cast<AVPixelFormat>(c.code)), c.ffmpeg_name) << c.code;
    // A stride of 128 is ample for 16 columns even at two bytes a sample, so a raw result comes
    // from the code and not from short rows.
    PlanarFrame f(c.code, 16, 16, 128, 128);
    const std::optional<PlaybackCoreVideoFrame> out = convert(f.frame);
    ASSERT_TRUE(out) << c.code;
    EXPECT_EQ(out->format, c.converted ? kRgbaFormat : c.code) << c.code;
  }
  EXPECT_STREQ(av_get_pix_fmt_name(static_cast<AVPixelFormat>(158)), "videotoolbox_vld");
  PlanarFrame hardware(158, 16, 16, 128);
  EXPECT_FALSE(convert(hardware.frame)) << "a hardware layout has no planes to copy";
}

TEST(FallbackFrame, RawCopiesKeepLineSizesAndTakeRowsFromTheLayout) {
  // A row is 1920 samples of two bytes, 3840 in all. Whole strides are copied, and the chroma row
  // count comes from the pixel format: 4:2:0 would give 540 rows instead of 1080.
  PlanarFrame unknown(64, 1920, 1080, 3840);  // yuv422p10le: chroma planes of full height
  std::atomic<std::uint64_t> sequence{0};
  std::optional<PlaybackCoreVideoFrame> out = frame_to_rgba(unknown.frame, sequence);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->format, 64);
  EXPECT_EQ(out->width, 1920u);
  EXPECT_EQ(out->height, 1080u);
  EXPECT_EQ(out->linesize, (std::array<std::int32_t, 4>{3840, 3840, 3840, 0}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out->planes[std::size_t(i)].size(), 3840u * 1080) << i;
  EXPECT_TRUE(out->planes[3].empty());
  EXPECT_EQ(out->sequence, 1u);

  // A missing plane turns a convertible code into a raw copy. Its line size stays 1920 while its
  // data is empty, so a reader has to go by the plane's size.
  PlanarFrame no_chroma(0, 1920, 1080, 1920);
  no_chroma.frame.planes[1] = nullptr;
  out = frame_to_rgba(no_chroma.frame, sequence);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->format, 0);
  EXPECT_EQ(out->planes[0].size(), 1920u * 1080);
  EXPECT_TRUE(out->planes[1].empty());
  EXPECT_EQ(out->linesize[1], 1920);
  EXPECT_EQ(out->planes[2].size(), 1920u * 540);
  EXPECT_EQ(out->sequence, 2u);

  PlanarFrame unnamed(-1, 16, 16, 16);
  EXPECT_FALSE(frame_to_rgba(unnamed.frame, sequence)) << "no geometry is known for a code FFmpeg lacks";
}

// Adding one to the largest value would wrap to 0 and make the newest frame look like the oldest.
TEST(FallbackFrame, SequenceSaturatesAtTheLargestNumber) {
  TestFrame t = TestFrame::yuv420p(4, 4, 16, 128, 128);
  std::atomic<std::uint64_t> sequence{std::numeric_limits<std::uint64_t>::max()};
  EXPECT_EQ(frame_to_rgba(t.frame, sequence)->sequence, std::numeric_limits<std::uint64_t>::max());
}

TEST(FallbackFrame, TenBitHardwarePicturesConvertAndPlanarOnesAreRefused) {
  video::Ref<video::PixelBuffer> ten_bit =
      video::PixelBuffer::create(4, 4, video::PixelLayout::kYuv420BiPlanar10FullRange);
  for (std::size_t plane = 0; plane < 2; ++plane) {
    auto* words = reinterpret_cast<std::uint16_t*>(ten_bit->base_address(plane));
    // Counts 16-bit words over whole rows, padding included: 4 luma rows, or 2 chroma rows. The
    // ten bits sit at the top of each word, hence the shift by 6.
    const std::size_t count = ten_bit->bytes_per_row(plane) / 2 * (plane == 0 ? 4 : 2);
    std::fill_n(words, count, std::uint16_t(plane == 0 ? 1023 << 6 : 512 << 6));
  }
  // Width and height stay 0, so the conversion has to take its size from the picture. The frame
  // holds a bare pointer; `ten_bit` keeps the picture alive.
  FfiVideoFrame frame{};
  frame.pixel_format = OVRA_PIX_FMT_VIDEOTOOLBOX;
  frame.hardware_picture = ten_bit.get();
  std::optional<PlaybackCoreVideoFrame> out = convert(frame);
  ASSERT_TRUE(out);
  EXPECT_EQ(first_pixel(*out), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));

  video::Ref<video::PixelBuffer> planar =
      video::PixelBuffer::create(4, 4, video::PixelLayout::kYuv420Planar8VideoRange);
  frame.hardware_picture = planar.get();
  EXPECT_FALSE(convert(frame));
}

// Fields are little-endian, which the distinct bytes of the sequence number show, and line sizes
// are signed, so -3 becomes fd ff ff ff. Plane sizes come from the data, not from the line sizes:
// plane 0 has line size 12 but 3 bytes. The planes follow the header without gaps.
TEST(FallbackFrame, BinaryFormHasItsEightyByteHeader) {
  PlaybackCoreVideoFrame frame;
  frame.linesize = {12, -3, 0, 0};
  frame.planes[0] = {1, 2, 3};
  frame.planes[1] = {9};
  frame.sequence = 0x0102030405060708;
  frame.pts = 1.5;
  frame.width = 3;
  frame.height = 1;
  frame.format = -1;
  const std::vector<std::uint8_t> bytes = to_binary(frame);
  const std::vector<std::uint8_t> expected = {
      'O',  'V',  'R',  'A',  'V',  'F',  'R',  '1',                           // magic
      1,    0,    0,    0,    80,   0,    0,    0,                             // version, header size
      8,    7,    6,    5,    4,    3,    2,    1,                             // sequence
      3,    0,    0,    0,    1,    0,    0,    0,                             // width, height
      0xff, 0xff, 0xff, 0xff, 0,    0,    0,    0,                             // format, reserved
      0,    0,    0,    0,    0,    0,    0xf8, 0x3f,                          // pts 1.5
      12,   0,    0,    0,    0xfd, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0,  // line sizes
      3,    0,    0,    0,    1,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,  // plane sizes
      1,    2,    3,    9};
  EXPECT_EQ(bytes, expected);

  TestFrame large = TestFrame::yuv420p(1920, 1080, 16, 128, 128);
  const std::vector<std::uint8_t> reply = to_binary(*convert(large.frame));
  ASSERT_EQ(reply.size(), 80u + 2073600u);
  // Offset 48 starts the four line sizes and offset 64 the four plane sizes. The picture shrinks
  // to 960x540, so a row is 3840 bytes and plane 0 holds 3840 * 540 = 2073600.
  std::uint32_t words[8];
  std::memcpy(words, &reply[48], sizeof words);
  EXPECT_EQ(words[0], 3840u);
  EXPECT_EQ(words[4], 2073600u);
  EXPECT_EQ(words[5] + words[6] + words[7] + words[1] + words[2] + words[3], 0u);
}

TEST(FallbackFrame, JsonFormListsEveryByte) {
  PlaybackCoreVideoFrame frame;
  frame.linesize = {8, 0, 0, 0};
  frame.planes[0] = {0, 255};
  frame.sequence = 4;
  frame.pts = 0.25;
  frame.width = 2;
  frame.height = 1;
  frame.format = 26;
  EXPECT_EQ(to_json(frame), R"({"sequence":4,"width":2,"height":1,"format":26,"pts":0.25,"linesize":[8,0,0,0],)"
                            R"("planes":[[0,255],[],[],[]]})");
  EXPECT_EQ(to_json(std::nullopt), "null");
}

// Members are built in the order written: the sleeper and the context both refer to the clock
// above them, and the context to the device. The context also points at the sleeper, so the
// fixture must stay where it was built.
struct CallbackFixture {
  runtime::ManualClock clock;
  runtime::ManualSleeper sleeper{clock};
  audio::VirtualAudioDevice device{{audio::VirtualAudioDevice::Pace::kManual}};
  CoreCallbackContext context{device, clock};
  CallbackFixture() { context.sleeper = &sleeper; }

  bool frame_waiting() { return context.fallback_frame.lock()->has_value(); }
  void take() { context.fallback_frame.lock()->reset(); }
  std::optional<std::string> last_event() { return *context.last_event.lock(); }
};

// Frames arrive at 0, 100, 250 and 550 ms. The second is dropped without restarting the interval,
// so the third passes at exactly 250 ms with sequence 2. The fourth is late enough, but the slot
// is still full.
TEST(FallbackFrameCallback, ConvertsAtMostEveryQuarterSecondAndOnlyOnceTaken) {
  CallbackFixture f;
  TestFrame t = TestFrame::yuv420p(16, 16, 100, 128, 128);
  t.frame.pts = -1;  // untimed: no pacing
  on_video_frame(nullptr, &t.frame, &f.context);
  EXPECT_TRUE(f.frame_waiting());
  EXPECT_TRUE(f.context.first_video_frame.load());
  f.take();
  f.clock.advance(std::chrono::milliseconds(100));
  on_video_frame(nullptr, &t.frame, &f.context);
  EXPECT_FALSE(f.frame_waiting()) << "within 250 ms";
  f.clock.advance(std::chrono::milliseconds(150));
  on_video_frame(nullptr, &t.frame, &f.context);
  EXPECT_TRUE(f.frame_waiting());
  f.clock.advance(std::chrono::milliseconds(300));
  on_video_frame(nullptr, &t.frame, &f.context);
  EXPECT_EQ(f.context.fallback_frame.lock()->value().sequence, 2u) << "the waiting frame stays";
}

TEST(FallbackFrameCallback, RejectedFramesLeaveTheirDescriptionAsTheLastEvent) {
  CallbackFixture f;
  for (int width : {0, 16385}) {
    TestFrame t = TestFrame::yuv420p(4, 4, 100, 128, 128);
    t.frame.width = width;
    t.frame.pts = -1;
    // A second is well past the 250 ms interval, so an empty slot means the frame was refused and
    // not merely skipped.
    f.clock.advance(std::chrono::seconds(1));
    on_video_frame(nullptr, &t.frame, &f.context);
    EXPECT_FALSE(f.frame_waiting());
    EXPECT_EQ(f.last_event(), "host_video_frame_rejected: format=0 size=" + std::to_string(width) + "x4 opaque=0");
  }
  video::Ref<video::PixelBuffer> planar =
      video::PixelBuffer::create(4, 4, video::PixelLayout::kYuv420Planar8VideoRange);
  FfiVideoFrame hardware{};
  hardware.pixel_format = OVRA_PIX_FMT_VIDEOTOOLBOX;
  hardware.width = hardware.height = 4;
  hardware.pts = -1;
  hardware.hardware_picture = planar.get();
  // Gives the frame a reference of its own, besides the one `planar` holds, before it is handed to
  // the callback.
  ovra_native_pixel_buffer_retain(static_cast<ovra_native_pixel_buffer*>(hardware.hardware_picture));
  f.clock.advance(std::chrono::seconds(1));
  on_video_frame(nullptr, &hardware, &f.context);
  EXPECT_EQ(f.last_event(), "host_video_frame_rejected: format=157 size=4x4 opaque=1");
}

// The first frame sets the anchor and does not sleep. The frame at 1.2 is due 0.2 s after it, but
// the first sleep has already moved the manual clock by 0.1 s, so 0.1 s remains.
TEST(FallbackFrameCallback, WithoutACoreClockFramesArePacedByWallTimeFromTheirAnchor) {
  CallbackFixture f;
  TestFrame t = TestFrame::yuv420p(4, 4, 100, 128, 128);
  for (double pts : {1.0, 1.1, 1.2}) {
    t.frame.pts = pts;
    on_video_frame(nullptr, &t.frame, &f.context);
  }
  const std::vector<runtime::Duration> sleeps = f.sleeper.sleeps();
  ASSERT_EQ(sleeps.size(), 2u);
  EXPECT_NEAR(std::chrono::duration<double>(sleeps[0]).count(), 0.1, 1e-6);
  EXPECT_NEAR(std::chrono::duration<double>(sleeps[1]).count(), 0.1, 1e-6);
}

// The window's native view takes the frames, and a view installed after the session attached
// its clock still runs on that clock.
class NativeFeedTest : public video::testing::ViewFixture {
 protected:
  CallbackFixture f;
  video::testing::FakeCore core;
};

TEST_F(NativeFeedTest, AViewInstalledLateGetsTheSessionsClockAndTakesTheFrames) {
  // The clock is attached before any view exists, so the context has to keep the binding and pass
  // it on at installation.
  f.context.native_video.attach_clock(NativeClockBinding{
      &video::testing::FakeCore::clock, &core, &video::testing::FakeCore::note_presented, nullptr, nullptr, nullptr});
  ASSERT_TRUE(f.context.native_video.install_view_for_testing(video::make_output_handle(view)));
  render->run_until_idle();
  TestFrame t = TestFrame::yuv420p(4, 4, 100, 128, 128);
  t.at(0.0, 0);
  on_video_frame(reinterpret_cast<OvraPlayer*>(&core), &t.frame, &f.context);
  EXPECT_TRUE(f.context.native_video_frame.load());
  // A frame taken by the native view does not fill the fallback slot as well.
  EXPECT_FALSE(f.frame_waiting());
  run_at(0.0);
  tick(2);
  EXPECT_GE(core.presented, 1) << "the view reports to the session's player";

  // A session shut down late leaves the clock of the current one alone.
  video::testing::FakeCore stale;
  f.context.native_video.release_player(&stale, true);
  render->run_until_idle();
  t.at(0.04, 0);
  on_video_frame(reinterpret_cast<OvraPlayer*>(&core), &t.frame, &f.context);
  // Counts the frame from before the stale release and the one after it.
  EXPECT_EQ(stats().accepted_frames, 2u);
}

}  // namespace
}  // namespace ovidra::coreovra
