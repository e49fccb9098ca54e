// Plays one file with libOvidraCore from open to completion as fast as the decoders allow: the
// host never blocks, shows every picture on arrival and lets its audio clock follow the video.
// Prints what it received; the exit status is 0 only when the playback completed.
//
//   core_playback_decode_to_end FILE THREADS
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/host/hosted_player.h"

using namespace std::chrono_literals;
using ovidra::testing::AudioClockMode;
using ovidra::testing::HostedPlayer;
using ovidra::testing::RecordingHost;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE THREADS\n", argv[0]);
    return 2;
  }
  FfiCoreConfig config = ovidra::testing::test_config();
  config.cpu_count = std::atoi(argv[2]);
  RecordingHost::Options options;
  options.audio.mode = AudioClockMode::follow_video;

  HostedPlayer player(config, options);
  const int32_t opened = player.open(argv[1]);
  if (opened != OVRA_OK) {
    std::fprintf(stderr, "open failed: %d\n", opened);
    return 1;
  }
  player.play();
  const bool completed = player.host().wait_for_completion(600s);
  const auto r = player.host().snapshot();
  std::printf("completed=%d video_frames=%zu audio_frames=%zu errors=%zu\n", completed ? 1 : 0,
              r.video_frames.size(), r.audio_frames.size(), r.errors.size());
  for (const auto& e : r.errors) std::fprintf(stderr, "error %d: %s\n", e.code, e.message.c_str());
  return completed ? 0 : 1;
}
