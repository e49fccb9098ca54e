// Slot 12 through a session: the fake core's scripted compressed stream reaches the window's
// headless native view, and the view's answers mark the session.
#include <gtest/gtest.h>

#include "host/core_callbacks.h"
#include "host/tests/fake_core_install.h"
#include "platform/video/native_video_output.h"
#include "platform/video/tests/view_fixture.h"

namespace ovidra::coreovra {
namespace {

using ovidra::testing::FakeCompressedPacket;
using testing::fake_core;
using testing::PlaybackHarness;

// The base fixture supplies the view and its render queue, and this class adds the playback
// commands. Being a member of the derived class, playback is destroyed before the base's members.
class CompressedPacketsTest : public video::testing::ViewFixture {
 protected:
  // Must come before the packets a test wants shown; the second test leaves it out on purpose.
  void install_view() {
    ASSERT_TRUE(playback.harness.state.playback_cores.for_window("player-1")
                    .native_video.install_view_for_testing(video::make_output_handle(view)));
  }
  // Runs the render queue dry, so work queued by the open cannot mix with the packets sent next.
  void open() {
    playback.json_of("open_playback_core_media", R"({"path":"/film.mkv"})");
    render->run_until_idle();
  }
  // Sends `stream` through slot 12 and waits until the host has taken every packet.
  void deliver(std::vector<FakeCompressedPacket> stream) {
    // The delivered count keeps growing over a test, so the target is relative: with 2 packets
    // already taken, a stream of 1 waits for 3. The lock is released before the delivery starts.
    std::uint64_t before = 0;
    {
      std::lock_guard lock(fake_core().mutex);
      fake_core().script.compressed_stream = stream;
      before = fake_core().compressed_delivered;
    }
    fake_core().deliver_compressed_stream(fake_core().newest_player());
    ASSERT_TRUE(fake_core().wait_for([&] { return fake_core().compressed_delivered >= before + stream.size(); }));
  }
  json::Value status() { return playback.json_of("get_playback_core_status"); }

  PlaybackHarness playback;
};

// A default packet is a keyframe, so this helper clears the flag.
FakeCompressedPacket non_key(double pts) {
  FakeCompressedPacket p;
  p.keyframe = 0;
  p.pts = pts;
  return p;
}

TEST_F(CompressedPacketsTest, TheViewsAnswerMarksTheFirstFrameOrTheRejection) {
  install_view();
  open();
  deliver({non_key(0.0), non_key(0.04)});
  json::Value s = status();
  EXPECT_EQ(s["firstVideoFrame"], false) << "packets before the keyframe are refused harmlessly";
  EXPECT_TRUE(s["projection"]["diagnostics"]["lastEvent"].is_null());

  FakeCompressedPacket key;
  key.pts = 0.08;
  deliver({key});
  s = status();
  EXPECT_EQ(s["firstVideoFrame"], true);
  EXPECT_EQ(s["nativeVideoFrame"], true);
  EXPECT_FALSE(s["projection"]["diagnostics"]["startupFirstVideoMs"].is_null());
  EXPECT_EQ(stats().accepted_frames, 1u);

  // Differs from the accepted packet in its time, one dvcc byte and the configuration generation.
  // The view refuses it: the accepted count stays at 1 and the session records the rejection as
  // its last event.
  FakeCompressedPacket profile8 = key;
  profile8.pts = 0.12;
  profile8.dvcc[2] = 0x10;
  profile8.config_generation = 2;
  deliver({profile8});
  EXPECT_EQ(status()["projection"]["diagnostics"]["lastEvent"], "compressed_dolby_vision_packet_rejected");
  EXPECT_EQ(stats().accepted_frames, 1u);
  playback.json_of("close_playback_core");
}

TEST_F(CompressedPacketsTest, WithoutAViewOrAfterShutdownPacketsAreIgnored) {
  open();
  deliver({FakeCompressedPacket{}});
  EXPECT_EQ(status()["firstVideoFrame"], false);
  EXPECT_TRUE(status()["projection"]["diagnostics"]["lastEvent"].is_null());

  // The second half calls the callback directly on a context of its own, without a session.
  video::testing::FakeCore core;
  runtime::ManualClock context_clock;
  audio::VirtualAudioDevice device{{audio::VirtualAudioDevice::Pace::kManual}};
  CoreCallbackContext context{device, context_clock};
  ASSERT_TRUE(context.native_video.install_view_for_testing(video::make_output_handle(view)));
  // A view is installed, so the shutdown flag is what keeps the packet from being shown.
  context.shutdown.store(true);
  // The packet below only points into this object's data, so it has to live through the calls.
  const FakeCompressedPacket unit;
  FfiCompressedVideoPacket packet{};
  packet.data = unit.data.data();
  packet.size = std::int32_t(unit.data.size());
  packet.keyframe = 1;
  on_compressed_video_packet(reinterpret_cast<OvraPlayer*>(&core), &packet, &context);
  // A null packet during shutdown must leave the context just as untouched.
  on_compressed_video_packet(reinterpret_cast<OvraPlayer*>(&core), nullptr, &context);
  EXPECT_FALSE(context.first_video_frame.load());
  EXPECT_FALSE(context.last_event.lock()->has_value());
  playback.json_of("close_playback_core");
}

}  // namespace
}  // namespace ovidra::coreovra
