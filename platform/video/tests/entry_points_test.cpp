/*
 * Tests the C entry points of the native video output from the caller's side. The first tests pass
 * a null handle everywhere and expect a zero, null or false answer, or simply a return. The
 * fixture tests then create a real handle over the fixture's view and look at the result through
 * its presenter record or through a captured PNG. Work started through a handle waits on the
 * fixture's render and main queues, so a test has to run those queues before it checks what a call
 * did.
 */
#include "platform/video/ovidra_native_video.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <string>

#include "common/hash/base64.h"
#include "platform/video/native_video_output.h"
#include "platform/video/tests/view_fixture.h"

namespace ovidra::video {
namespace {

using testing::FakeCore;
using testing::TestFrame;

// The no-op callbacks give the null-handle calls real function pointers, so the handle is the
// argument under test.
void noop_player(void*) {}
double zero_clock(void*) { return 0; }
void noop_frontier(void*, std::int64_t, double) {}

TEST(NativeVideoEntryPoints, NullHandleDoesNothing) {
  TestFrame t = TestFrame::yuv420p(2, 2, 16, 128, 128);
  int player = 0;
  EXPECT_EQ(ovra_native_video_output_create(nullptr, nullptr, &noop_player, &noop_player), nullptr);
  ovra_native_video_output_destroy(nullptr);
  EXPECT_EQ(ovra_native_video_output_accept_frame(nullptr, &player, &t.frame), 0);
  ovra_native_video_output_attach_clock(nullptr, &zero_clock, &player, &noop_player, &noop_frontier, &noop_player,
                                        &noop_player);
  ovra_native_video_output_detach_clock(nullptr);
  ovra_native_video_stats stats{};
  // 77 is a marker: finding it unchanged after the call shows that a refused request leaves the
  // caller's record unwritten.
  stats.accepted_frames = 77;
  EXPECT_EQ(ovra_native_video_output_get_stats(nullptr, &stats), 0);
  EXPECT_EQ(stats.accepted_frames, 77u);
  EXPECT_EQ(ovra_native_video_output_copy_current_frame(nullptr), nullptr);
  ovra_native_video_output_free_string(nullptr);
  ovra_native_video_output_prepare_for_seek(nullptr);
  ovra_native_video_output_prepare_for_media_transition(nullptr);
  ovra_native_video_output_hold(nullptr);
  ovra_native_video_output_resume(nullptr, 1.0);
  ovra_native_video_output_set_visible(nullptr, true);
  ovra_native_video_output_set_frame(nullptr, nullptr, 0, 0, 10, 10);
  ovra_native_video_output_set_gravity(nullptr, 1);
  ovra_native_video_output_set_rate(nullptr, 2.0);
  ovra_native_video_output_set_color_adjustments(nullptr, 0.5, 1, 1, 0);
  EXPECT_FALSE(ovra_native_configure_player_window(nullptr, true, 1920, 1080));
  EXPECT_FALSE(ovra_native_set_player_window_controls_visible(nullptr, false));
  ovra_native_pixel_buffer_retain(nullptr);
  ovra_native_pixel_buffer_release(nullptr);
}

TEST(NativeVideoEntryPoints, HardwareProbesAnswerNotSupported) {
  EXPECT_EQ(ovra_native_video_h264_hardware_supported(), 1);
  EXPECT_EQ(ovra_native_video_hevc_hardware_supported(), 1);
}

class NativeVideoHandleTest : public testing::ViewFixture {
 protected:
  NativeVideoHandleTest() : handle(make_output_handle(view)) {}
  // Also runs after a test that destroyed the handle itself; such a test must null the member,
  // which makes this call a no-op.
  ~NativeVideoHandleTest() override { ovra_native_video_output_destroy(handle); }
  ovra_native_video_output* handle;
};

TEST_F(NativeVideoHandleTest, StatsNeedARecord) {
  EXPECT_EQ(ovra_native_video_output_get_stats(handle, nullptr), 0);
  ovra_native_video_stats stats{};
  EXPECT_EQ(ovra_native_video_output_get_stats(handle, &stats), 1);
}

TEST_F(NativeVideoHandleTest, NothingToCaptureBeforeAFrameIsShown) {
  EXPECT_EQ(ovra_native_video_output_copy_current_frame(handle), nullptr);
}

// The frame on screen: black on the left half, white on the right (video range, BT.709).
TEST_F(NativeVideoHandleTest, CaptureIsAPngOfThePresentedFrame) {
  constexpr int kWidth = 16;
  constexpr int kHeight = 8;
  TestFrame t = TestFrame::yuv420p(kWidth, kHeight, 16, 128, 128);
  // Rows are addressed as if the luma stride equals the width. Row 3 starts at byte 48, and its
  // bytes 56 to 63 become 235.
  for (int row = 0; row < kHeight; ++row) std::memset(t.planes[0].data() + row * kWidth + kWidth / 2, 235, kWidth / 2);
  t.at(0.0, 0);
  FakeCore core;
  ASSERT_EQ(ovra_native_video_output_accept_frame(handle, &core, &t.frame), 1);
  render->run_until_idle();
  tick(2);

  char* url = ovra_native_video_output_copy_current_frame(handle);
  ASSERT_NE(url, nullptr);
  // Copied first because the returned string belongs to the caller and is gone once freed.
  const std::string text(url);
  ovra_native_video_output_free_string(url);
  const std::string prefix = "data:image/png;base64,";
  // Searching backwards from position 0 can match only there, so this is a starts-with check.
  ASSERT_EQ(text.rfind(prefix, 0), 0u);
  std::optional<std::string> png = hash::base64_decode(text.substr(prefix.size()));
  ASSERT_TRUE(png);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png->data(), png->size()));
  // Must be set between the two read calls: it selects the layout libpng converts to, and
  // PNG_IMAGE_SIZE depends on it. Here that is 16 * 8 * 4 = 512 bytes.
  image.format = PNG_FORMAT_RGBA;
  ASSERT_EQ(image.width, static_cast<png_uint_32>(kWidth));
  ASSERT_EQ(image.height, static_cast<png_uint_32>(kHeight));
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  for (int row = 0; row < kHeight; ++row) {
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t* p = &pixels[static_cast<std::size_t>((row * kWidth + x) * 4)];
      // Video-range luma 16 becomes 0 and 235 becomes (235 - 16) * 255 / 219 = 255. Chroma is
      // neutral, so the three channels agree, and no blending is tolerated at the edge between
      // columns 7 and 8.
      const std::uint8_t expected = x < kWidth / 2 ? 0 : 255;
      ASSERT_EQ(p[0], expected) << x << "," << row;
      ASSERT_EQ(p[1], expected) << x << "," << row;
      ASSERT_EQ(p[2], expected) << x << "," << row;
      ASSERT_EQ(p[3], 255);
    }
  }
}

TEST_F(NativeVideoHandleTest, SettingsReachThePresenterOnTheMainThread) {
  ovra_native_video_output_set_gravity(handle, 7);
  // Out-of-range input: 3 is expected to arrive as 1 and NAN as 1, while 90 passes unchanged.
  ovra_native_video_output_set_color_adjustments(handle, 3, 1, NAN, 90);
  ovra_native_video_output_set_visible(handle, true);
  EXPECT_FALSE(presenter->record().visible);  // not before the main thread runs
  main->run_until_idle();
  const HeadlessPresenter::Record r = presenter->record();
  EXPECT_EQ(r.gravity, VideoGravity::kResizeAspect);
  EXPECT_EQ(r.adjustments, (ColorAdjustments{1, 1, 1, 90}));
  EXPECT_TRUE(r.visible);
  // A mode that differs from the value checked above, so this shows that a gravity setting really
  // arrives.
  ovra_native_video_output_set_gravity(handle, 2);
  main->run_until_idle();
  EXPECT_EQ(presenter->record().gravity, VideoGravity::kResize);
}

TEST_F(NativeVideoHandleTest, DestroyUnmountsThePresenter) {
  ovra_native_video_output_destroy(handle);
  // Keeps the fixture's destructor from destroying the same handle again.
  handle = nullptr;
  render->run_until_idle();
  main->run_until_idle();
  EXPECT_TRUE(presenter->record().unmounted);
  EXPECT_FALSE(view->is_accepting_frames());
  view->set_video_gravity_mode(1);  // settings of a view that shut down do nothing
  view->set_color_adjustments(1, 1, 1, 0);
  main->run_until_idle();
  EXPECT_EQ(presenter->record().gravity, VideoGravity::kResizeAspect);
  // Brightness 1 is not neutral, so a neutral record shows the late call was dropped.
  EXPECT_TRUE(presenter->record().adjustments.is_neutral());
}

}  // namespace
}  // namespace ovidra::video
