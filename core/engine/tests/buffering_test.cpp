// Whether a picture was output recently enough that a short video queue is no reason to buffer:
// at start-up and right after a seek the first picture may take up to 30 s, in steady playback
// 750 ms without one counts as starved.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/engine/buffering.h"
#include "core/engine/player.h"

namespace ovra::engine {
namespace {

TEST(Buffering, RecentVideoOutputWindowFollowsStartUpAndSeekPreroll) {
    constexpr int64_t kLast = 100'000'000;
    const struct {
        const char* what;
        bool first_frame_delivered;
        bool preroll_armed;
        int64_t age_us;
        bool recent;
    } cases[] = {
        {"start-up, 29 s", false, false, 29'000'000, true},
        {"start-up, 31 s", false, false, 31'000'000, false},
        {"steady playback, 0.7 s", true, false, 700'000, true},
        {"steady playback, 0.8 s", true, false, 800'000, false},
        {"after a seek, 29 s", true, true, 29'000'000, true},
        {"after a seek, 31 s", true, true, 31'000'000, false},
        {"output time ahead of now", true, false, -5'000, true},
    };
    for (const auto& c : cases) {
        OvraPlayer* p = ovra_create(nullptr);
        ASSERT_NE(p, nullptr);
        p->last_video_output_us.store(kLast);
        p->first_video_frame.store(c.first_frame_delivered ? 1 : 0);
        p->seek_recovery.preroll_active.store(c.preroll_armed ? 1 : 0);
        EXPECT_EQ(has_recent_video_output(p, kLast + c.age_us), c.recent) << c.what;
        ovra_destroy(p);
    }

    OvraPlayer* p = ovra_create(nullptr);
    p->first_video_frame.store(1);
    EXPECT_FALSE(has_recent_video_output(p, kLast)) << "no picture output yet";
    ovra_destroy(p);
}

// The liveness snapshot a host or the buffering log reads when nothing could be asked: it names
// the generation asked about and an age that proves nothing.
TEST(Buffering, SystemALivenessSnapshotDefaultsNameTheGenerationAndNoAge) {
    OvraPlayer* p = ovra_create(nullptr);
    ASSERT_NE(p, nullptr);
    const struct {
        const char* what;
        OvraPlayer* player;
        int64_t generation;
    } cases[] = {{"null player", nullptr, 5}, {"negative generation", p, -1}};
    for (const auto& c : cases) {
        const FfiSystemAVisibleLivenessSnapshot s =
            ovra_buffering_system_a_visible_liveness_snapshot(c.player, c.generation);
        EXPECT_EQ(s.recent, 0) << c.what;
        EXPECT_EQ(s.seek_generation, c.generation) << c.what;
        EXPECT_EQ(s.continuity_anchor_generation, 0u) << c.what;
        EXPECT_EQ(s.anchor_age_us, INT64_MAX) << c.what;
        EXPECT_EQ(s.hold_window_us, 0) << c.what;
    }
    ovra_destroy(p);
}

}  // namespace
}  // namespace ovra::engine
