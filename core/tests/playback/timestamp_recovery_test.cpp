// Timestamps the container gets wrong, through the exported functions on generated media: an MP4
// whose presentation times were overwritten with its decode times is rebuilt in display order;
// a live transport stream whose clock jumps plays on one continuous timeline (a seekable file
// keeps its own times); after a seek the audio, subtitle and video output shifts follow the
// re-anchoring rules; and every export of the timestamp chain gives its neutral answer for NULL.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/tests/playback/playback_media.h"
#include "testing/http/fake_server.h"

namespace ovidra::playback_tests {
namespace {

constexpr double kRecoveryFrame = 0.04;  // 25 fps

// Walks neighbouring frames once and returns the widest forward gap, handing the narrowest back
// through the pointer. A negative smallest means a frame went back in time. The return value
// starts at 0, so backward steps never show in it and callers have to look at both numbers.
template <typename Frame>
double largest_step(const std::vector<Frame>& frames, double* smallest) {
    // With fewer than two frames the loop does not run: the result is 0 and smallest stays 1e9,
    // which would satisfy every bound the tests set. Callers therefore wait for a minimum number
    // of frames before measuring.
    double largest = 0.0;
    *smallest = 1e9;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const double step = frames[i].pts - frames[i - 1].pts;
        largest = std::max(largest, step);
        *smallest = std::min(*smallest, step);
    }
    return largest;
}

struct OrderCase {
    const char* file;
    const char* what;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OrderCase. Without it a failing case would be printed as raw bytes instead of the file name.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.file; }

class PresentationOrder : public ::testing::TestWithParam<OrderCase> {};

// Without the rebuild the copy shows its pictures at their decode times: out of order, a frame
// back at every B-frame.
TEST_P(PresentationOrder, PicturesComeOutInDisplayOrderOnTheFrameGrid) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(playback_media(GetParam().file)), OVRA_OK);
    p.play();
    // 60 pictures at 0.04 s cover about 2.4 s of media. The wait is an ASSERT because front() and
    // back() below need a recording that is not empty.
    ASSERT_TRUE(p.host().wait_for_video_frames(60, 10s));
    const Recording r = p.host().snapshot();
    EXPECT_NEAR(r.video_frames.front().pts, 0.0, kRecoveryFrame + 0.001) << GetParam().what;
    double smallest = 0.0;
    const double largest = largest_step(r.video_frames, &smallest);
    EXPECT_GE(smallest, 0.0) << GetParam().what << ": no picture goes back in time";
    // Three frame lengths plus 1 ms is 0.121 s, so up to two missing pictures in a row are
    // tolerated, but no wider hole.
    EXPECT_LE(largest, 3 * kRecoveryFrame + 0.001) << GetParam().what;
    // The step bounds alone would accept a stream that runs at half speed, with every step 0.08 s.
    // Comparing the whole span catches that: 60 pictures must cover 59 x 0.04 = 2.36 s, give or
    // take 0.12 s.
    EXPECT_NEAR(r.video_frames.back().pts - r.video_frames.front().pts,
                static_cast<double>(r.video_frames.size() - 1) * kRecoveryFrame, 3 * kRecoveryFrame)
        << GetParam().what << ": the pictures keep the stream's pace";
}

INSTANTIATE_TEST_SUITE_P(Mp4, PresentationOrder,
                         ::testing::Values(OrderCase{"bframes.mp4", "reliable B-frame timestamps"},
                                           OrderCase{"bframes_pts_from_dts.mp4", "presentation times from DTS"}),
                         [](const ::testing::TestParamInfo<OrderCase>& param) {
                             // The name follows the position in Values above, so the two have to
                             // be kept in the same order. Every index after 0 gets the second
                             // name, and googletest needs unique names, so a third case needs a
                             // name of its own here.
                             return std::string(param.index == 0 ? "Reliable" : "PtsFromDts");
                         });

SyncPolicy policy_of(OvraPlayer* p) { return ovra_make_sync_policy(p); }

// Served without a length, the stream cannot seek: it counts as live.
void serve_live(testing::FakeServer& server, const std::string& path) {
    testing::Reply reply;
    reply.body_file = playback_media("clock_jump.ts");
    reply.content_type = "video/mp2t";
    // HTTP chunked framing carries no Content-Length, and this is what puts the player on the live
    // path. The same media opened from disk counts as a seekable file in the test below.
    reply.chunked = true;
    server.reply("GET", path, reply);
}

TEST(TransportRecovery, ALiveStreamWhoseClockJumpsPlaysOnOneTimeline) {
    testing::FakeServer server;
    serve_live(server, "/live.ts");
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(server.url("/live.ts")), OVRA_OK);
    SyncPolicy policy = policy_of(p.get());
    // A precondition for the rest: the timeline checks say something about recovery only if the
    // player has classed this source as live.
    ASSERT_EQ(ovra_is_live_or_dtv_transport_recovery_path(p.get(), &policy), 1);
    p.play();
    // Past the restart (3 s into the stream) in both lanes.
    ASSERT_TRUE(p.host().wait_for_video_frames(110, 20s));
    // With the audio step of 0.02 s used in the next test, 190 frames are about 3.8 s of sound,
    // which is past the restart at 3 s.
    ASSERT_TRUE(p.host().wait_for_audio_frames(190, 20s));
    const Recording r = p.host().snapshot();
    double smallest = 0.0;
    // Uncorrected, the step across the restart would be about 97 s, from 3 s to 100 s. The bound
    // of 0.5 s leaves room for a small seam but not for the raw clock.
    EXPECT_LE(largest_step(r.video_frames, &smallest), 0.5) << "the restart at 100 s is joined on";
    EXPECT_GE(smallest, 0.0);
    // The upper limit rules out raw times near 100 s. The lower one rules out a second part that
    // is laid over the first instead of after it.
    EXPECT_LT(r.video_frames.back().pts, 7.0);
    EXPECT_GT(r.video_frames.back().pts, 3.5) << "the second part follows the first";
    EXPECT_LE(largest_step(r.audio_frames, &smallest), 0.5);
    EXPECT_LT(r.audio_frames.back().pts, 7.0);
    EXPECT_GT(r.audio_frames.back().pts, 3.5);

    HostedPlayer file(testing::test_config(), host_never_blocking());
    ASSERT_EQ(file.open(playback_media("clock_jump.ts")), OVRA_OK);
    // The policy is built per player, so it has to be made again for the file before the path is
    // asked about.
    policy = policy_of(file.get());
    EXPECT_EQ(ovra_is_live_or_dtv_transport_recovery_path(file.get(), &policy), 0)
        << "a seekable file with a duration keeps its own timestamps";
    // The two calls are 87 s apart, far outside the audio window that the live path allows. Both
    // times must still come back exactly, which shows that no correction is applied or remembered
    // for the file.
    EXPECT_DOUBLE_EQ(ovra_correct_transport_stream_discontinuity_pts(file.get(), "audio", 1, 3.0), 3.0);
    EXPECT_DOUBLE_EQ(ovra_correct_transport_stream_discontinuity_pts(file.get(), "audio", 1, 90.0), 90.0);
}

// Feeds raw times straight into the correction and checks each answer. play() is not called, so
// the calls made here are what moves the recovery state.
TEST(TransportRecovery, AudioJumpsBeyondTheirWindowContinueOneStepOn) {
    testing::FakeServer server;
    serve_live(server, "/live.ts");
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(server.url("/live.ts")), OVRA_OK);
    // Audio step 0.02 s: forward window max(180 x 0.02, 2) = 3.6 s, backward max(60 x 0.02, 1) = 1.2 s.
    struct Step {
        double raw;
        double output;
        const char* why;
    };
    // The rows share one running correction and must stay in this order. 14.0 becomes 10.02, so
    // the correction is 3.98. 17.02 - 3.98 = 13.04 is 3.02 s on and passes. 15.52 - 3.98 = 11.54
    // is 1.5 s back, beyond 1.2 s, so it becomes 13.04 + 0.02 = 13.06 and the correction is now
    // 2.46. 15.54 - 2.46 = 13.08 follows normally.
    const Step steps[] = {
        {10.0, 10.0, "the first time is kept"},
        {14.0, 10.02, "+4 s is a jump: one step after the last"},
        {17.02, 13.04, "+3.02 s (after the correction) is inside the window"},
        {15.52, 13.06, "-1.5 s is a jump back"},
        {15.54, 13.08, "and the correction stays"},
    };
    for (const Step& s : steps)
        EXPECT_NEAR(ovra_correct_transport_stream_discontinuity_pts(p.get(), "audio", 1, s.raw), s.output, 1e-6)
            << s.why;
    // 2.46 is the correction left by the last rows of the table, so this has to come after the
    // loop and before the reset. The expected time is 17.54.
    EXPECT_NEAR(ovra_correct_transport_stream_discontinuity_pts(p.get(), "subtitle", 2, 20.0), 20.0 - 2.46, 1e-6)
        << "a subtitle takes the audio correction while video has none";
    // After the reset 50.0 counts as a first time again and is kept. With the old state it would
    // be 50 - 2.46 = 47.54, a jump from 13.08, and would come out as 13.10.
    ovra_reset_transport_stream_recovery_state(p.get());
    EXPECT_DOUBLE_EQ(ovra_correct_transport_stream_discontinuity_pts(p.get(), "audio", 1, 50.0), 50.0);
}

// True once a receipt reports that the seek to exactly this target landed. A receipt for the same
// target with another terminal kind does not count. The target is in microseconds, while ovra_seek
// takes seconds: 2.0 there is 2'000'000 here.
bool landed(const Recording& r, int64_t target_us) {
    for (const FfiSeekLandingTerminalReceiptV1& t : r.seek_receipts)
        if (t.target_us == target_us && t.terminal_kind == OVRA_SEEK_LANDED) return true;
    return false;
}

// A transport stream re-anchors its output after a seek: the seek (in Ready, so no decode thread
// moves the state) leaves the preroll armed for the target of 2 s.
TEST(OutputAnchoring, ShiftsAfterASeekFollowTheReanchoringRules) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(playback_media("bframes_start_10s.ts")), OVRA_OK);
    ASSERT_EQ(policy_of(p.get()).output_reanchor, 1);
    ASSERT_EQ(ovra_seek(p.get(), 2.0), OVRA_OK);
    // A successful return from ovra_seek is not taken as arrival. The anchor calls below depend on
    // the landed target, so the test waits for its receipt first.
    ASSERT_TRUE(p.host().wait_until([](const Recording& r) { return landed(r, 2'000'000); }, 10s));

    struct Audio {
        double pts;
        double output;
        const char* why;
    };
    // The order matters. 30.0 is 28 s from the target and sets no shift. 100.0 is 98 s away, so it
    // sets a shift of 2 - 100 = -98 s, and 101.0 then gives 3.0. The checks after the loop build
    // on this audio shift.
    for (const Audio& a :
         {Audio{30.0, 30.0, "within 60 s of the target: kept"}, Audio{0.5, 0.5, "at the start of the timeline: kept"},
          Audio{100.0, 2.0, "60 s or more away: re-anchored onto the target"},
          Audio{101.0, 3.0, "and the shift stays"}})
        EXPECT_NEAR(ovra_maybe_reanchor_output_pts(p.get(), "audio", a.pts), a.output, 1e-6) << a.why;
    // 50 - 98 would be -48 s; the output is held at 0 instead of going negative.
    EXPECT_NEAR(ovra_adjust_output_pts(p.get(), "audio", 50.0), 0.0, 1e-9) << "a shifted time stops at 0";
    // The video lane gets its time back unchanged here, although it is 98 s off the target.
    // Pictures are re-anchored only through the plan and commit pair below.
    EXPECT_DOUBLE_EQ(ovra_maybe_reanchor_output_pts(p.get(), "video", 100.0), 100.0);

    OvraVideoAnchorPlan plan;
    // Planning works out a result and leaves the anchor as it is until the commit. 100.5 with the
    // audio shift gives 2.5; a shift of the picture's own would have put it on 2.0, so the value
    // tells the two apart.
    ovra_plan_video_anchor(p.get(), &plan, 100.5);
    EXPECT_EQ(plan.changed, 1);
    EXPECT_EQ(plan.kind, 2u) << "the audio shift fits the picture";
    EXPECT_STREQ(plan.adopted_lane, "audio");
    EXPECT_NEAR(plan.output_pts, 2.5, 1e-6);
    EXPECT_EQ(ovra_commit_video_anchor_plan(p.get(), &plan), 1);
    // A plan is good for one anchor state. The first commit changed that state, so the same plan
    // is refused the second time.
    EXPECT_EQ(ovra_commit_video_anchor_plan(p.get(), &plan), 0) << "the anchor moved on since the plan";
    EXPECT_EQ(ovra_video_anchor_shift_us(p.get()), -98'000'000);
    const OvraVideoAnchorSnapshot anchor = ovra_video_anchor_snapshot(p.get());
    // Works from the snapshot record alone, without the player: 101 - 98 = 3.
    EXPECT_NEAR(ovra_video_anchor_apply(&anchor, 101.0), 3.0, 1e-6);
    ovra_plan_video_anchor(p.get(), &plan, 102.0);
    EXPECT_EQ(plan.changed, 0) << "later pictures carry the committed shift";
    EXPECT_NEAR(plan.output_pts, 4.0, 1e-6);
    // A plan that changes nothing is still accepted, so a caller need not treat it as a failure.
    EXPECT_EQ(ovra_commit_video_anchor_plan(p.get(), &plan), 1);

    EXPECT_NEAR(ovra_maybe_reanchor_output_pts(p.get(), "subtitle", 100.0), 2.0, 1e-6)
        << "a subtitle adopts the shift of a lane that puts it near the target";

    const OvraVideoTsBinding binding = ovra_video_ts_authority_capture_binding(p.get());
    // The committed epoch runs one ahead of the seek generation, so the two cannot be compared
    // directly.
    EXPECT_EQ(binding.committed_seek_epoch, uint64_t(ovra_get_current_seek_generation(p.get())) + 1);
    EXPECT_EQ(ovra_video_anchor_commit(p.get(), anchor.sequence - 1, 1, 0, 0, &binding), 0) << "stale sequence";
    // The sequence is read again after the last commit, so that in the next call the binding is
    // the only thing that does not match.
    const OvraVideoAnchorSnapshot now = ovra_video_anchor_snapshot(p.get());
    OvraVideoTsBinding other = binding;
    ++other.decoder_boundary_count;
    EXPECT_EQ(ovra_video_anchor_commit(p.get(), now.sequence, 1, 0, 0, &other), 0) << "stale binding";
    // The same sequence goes through with the true binding, which also shows that the refused
    // commit before it did not use the sequence up.
    EXPECT_EQ(ovra_video_anchor_commit(p.get(), now.sequence, 1, 0, 0, &binding), 1);
    ovra_video_anchor_reset(p.get());
    EXPECT_EQ(ovra_video_anchor_shift_us(p.get()), 0);
}

// A subtitle event seconds past the landing that is re-anchored first must not give the pictures
// its shift: beside a picture lane it takes none of its own, and the first picture rebases onto
// the target itself.
TEST(OutputAnchoring, ASubtitleReanchoredFirstLeavesThePicturesTheirOwnShift) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(playback_media("bframes_start_10s.ts")), OVRA_OK);
    ASSERT_EQ(ovra_seek(p.get(), 2.0), OVRA_OK);
    ASSERT_TRUE(p.host().wait_until([](const Recording& r) { return landed(r, 2'000'000); }, 10s));

    // 106.0 is 104 s from the target, a distance at which audio would be re-anchored. Had the
    // subtitle set its own shift of -104 s, a picture at 100.0 that adopted it would fall before
    // the start of the timeline.
    EXPECT_DOUBLE_EQ(ovra_maybe_reanchor_output_pts(p.get(), "subtitle", 106.0), 106.0)
        << "no shift taken from the subtitle's own time";
    OvraVideoAnchorPlan plan;
    ovra_plan_video_anchor(p.get(), &plan, 100.0);
    EXPECT_EQ(plan.adopted, 0) << plan.adopted_lane;
    EXPECT_NEAR(plan.output_pts, 2.0, 1e-6) << "the picture lands on the target";
    // Needed before the next check: the subtitle can adopt the shift of 2 - 100 = -98 s only once
    // it is committed. 106 - 98 = 8 then keeps the subtitle 6 s behind the picture, as in the
    // source.
    ASSERT_EQ(ovra_commit_video_anchor_plan(p.get(), &plan), 1);
    EXPECT_NEAR(ovra_maybe_reanchor_output_pts(p.get(), "subtitle", 106.0), 8.0, 1e-6)
        << "then the subtitle adopts the pictures' shift";
}

TEST(TimestampExports, ANullPlayerOrRecordGivesTheNeutralAnswer) {
    // These records have no initialiser here because the planning calls must fill them in even for
    // a NULL player. Later cases and the void calls reuse them, so the planning cases have to run
    // first.
    OvraVideoClipBoundaryPlan clip;
    OvraTransportRecoveryPlan transport;
    OvraVideoAnchorPlan anchor;
    OvraSubtitleTimingContract contract;
    const OvraVideoTsBinding zero{};
    struct Case {
        const char* name;
        std::function<bool()> neutral;
    };
    // 7.5 is not zero, so a time passed through cannot be mistaken for a default answer, and it is
    // exact in binary, so == is enough. The lambdas hold references to the locals above and must
    // not outlive this test.
    const Case cases[] = {
        {"capture_binding",
         [&] {
             const OvraVideoTsBinding b = ovra_video_ts_authority_capture_binding(nullptr);
             return ovra_video_ts_binding_matches(&b, &zero) == 1;
         }},
        {"commit_seek_generation",
         [&] {
             const OvraVideoTsBinding b = ovra_video_ts_authority_commit_seek_generation_locked(nullptr, 1, 1, 0);
             return ovra_video_ts_binding_matches(&b, &zero) == 1;
         }},
        {"commit_decoder_boundary",
         [&] {
             const OvraVideoTsBinding b = ovra_video_ts_authority_commit_decoder_boundary(nullptr, 1, nullptr);
             return ovra_video_ts_binding_matches(&b, &zero) == 1;
         }},
        {"commit_steady_state_migration",
         [&] {
             const OvraVideoTsBinding b = ovra_video_ts_authority_commit_steady_state_migration(nullptr, 3, 1);
             return ovra_video_ts_binding_matches(&b, &zero) == 1;
         }},
        {"correct_clip_boundary", [] { return ovra_correct_clip_boundary_pts(nullptr, "audio", 7.5) == 7.5; }},
        {"plan_video_clip_boundary",
         [&] { return ovra_plan_video_clip_boundary_pts(nullptr, &clip, 7.5) == 7.5 && clip.valid == 0; }},
        {"correct_transport",
         [] { return ovra_correct_transport_stream_discontinuity_pts(nullptr, "audio", 0, 7.5) == 7.5; }},
        {"plan_video_transport",
         [&] {
             return ovra_plan_video_transport_discontinuity_pts(nullptr, 0, &transport, 7.5) == 7.5 &&
                    transport.valid == 0;
         }},
        {"live_transport_path", [] { return ovra_is_live_or_dtv_transport_recovery_path(nullptr, nullptr) == 0; }},
        {"anchor_shift", [] { return ovra_video_anchor_shift_us(nullptr) == 0; }},
        {"anchor_snapshot", [] { return ovra_video_anchor_snapshot(nullptr).sequence == 0; }},
        {"anchor_apply", [] { return ovra_video_anchor_apply(nullptr, 7.5) == 7.5; }},
        {"anchor_commit", [&] { return ovra_video_anchor_commit(nullptr, 0, 1, 0, 0, &zero) == 0; }},
        {"audio_anchor_snapshot", [] { return ovra_audio_seek_pts_anchor_snapshot(nullptr).state == 0; }},
        {"plan_video_anchor",
         [&] {
             ovra_plan_video_anchor(nullptr, &anchor, 7.5);
             return anchor.changed == 0 && anchor.output_pts == 7.5;
         }},
        {"commit_video_anchor", [&] { return ovra_commit_video_anchor_plan(nullptr, &anchor) == 0; }},
        {"adjust_output", [] { return ovra_adjust_output_pts(nullptr, "audio", 7.5) == 7.5; }},
        {"reanchor_output", [] { return ovra_maybe_reanchor_output_pts(nullptr, "subtitle", 7.5) == 7.5; }},
        {"audio_after_seek", [] { return ovra_resolve_audio_output_pts_after_seek(nullptr, 1, 7.5).verdict == 0; }},
        {"decoder_transition",
         [] { return ovra_resolve_video_decoder_transition(nullptr, nullptr, nullptr).kind == 0; }},
        {"subtitle_timing",
         [&] { return ovra_resolve_subtitle_timing_contract(nullptr, nullptr, nullptr, &contract) == 0; }},
    };
    // EXPECT lets the remaining cases run after a failure, and the name tells which export gave
    // the wrong answer.
    for (const Case& c : cases) EXPECT_TRUE(c.neutral()) << c.name;
    // The void calls only must not touch anything.
    ovra_video_ts_authority_publish_binding(nullptr);
    ovra_video_ts_authority_tap_video_packet(nullptr, nullptr);
    ovra_commit_video_clip_boundary_plan(nullptr, &clip);
    ovra_commit_video_transport_recovery_plan(nullptr, &transport);
    ovra_reset_transport_stream_recovery_state(nullptr);
    ovra_reset_clip_boundary_state(nullptr);
    ovra_video_anchor_reset(nullptr);
    ovra_video_anchor_rebind_generation(nullptr, &zero);

    // On a player, the records decide: NULL plans and a steady-state transition of 2 are refused.
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(playback_media("bframes.mp4")), OVRA_OK);
    const OvraVideoTsBinding before = ovra_video_ts_authority_capture_binding(p.get());
    // A source id of 1 also proves that this binding is not the zero one, so the comparisons below
    // can tell a refusal from the player's current state.
    EXPECT_EQ(before.source_id, 1u) << "the first open's source";
    const OvraVideoTsBinding refused = ovra_video_ts_authority_commit_steady_state_migration(p.get(), 9, 2);
    // A refusal is reported as the zero binding, not as the binding still in force. The caller has
    // to check for it before using the result.
    EXPECT_EQ(ovra_video_ts_binding_matches(&refused, &zero), 1);
    const OvraVideoTsBinding after = ovra_video_ts_authority_capture_binding(p.get());
    EXPECT_EQ(ovra_video_ts_binding_matches(&before, &after), 1) << "a refused migration changes nothing";
    EXPECT_EQ(ovra_plan_video_clip_boundary_pts(p.get(), nullptr, 7.5), 7.5);
    EXPECT_EQ(ovra_commit_video_anchor_plan(p.get(), nullptr), 0);
    EXPECT_EQ(ovra_resolve_subtitle_timing_contract(p.get(), nullptr, nullptr, &contract), 0);
    const OvraVideoTsBinding reopen_without_flush =
        ovra_video_ts_authority_commit_seek_generation_locked(p.get(), 0, 1, 0);
    // The player is open and its own binding is not zero, so this zero answer comes from the
    // arguments and not from a missing player.
    EXPECT_EQ(ovra_video_ts_binding_matches(&reopen_without_flush, &zero), 1);
}

}  // namespace
}  // namespace ovidra::playback_tests
