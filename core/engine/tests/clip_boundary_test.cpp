// Blu-ray clip boundaries on a player whose demuxer reads a libbluray playlist: a lane whose
// times restart at a new clip continues after its last time, and nothing moves on other media.
#include <gtest/gtest.h>

#include "core/engine/player.h"

namespace ovra::engine {
namespace {

struct PlayerOnPlaylist {
    OvraPlayer* p = ovra_create(nullptr);
    PlayerOnPlaylist() { p->demuxer.open.custom_io = media::kBlurayReader; }
    ~PlayerOnPlaylist() { ovra_destroy(p); }
};

TEST(ClipBoundary, AudioThatLeavesTheClocksJumpWindowFollowsOnFromItsLastTime) {
    PlayerOnPlaylist player;
    OvraPlayer* p = player.p;
    // The accepted window is -2 s .. +5 s around the last corrected time.
    struct Step {
        double raw;
        double output;
        const char* why;
    };
    const Step steps[] = {
        {100.0, 100.0, "the first time is kept"},
        {104.0, 104.0, "+4 s is inside the window"},
        {0.5, 104.001, "the next clip restarts its clock: 1 ms after the last time"},
        {1.5, 105.001, "and keeps the correction"},
    };
    for (const Step& s : steps) EXPECT_NEAR(ovra_correct_clip_boundary_pts(p, "audio", s.raw), s.output, 1e-6) << s.why;
    EXPECT_NEAR(ovra_correct_clip_boundary_pts(p, "subtitle", 2.0), 2.0 + 103.501, 1e-6)
        << "a subtitle takes the audio correction";
    EXPECT_EQ(p->timing.clip.subtitle_correction_us.load(), 103'501'000);

    ovra_reset_clip_boundary_state(p);
    EXPECT_DOUBLE_EQ(ovra_correct_clip_boundary_pts(p, "audio", 0.5), 0.5) << "a seek starts over";
}

TEST(ClipBoundary, AVideoPlanCorrectsOnlyWhenCommittedAndFollowsTheAudioClock) {
    PlayerOnPlaylist player;
    OvraPlayer* p = player.p;
    ovra_sync_set_frame_duration(&p->clock, 0.04);
    OvraVideoClipBoundaryPlan plan;
    EXPECT_DOUBLE_EQ(ovra_plan_video_clip_boundary_pts(p, &plan, 50.0), 50.0);
    EXPECT_EQ(plan.valid, 1);
    EXPECT_EQ(plan.has_new_correction, 0) << "no last time yet";
    ovra_commit_video_clip_boundary_plan(p, &plan);

    ovra_sync_update_audio_clock(&p->clock, 50.0);
    EXPECT_NEAR(ovra_plan_video_clip_boundary_pts(p, &plan, 0.2), 50.04, 1e-6)
        << "a restarted clip continues one frame after the last picture";
    EXPECT_EQ(plan.has_new_correction, 1);
    EXPECT_EQ(plan.new_correction_us, 49'840'000);
    EXPECT_NEAR(ovra_plan_video_clip_boundary_pts(p, &plan, 0.2), 50.04, 1e-6) << "a plan alone moves nothing";
    ovra_commit_video_clip_boundary_plan(p, &plan);
    EXPECT_NEAR(ovra_plan_video_clip_boundary_pts(p, &plan, 0.24), 50.08, 1e-6) << "committed: the correction stays";
    EXPECT_EQ(plan.has_new_correction, 0);

    // A picture far ahead of the audio clock came loose from it (gap above progress + grace).
    ovra_commit_video_clip_boundary_plan(p, &plan);
    ovra_sync_update_audio_clock(&p->clock, 50.1);
    ovra_plan_video_clip_boundary_pts(p, &plan, 4.0);
    EXPECT_EQ(plan.detached, 1);
    EXPECT_NEAR(plan.corrected_pts, 50.12, 1e-6);

    p->demuxer.open.custom_io = media::kNoCustomIo;
    EXPECT_DOUBLE_EQ(ovra_plan_video_clip_boundary_pts(p, &plan, 0.2), 0.2) << "only a libbluray playlist corrects";
    EXPECT_EQ(plan.valid, 0);
    EXPECT_DOUBLE_EQ(ovra_correct_clip_boundary_pts(p, "audio", 0.2), 0.2);
}

}  // namespace
}  // namespace ovra::engine
