// Generic ASF/VC-1 after a seek: audio re-anchors onto the preroll target and lends its shift to
// the video anchor; without audio the video anchors on the target itself, and late audio then
// aligns with that committed video anchor.
#include <gtest/gtest.h>

#include <cmath>

#include "core/engine/player.h"

namespace ovra::engine {
namespace {

// A player as a seek to 10 s leaves it: ASF/VC-1 mode on and its binding published, the preroll
// active with neither audio nor video done. Nothing is opened, so the tests hand in source times
// directly, and an anchor's shift is the target less the source time that set it. The struct owns
// the player and destroys it.
struct AsfPlayerAfterSeek {
    OvraPlayer* p = ovra_create(nullptr);
    AsfPlayerAfterSeek() {
        p->timing.asf_vc1_mode.store(1);
        ovra_video_ts_authority_publish_binding(p);
        SeekRecovery& r = p->seek_recovery;
        r.preroll_target_us.store(10'000'000);
        r.preroll_audio_done.store(0);
        r.preroll_video_done.store(0);
        r.preroll_active.store(1);
    }
    ~AsfPlayerAfterSeek() { ovra_destroy(p); }
};

TEST(AsfVc1Anchor, AudioReanchorsOnTheTargetAndTheVideoAdoptsItsShift) {
    AsfPlayerAfterSeek player;
    OvraPlayer* p = player.p;
    EXPECT_EQ(ovra_resolve_audio_output_pts_after_seek(p, 0, 1.0).verdict, 0u) << "no pts: rejected";
    EXPECT_EQ(ovra_resolve_audio_output_pts_after_seek(p, 1, -1.0).verdict, 0u);
    // An odd version means a track transition is running, an even one that it has ended, so the
    // call held here goes through at version 2.
    p->timing.audio_transition_version.store(1);
    EXPECT_EQ(ovra_resolve_audio_output_pts_after_seek(p, 1, 0.2).verdict, 1u) << "held while a transition runs";
    p->timing.audio_transition_version.store(2);

    // The shift is 10.0 - 0.2 = 9.8 s; audio at 0.3 then comes out at 10.1, and video at 0.25,
    // with audio as its donor, at 10.05.
    OvraAudioOutputPtsVerdict v = ovra_resolve_audio_output_pts_after_seek(p, 1, 0.2);
    EXPECT_EQ(v.verdict, 2u);
    EXPECT_NEAR(v.pts, 10.0, 1e-6) << "an early audio time is moved onto the target";
    EXPECT_EQ(ovra_audio_seek_pts_anchor_snapshot(p).state, 1u);
    v = ovra_resolve_audio_output_pts_after_seek(p, 1, 0.3);
    EXPECT_NEAR(v.pts, 10.1, 1e-6) << "later audio keeps the anchor's shift";

    OvraVideoAnchorPlan plan;
    ovra_plan_video_anchor(p, &plan, 0.25);
    EXPECT_EQ(plan.kind, 2u);
    EXPECT_EQ(plan.donor_path, 1);
    EXPECT_STREQ(plan.adopted_lane, "audio");
    EXPECT_NEAR(plan.output_pts, 10.05, 1e-6);
    EXPECT_EQ(ovra_commit_video_anchor_plan(p, &plan), 1);
    EXPECT_EQ(ovra_video_anchor_shift_us(p), 9'800'000);
}

TEST(AsfVc1Anchor, WithoutAudioTheVideoAnchorsOnTheTargetAndLateAudioFollowsIt) {
    AsfPlayerAfterSeek player;
    OvraPlayer* p = player.p;
    OvraVideoAnchorPlan plan;
    // 10.0 - 0.5 gives a shift of 9.5 s. The plan is committed before audio is resolved, so audio
    // at 0.6 lands on 10.1 and is not moved onto 10.0 as in the test above.
    ovra_plan_video_anchor(p, &plan, 0.5);
    EXPECT_EQ(plan.kind, 4u) << "no audio stream: the preroll target anchors the picture";
    EXPECT_EQ(plan.shift_us, 9'500'000);
    EXPECT_NEAR(plan.output_pts, 10.0, 1e-6);
    EXPECT_EQ(ovra_commit_video_anchor_plan(p, &plan), 1);

    const OvraAudioOutputPtsVerdict v = ovra_resolve_audio_output_pts_after_seek(p, 1, 0.6);
    EXPECT_EQ(v.verdict, 2u);
    EXPECT_NEAR(v.pts, 10.1, 1e-6) << "late audio takes the committed video shift";
    EXPECT_EQ(ovra_audio_seek_pts_anchor_snapshot(p).state, 2u);
    EXPECT_EQ(ovra_resolve_audio_output_pts_after_seek(p, 1, 50.0).verdict, 2u) << "now anchored: output";

    // The committed shift is used again, 30.0 + 9.5 = 39.5, so the plan changes nothing.
    ovra_plan_video_anchor(p, &plan, 30.0);
    EXPECT_EQ(plan.changed, 0);
    EXPECT_NEAR(plan.output_pts, 39.5, 1e-6);
}

}  // namespace
}  // namespace ovra::engine
