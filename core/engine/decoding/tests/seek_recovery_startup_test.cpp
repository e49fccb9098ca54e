// The video lane's seek-recovery startup record: which startup frames it drops and the
// milestone lines it writes, read through the core's log callback.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/decoding/seek_recovery_startup.h"
#include "core/include/ovidra_core_media.h"
#include "testing/host/core_log_lines.h"

namespace {

using ovidra::testing::CoreLogLines;
using ovra::decoding::SeekRecoveryStartup;

TEST(SeekRecoveryStartup, UnstableFramesAreDroppedOnABlurayTimelineAfterDecoderFailures) {
    const struct {
        const char* what;
        bool bluray_audio_follows_video;
        int send_failures;
        int receive_failures;
        int dropped;
    } cases[] = {
        {"no failure", true, 0, 0, 0},          {"one receive failure", true, 0, 1, 1},
        {"three send failures", true, 3, 0, 1}, {"four send failures", true, 4, 0, 2},
        {"not that timeline", false, 4, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SeekRecoveryStartup startup;
        startup.restart(true, 1'000);
        for (int i = 0; i < c.send_failures; ++i) startup.note_failure(true);
        for (int i = 0; i < c.receive_failures; ++i) startup.note_failure(false);
        int dropped = 0;
        for (int frame = 0; frame < 5; ++frame) dropped += startup.drop_unstable(c.bluray_audio_follows_video, frame);
        EXPECT_EQ(dropped, c.dropped);
    }
}

TEST(SeekRecoveryStartup, CorruptFramesDropOnlyWhileTheRecordIsActive) {
    SeekRecoveryStartup startup;
    startup.restart(false, 1'000);
    EXPECT_FALSE(startup.drop_corrupt(1.0, true, 0)) << "no seek recovery: delivered normally";
    startup.restart(true, 1'000);
    EXPECT_FALSE(startup.drop_corrupt(1.0, false, 0));
    EXPECT_TRUE(startup.drop_corrupt(1.0, true, 0));
    EXPECT_TRUE(startup.drop_corrupt(1.04, false, 4)) << "decode-error flags";
    startup.note_output(1.08, 2'000);
    EXPECT_FALSE(startup.active()) << "the first frame out ends the record";
    EXPECT_FALSE(startup.drop_corrupt(1.12, true, 0));
}

TEST(SeekRecoveryStartup, ItsMilestonesAreLoggedOnceWithTheirCounts) {
    CoreLogLines lines("seek recovery: ", 4);
    SeekRecoveryStartup startup;
    startup.restart(true, 1'000'000);
    startup.note_keyframe(3, 1, 1'010'000);
    startup.note_failure(true);
    startup.note_decoded(5.0, 1'020'000, false, 0, false, false, 0);
    startup.note_decoded(5.04, 1'021'000, false, 0, false, false, 0);
    EXPECT_TRUE(startup.drop_corrupt(5.04, true, 0));
    startup.note_output(5.08, 1'030'000);
    startup.note_output(5.12, 1'040'000);
    const std::vector<std::string> expected = {
        "seek recovery: keyframe accepted after 10ms (skipped=3 warmup=1)",
        "seek recovery: first decoded frame pts=5.000s after_start=20ms after_keyframe=10ms send_failures=1 "
        "receive_failures=0 corrupt=0 decode_error_flags=0 interlaced=0 top_first=0 format=0",
        "seek recovery: drop corrupt startup frame raw_pts=5.040s flags=1 decode_error_flags=0 dropped=1",
        "seek recovery: first output frame pts=5.080s after_start=30ms after_keyframe=20ms send_failures=1 "
        "receive_failures=0 decoded_before_output=2 corrupt_dropped=1 startup_dropped=0",
    };
    EXPECT_EQ(lines.lines(), expected);
}

// The startup drops of the first output line are the unstable frames and the preroll frames the
// output gate dropped (unanchored or outliers); a drop outside the record is not its own.
TEST(SeekRecoveryStartup, ItsStartupDropsCountUnstableFramesAndTheGatesPrerollDrops) {
    CoreLogLines lines("seek recovery: first output frame ", 4);
    SeekRecoveryStartup startup;
    startup.restart(false, 1'000'000);
    startup.note_startup_drop();
    startup.restart(true, 1'000'000);
    startup.note_failure(false);
    startup.note_startup_drop();
    startup.note_startup_drop();
    EXPECT_TRUE(startup.drop_unstable(true, 5.0));
    startup.note_output(5.04, 1'010'000);
    startup.note_startup_drop();
    const std::vector<std::string> expected = {
        "seek recovery: first output frame pts=5.040s after_start=10ms after_keyframe=-1ms send_failures=0 "
        "receive_failures=1 decoded_before_output=0 corrupt_dropped=0 startup_dropped=3",
    };
    EXPECT_EQ(lines.lines(), expected);
}

}  // namespace
