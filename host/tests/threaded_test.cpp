// The host's threaded paths, small enough to run under ThreadSanitizer as well: the audio output
// between the core's decode thread, the device's thread and the command threads; and an open
// superseded while it is inside the core.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/audio_output.h"
#include "host/core_global_lease.h"
#include "host/tests/fake_core_install.h"

namespace ovidra::coreovra {
namespace {

using testing::fake_core;
using testing::PlaybackHarness;

TEST(ThreadedAudioOutput, ProducerDeviceAndControlsRunTogether) {
  audio::VirtualAudioDevice device({audio::VirtualAudioDevice::Pace::kRealTime});
  AudioOutput output(device, runtime::system_clock());
  std::vector<std::int16_t> samples(960 * 2, 100);  // 20 ms of stereo
  std::atomic<bool> done{false};
  std::thread producer([&] {
    FfiAudioFrame frame{samples.data(), std::int32_t(samples.size() * 2), 48000, 2, 1, 0.0, 0, 0, 0, 0};
    for (int i = 0; i < 40; ++i) {
      output.accept_frame(nullptr, frame);
      frame.pts += 0.02;
    }
    done = true;
  });
  std::thread controls([&] {
    for (int i = 0; !done; ++i) {
      output.set_paused(true);
      output.set_paused(false);
      output.set_volume(float(i % 10) / 10.0f);
      output.set_rate(1.0f + float(i % 3));
      output.poll_spectrum();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  producer.join();
  controls.join();
  output.reset();
  EXPECT_FALSE(output.facts_for_testing().has_queue);
}

TEST(ThreadedOpen, ASecondOpenSupersedesTheFirstInsideTheCore) {
  PlaybackHarness playback;
  fake_core().script.block_open = true;
  auto first = playback.harness.call("open_playback_core_media", R"({"path":"/first.mp4"})", "player-1");
  ASSERT_TRUE(fake_core().wait_for([] { return fake_core().opens_waiting == 1; }));
  {
    std::lock_guard lock(fake_core().mutex);
    fake_core().script.block_open = false;
  }
  EXPECT_EQ(playback.json_of("open_playback_core_media", R"({"path":"/second.mp4"})")["mediaPath"], "/second.mp4");
  const std::optional<app::testing::Answer> answer = first->wait();
  ASSERT_TRUE(answer);
  const auto* error = std::get_if<CommandError>(&*answer);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, "playback_core_open_cancelled");
  playback.json_of("close_playback_core");
  EXPECT_FALSE(core_session_is_active());
}

}  // namespace
}  // namespace ovidra::coreovra
