// Plays one file with libOvidraCore from open to completion as fast as the decoders allow: the
// host never blocks, shows every picture on arrival and lets its audio clock follow the video.
// Prints what it received and the video decoder's thread count (the engine's thread policy caps
// it below the CPU count, so a fair comparison gives ffmpeg the same count); the exit status is 0
// only when the playback completed.
//
//   core_playback_decode_to_end FILE THREADS
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/host/hosted_player.h"

using namespace std::chrono_literals;
using ovidra::testing::AudioClockMode;
using ovidra::testing::HostedPlayer;
using ovidra::testing::RecordingHost;

namespace {

std::atomic<int> video_decoder_threads{0};

// Picks the thread count out of the engine's record of its video decoder thread policy.
void note_thread_policy(int32_t, const char*, const char* message, void*) {
    const char* at = std::strstr(message, "video decoder thread policy: count=");
    if (at) video_decoder_threads.store(std::atoi(at + std::strlen("video decoder thread policy: count=")));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE THREADS\n", argv[0]);
        return 2;
    }
    FfiCoreConfig config = ovidra::testing::test_config();
    config.cpu_count = std::atoi(argv[2]);
    RecordingHost::Options options;
    options.audio.mode = AudioClockMode::kFollowVideo;

    ovra_set_log_level(3);
    ovra_set_log_callback(note_thread_policy, nullptr);
    HostedPlayer player(config, options);
    const int32_t opened = player.open(argv[1]);
    if (opened != OVRA_OK) {
        std::fprintf(stderr, "open failed: %d\n", opened);
        return 1;
    }
    player.play();
    const bool completed = player.host().wait_for_completion(600s);
    const auto r = player.host().snapshot();
    ovra_log_dispatch_flush();
    std::printf("completed=%d video_frames=%zu audio_frames=%zu errors=%zu video_decoder_threads=%d\n",
                completed ? 1 : 0, r.video_frames.size(), r.audio_frames.size(), r.errors.size(),
                video_decoder_threads.load());
    for (const auto& e : r.errors) std::fprintf(stderr, "error %d: %s\n", e.code, e.message.c_str());
    return completed ? 0 : 1;
}
