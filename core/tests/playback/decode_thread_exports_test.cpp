// The exported decode-thread bodies: each runs its lane only as a worker of the player's start
// generation (play starts the lanes through them) and returns at once for anyone else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/playback/playback_media.h"
#include "testing/host/core_log_lines.h"

namespace ovidra::playback_tests {
namespace {

using Body = void* (*)(void*);

struct Lane {
    const char* name;
    Body body;
};
constexpr Lane kLanes[] = {{"video_decode_thread", ovra_video_decode_thread},
                           {"audio_decode_thread", ovra_audio_decode_thread},
                           {"subtitle_decode_thread", ovra_subtitle_decode_thread}};

size_t lines_of(testing::CoreLogLines& log, const std::string& start) { return log.starting(start).size(); }

TEST(DecodeThreadExports, RunTheLanesOfAPlayAndNothingOutsideIt) {
    testing::CoreLogLines log("");
    FfiCoreConfig config = testing::test_config();
    config.subtitles_enabled = 1;
    config.subtitle_auto_select = 1;
    HostedPlayer p(config, host_never_blocking());
    for (const Lane& lane : kLanes) EXPECT_EQ(lane.body(nullptr), nullptr) << lane.name;
    ASSERT_EQ(p.open(shared_media("h264_aac_subs.mkv")), OVRA_OK);
    // Opened, not playing: no start generation takes them, so they return without decoding.
    for (const Lane& lane : kLanes) {
        EXPECT_EQ(lane.body(p.get()), nullptr) << lane.name;
        EXPECT_EQ(lines_of(log, std::string(lane.name) + " started"), 0u) << lane.name;
    }
    p.play();
    ASSERT_TRUE(p.host().wait_for_completion(play_timeout(4.0, 1.0)));
    const Recording r = p.host().snapshot();
    EXPECT_FALSE(r.video_frames.empty());
    EXPECT_FALSE(r.audio_frames.empty());
    EXPECT_FALSE(r.subtitles.empty());
    p.stop();
    for (const Lane& lane : kLanes) {
        EXPECT_EQ(lines_of(log, std::string(lane.name) + " started"), 1u) << lane.name;
        EXPECT_EQ(lines_of(log, std::string(lane.name) + " exited"), 1u) << lane.name;
        // Stopped: the generation is over and a late caller is refused again.
        EXPECT_EQ(lane.body(p.get()), nullptr) << lane.name;
        EXPECT_EQ(lines_of(log, std::string(lane.name) + " started"), 1u) << lane.name;
    }
}

}  // namespace
}  // namespace ovidra::playback_tests
