/*
 * Sends the native video commands through a shell harness as one window or another and compares
 * the code of each answer. The commands work on the harness's own playback state, and install_view
 * puts a headless view into "player-1" alone, so the other windows show what happens without one.
 * Settings that were accepted are read back from the presenter.
 */
#include <gtest/gtest.h>

#include "app/tests/shell_harness.h"
#include "host/native_video_commands.h"
#include "platform/video/native_video_output.h"
#include "platform/video/tests/view_fixture.h"

namespace ovidra::coreovra {
namespace {

// The commands without the desktop layer, over a headless view installed in the calling window.
class NativeVideoCommandsTest : public video::testing::ViewFixture {
 protected:
  NativeVideoCommandsTest() : shell(bind) {}
  static void bind(command::CommandBodies& bound, app::RuntimeState& state) {
    // The null stands where the desktop layer would be, so a valid request that needs a real
    // window ends in playback_native_window_unavailable.
    register_native_video_commands(bound, state.playback_cores, nullptr);
  }
  void install_view() {
    ASSERT_TRUE(shell.state.playback_cores.for_window("player-1")
                    .native_video.install_view_for_testing(video::make_output_handle(view)));
  }
  // Reduces an answer to its error code, or to "answered" for any value, so one table can hold
  // refusals and successes alike.
  std::string code_of(std::string_view command, std::string_view payload, std::string_view window = "player-1") {
    app::testing::Answer answer = shell.answer(command, payload, window);
    auto* error = std::get_if<CommandError>(&answer);
    return error ? error->code : "answered";
  }

  app::testing::ShellHarness shell;
};

TEST_F(NativeVideoCommandsTest, ArgumentsAreCheckedBeforeAnyNativeCall) {
  install_view();
  // The window is judged before the sizes and the sizes before the native window: "main" is
  // refused as a playback window, a width of 0 as an aspect, and only a valid request finds the
  // native window missing.
  const struct {
    std::string_view command, payload, window, code;
  } cases[] = {
      {"set_native_video_gravity", R"({"mode":-1})", "player-1", "native_video_gravity_invalid"},
      {"set_native_video_gravity", R"({"mode":3})", "player-1", "native_video_gravity_invalid"},
      {"set_native_video_gravity", R"({"mode":2})", "player-1", "answered"},
      {"set_native_video_color_adjustments", R"({"brightness":5,"contrast":1,"saturation":1,"hueDegrees":0})",
       "player-1", "answered"},
      {"configure_playback_window", R"({"videoWidth":1920,"videoHeight":1080,"resizeToVideo":true})", "main",
       "playback_window_invalid"},
      {"configure_playback_window", R"({"videoWidth":0,"videoHeight":1080,"resizeToVideo":true})", "player-1",
       "playback_window_aspect_invalid"},
      {"configure_playback_window", R"({"videoWidth":1920,"videoHeight":1080,"resizeToVideo":true})", "player-1",
       "playback_native_window_unavailable"},
      {"set_playback_window_controls_visible", R"({"visible":false})", "main", "answered"},
      {"set_playback_window_controls_visible", R"({"visible":false})", "player-1",
       "playback_native_window_unavailable"},
      {"initialize_native_video", "{}", "player-2", "native_video_webview_unavailable"},
      {"set_native_video_frame", R"({"x":-20,"y":0,"width":10,"height":10})", "player-2",
       "native_video_webview_unavailable"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(c.command, c.payload, c.window), c.code) << c.command << c.payload;
  // The settings reach the presenter through the main queue, so it has to be drained before the
  // record is read.
  main->run_until_idle();
  EXPECT_EQ(presenter->record().gravity, video::VideoGravity::kResize);
  EXPECT_EQ(presenter->record().adjustments.brightness, 1.0) << "clamped";
}

// The refusal changes with progress: "player-3" has no native video at all, while "player-1" has a
// view that has not presented a frame yet. Availability needs only the view.
TEST_F(NativeVideoCommandsTest, CaptureNeedsAWindowStateAndAPresentedFrame) {
  EXPECT_EQ(code_of("capture_native_video_frame", "{}", "player-3"), "native_video_unavailable");
  install_view();
  EXPECT_EQ(code_of("capture_native_video_frame", "{}"), "native_video_frame_unavailable");
  EXPECT_EQ(std::get<json::Value>(shell.answer("get_native_video_available", "{}", "player-1")), true);
  EXPECT_EQ(std::get<json::Value>(shell.answer("get_native_video_available", "{}", "player-2")), false);
}

}  // namespace
}  // namespace ovidra::coreovra
