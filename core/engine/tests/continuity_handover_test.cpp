// The successor hand-over and the shared audible route through the exports, on two real
// players: the successor's video tokens and consumed reports, the audible router, sample tokens
// and stages, the render path, probation, commit, cut-over, teardown authorisation, rollback,
// and the full token tables. The test thread stands in for the host's callbacks by pushing the
// dispatch frames itself.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "core/engine/tests/continuity_fixture.h"

namespace {

using namespace ovra::continuity_tests;

// Render reports must carry the same router id as the descriptor sent by bind_router. A descriptor
// that leaves the instance at zero is answered 0, as the route test shows.
constexpr uint64_t kRouterId = 71;
constexpr uint64_t kRouterInstance = 72;
constexpr uint64_t kHostTime = 1000;
constexpr uint64_t kHostId = 9;

// A successor prepared under A's ticket, created, detached, bound at birth, opened on the
// decoded path and published (leg 4).
struct HandOver : Ticketed {
    // Owned here: created in the constructor and destroyed in the destructor. A is p, which comes
    // from the base.
    OvraPlayer* b = nullptr;
    // B's own binding, filled at birth and passed with B's calls; the inherited binding is A's,
    // and mixing the two is answered 2.
    FfiPlaybackContinuityBinding bb{};
    FfiPlaybackContinuityOperation op{};
    FfiSuccessorVideoConsumedReceipt receipt{};
    // Written by both consumed() and rendered(), since a video report commits a successor without
    // audio and a render report commits one with audio. A status of 0 after a call means that call
    // did not commit.
    FfiSuccessorCommit commit{};
    FfiSuccessorCutover cutover{};
    FfiSharedAudibleRouterBinding router{};
    // Both counters are raised before use, so the first report carries 1. The render counter moves
    // when a report is built, so two reports built on one render token still differ in sequence.
    uint64_t video_sequence = 0;
    uint64_t render_sequence = 0;

    // The steps depend on each other: prepare yields the grant, the grant yields B's binding, and
    // the open is finished with that binding and the ticket. The checks are EXPECT because the
    // ASSERT macros return from the function and cannot be used in a constructor.
    explicit HandOver(const char* file = "h264_aac.mp4") {
        FfiSuccessorBirthGrant grant{};
        EXPECT_EQ(prepare(&grant, &op), 1);
        b = ovra_create(nullptr);
        ovra_playback_continuity_detach_player(b);
        EXPECT_EQ(ovra_playback_continuity_bind_candidate_at_birth(b, &grant, &bb), 1);
        EXPECT_EQ(ovra_open(b, fixture(file).c_str()), 0);
        FfiPlaybackPhysicalOpenReceipt open{};
        EXPECT_EQ(ovra_playback_continuity_finish_successor_open(c, b, &bb, &ticket, 0, &open, &op), 1);
        EXPECT_EQ(op.leg, 4u);
    }
    // A derived destructor runs before its base's, so B goes while the coordinator and A held by
    // the base are still there.
    ~HandOver() { ovra_destroy(b); }

    // Inside B's video callback for the frame at pts.
    int32_t capture_video(int64_t pts, FfiSuccessorVideoConsumptionToken* t) {
        // The last argument is the frame identity that the token later carries. Using pts + 1
        // keeps it different for each pts and non-zero at pts 0; pts 40'000 gives 40'001.
        ContinuityVideoDispatchFrame frame{};
        EXPECT_EQ(
            ovra_playback_continuity_begin_video_callback_dispatch(&frame, b, pts, static_cast<uint64_t>(pts) + 1), 1);
        // The capture has to fall between begin and end, because a token is only given inside the
        // player's own callback. The answer is kept in r so that the dispatch is closed whatever
        // it is.
        const int32_t r = ovra_core_internal_capture_successor_video_consumption_token_if_current(c, b, &bb, pts, t);
        ovra_playback_continuity_end_video_callback_dispatch(&frame);
        return r;
    }
    // Builds the report a host would send for a shown frame. The presented time has to equal the
    // token's pts; one microsecond more is answered 0.
    int32_t consumed(const FfiSuccessorVideoConsumptionToken& t, uint64_t host_id = 5) {
        FfiSuccessorVideoConsumedReport r = headed<FfiSuccessorVideoConsumedReport>();
        r.token = t;
        r.host_id = host_id;
        r.host_sequence = ++video_sequence;
        r.presented_us = t.pts_us;
        return ovra_core_internal_submit_successor_video_consumed_if_current(c, b, &bb, &r, &receipt, &commit, &cutover,
                                                                             &op);
    }
    // Two frames shown apart_ns apart on the coordinator's clock (from 2 s, the ticket).
    void show_two_frames(uint64_t apart_ns) {
        // The frames are 40 ms apart in pts whatever apart_ns is, so only the coordinator's clock
        // varies between callers. A failed ASSERT leaves this helper alone; the calling test
        // carries on and has to check the outcome itself.
        FfiSuccessorVideoConsumptionToken first{};
        FfiSuccessorVideoConsumptionToken second{};
        ASSERT_EQ(capture_video(40'000, &first), 1);
        ASSERT_EQ(consumed(first), 1);
        // The first report was made at 2 s, so moving the clock here sets the distance between the
        // two reports: an apart_ns of 1.5 s puts the second at 3.5 s.
        clock.set(2 * kSecondNs + apart_ns);
        ASSERT_EQ(capture_video(80'000, &second), 1);
        ASSERT_EQ(consumed(second), 1);
    }

    // The id is a parameter so that a test can offer a second router. The router member is the
    // output of every call, including a refused one, so a test that goes on afterwards puts the
    // accepted binding back.
    int32_t bind_router(uint64_t id = kRouterId) {
        FfiSharedAudibleRouterDescriptor d = headed<FfiSharedAudibleRouterDescriptor>();
        d.status = 1;
        d.router_id = id;
        d.router_instance = kRouterInstance;
        return ovra_core_internal_bind_shared_audible_router_if_current(c, p, &binding, &d, &router);
    }
    // Inside the player's audio callback for a buffer of n samples at pts.
    int32_t capture_audio(OvraPlayer* player, const FfiPlaybackContinuityBinding& pb, int64_t pts,
                          FfiAudibleSampleToken* t, uint64_t n = 1024) {
        // The dispatch frame states which buffer the callback is for, by pts and sample count; the
        // capture below must name the same pair or it is answered 5.
        ContinuityAudioDispatchFrame frame{};
        EXPECT_EQ(ovra_playback_continuity_begin_audio_callback_dispatch(&frame, player, pts, n,
                                                                         static_cast<uint64_t>(pts) + 7),
                  1);
        const int32_t r = ovra_core_internal_capture_audible_sample_token_if_current(c, player, &pb, pts, n, t);
        ovra_playback_continuity_end_audio_callback_dispatch(&frame);
        return r;
    }
    // Stage 1 is the audible stage and carries the host's time, its id and the whole buffer's
    // sample count. For another stage those fields stay as headed() left them.
    int32_t stage(OvraPlayer* player, const FfiPlaybackContinuityBinding& pb, const FfiAudibleSampleToken& t,
                  FfiAudibleSampleStageReceipt* out, uint32_t stage = 1) {
        FfiAudibleSampleStageReport r = headed<FfiAudibleSampleStageReport>();
        r.stage = stage;
        r.token = t;
        if (stage == 1) {
            r.host_time = kHostTime;
            r.host_id = kHostId;
            r.sample_count = t.sample_count;
        }
        return ovra_core_internal_submit_audible_sample_stage_if_current(c, player, &pb, &router, &r, out);
    }
    // A captured and audibly staged buffer of the player.
    FfiAudibleSampleToken audible(OvraPlayer* player, const FfiPlaybackContinuityBinding& pb, int64_t pts) {
        FfiAudibleSampleToken t{};
        FfiAudibleSampleStageReceipt staged{};
        EXPECT_EQ(capture_audio(player, pb, pts, &t), 1);
        EXPECT_EQ(stage(player, pb, t, &staged), 1);
        return t;
    }
    // Each acquired token replaces the one before it, so a token has to be reported before the
    // next acquire; a report on the older one is answered 2.
    FfiAudibleRouteRenderToken acquire() {
        FfiAudibleRouteRenderToken t{};
        EXPECT_EQ(ovra_core_internal_acquire_audible_route_render_token_if_current(c, &router, &t), 1);
        return t;
    }
    // Outcome 1 reads the sample token, so s must not be null then. Other outcomes carry no sample
    // and may pass nullptr.
    FfiAudibleRouteRenderedReport render_report(const FfiAudibleRouteRenderToken& t, const FfiAudibleSampleToken* s,
                                                uint32_t outcome) {
        FfiAudibleRouteRenderedReport r = headed<FfiAudibleRouteRenderedReport>();
        r.outcome = outcome;
        r.render_token = t;
        r.router_id = kRouterId;
        r.host_render_sequence = ++render_sequence;
        if (outcome == 1) {
            r.sample_token = *s;
            r.rendered_sample_count = s->sample_count;
            r.render_start_us = s->pts_us;
            // 21'333 us is the length of 1024 samples at 48 000 a second. The end assumes the
            // default buffer size: a buffer at pts 21'333 ends at 42'666.
            r.render_end_us = s->pts_us + 21'333;
        }
        return r;
    }
    // The receipt is optional, but commit, cutover and op are overwritten on each call, so a test
    // reads them before it reports again.
    int32_t rendered(const FfiAudibleRouteRenderedReport& r, FfiAudibleRouteRenderedReceipt* out = nullptr) {
        FfiAudibleRouteRenderedReceipt local{};
        return ovra_core_internal_submit_audible_route_rendered_if_current(c, &router, &r, out ? out : &local, &commit,
                                                                           &cutover, &op);
    }
    // Can be called at any time: it answers 2 until the video is confirmed and B has an audible
    // buffer, 1 when it begins, and 4 with the same lease when repeated.
    int32_t probation(FfiAudibleRouteLease* lease) {
        return ovra_core_internal_begin_successor_audible_probation_if_ready(c, b, &bb, &router, &ticket, lease, &op);
    }
    // Router bound, video confirmed, B's first buffer audible, probation begun (route stage 3).
    void into_probation() {
        // The order matters: buffers cannot be captured without a router, and probation is refused
        // until both the confirmed video and an audible buffer of B exist. The clock is left at
        // 2.5 s.
        ASSERT_EQ(bind_router(), 1);
        show_two_frames(kSecondNs / 2);
        audible(b, bb, 0);
        FfiAudibleRouteLease lease{};
        ASSERT_EQ(probation(&lease), 1);
        ASSERT_EQ(lease.route_stage, 3u);
    }
};

TEST(ContinuityHandOver, AVideoTokenIsCapturedOnlyInsideTheSuccessorsOwnCallback) {
    HandOver h;
    FfiSuccessorVideoConsumptionToken t{};
    // No dispatch is open on this thread, so the capture is refused, yet the output still gets its
    // size filled in.
    EXPECT_EQ(ovra_core_internal_capture_successor_video_consumption_token_if_current(h.c, h.b, &h.bb, 100, &t), 0);
    EXPECT_EQ(t.size, 176u);

    struct Case {
        const char* name;
        OvraPlayer* frame_player;
        int64_t frame_pts;
        int64_t pts;
        bool a_binding;
        int32_t expected;
    };
    // Each row departs in one respect from the good call, which is B's frame at pts 100 captured
    // with pts 100 and B's binding. An unusable argument gives 0, a callback that does not match
    // gives 5, and a binding that is not B's gives 2.
    const Case cases[] = {
        {"pts none", h.b, 100, INT64_MIN, false, 0},
        {"another frame's pts", h.b, 100, 200, false, 5},
        {"inside A's callback", h.p, 100, 100, false, 5},
        {"A's binding", h.b, 100, 100, true, 2},
    };
    for (const Case& k : cases) {
        ContinuityVideoDispatchFrame frame{};
        ASSERT_EQ(ovra_playback_continuity_begin_video_callback_dispatch(&frame, k.frame_player, k.frame_pts, 3), 1);
        EXPECT_EQ(ovra_core_internal_capture_successor_video_consumption_token_if_current(
                      h.c, h.b, k.a_binding ? &h.binding : &h.bb, k.pts, &t),
                  k.expected)
            << k.name;
        ovra_playback_continuity_end_video_callback_dispatch(&frame);
    }

    // The same pts as the refused rows is now accepted with 1 rather than 4, which shows that a
    // refusal leaves no token behind.
    ContinuityVideoDispatchFrame frame{};
    ASSERT_EQ(ovra_playback_continuity_begin_video_callback_dispatch(&frame, h.b, 100, 3), 1);
    ASSERT_EQ(ovra_core_internal_capture_successor_video_consumption_token_if_current(h.c, h.b, &h.bb, 100, &t), 1);
    FfiSuccessorVideoConsumptionToken again{};
    // A second capture in the same callback makes no new token; it answers 4 and hands back the
    // first one, as the equal generations below show.
    EXPECT_EQ(ovra_core_internal_capture_successor_video_consumption_token_if_current(h.c, h.b, &h.bb, 100, &again), 4);
    ovra_playback_continuity_end_video_callback_dispatch(&frame);
    EXPECT_EQ(again.token_generation_1, t.token_generation_1);
    EXPECT_EQ(t.pts_us, 100);
    // 3 is the frame identity given to the dispatch above, so the token names the callback's frame
    // and not just its pts.
    EXPECT_EQ(t.identity.frame_identity, 3u);
    EXPECT_EQ(t.identity.ticket_generation, h.ticket.ticket_generation);
    EXPECT_EQ(t.identity.successor_binding_generation_2, h.bb.binding_generation_2);
    EXPECT_NE(t.identity.open_generation, 0u);
    EXPECT_NE(t.token_generation_2, 0u);
}

TEST(ContinuityHandOver, TwoConsumedFramesConfirmTheVideoOnlyWithinTwoSeconds) {
    // Distance between the two reports and the successor stage it leads to: 1.5 s is within the
    // limit and reaches stage 3, 2.5 s is beyond it and stays at stage 2.
    const std::pair<uint64_t, uint32_t> cases[] = {{kSecondNs * 3 / 2, 3u}, {kSecondNs * 5 / 2, 2u}};
    for (const auto& [apart, stage] : cases) {
        HandOver h;
        h.show_two_frames(apart);
        EXPECT_EQ(h.op.successor_stage, stage) << apart;
        EXPECT_EQ(h.commit.status, 0u);  // the successor has audio: no commit without probation
        EXPECT_EQ(h.op.operation_state, 1u);
    }

    // From here one token is reported in several wrong ways before a good one. The order matters,
    // since the later answer of 1 also proves that the refused reports did not use the token up.
    HandOver h;
    FfiSuccessorVideoConsumptionToken t{};
    ASSERT_EQ(h.capture_video(40'000, &t), 1);
    FfiSuccessorVideoConsumedReport r = headed<FfiSuccessorVideoConsumedReport>();
    r.token = t;
    r.host_id = 5;
    r.host_sequence = 1;
    r.presented_us = t.pts_us + 1;  // not the token's frame
    EXPECT_EQ(ovra_core_internal_submit_successor_video_consumed_if_current(h.c, h.b, &h.bb, &r, &h.receipt, &h.commit,
                                                                            &h.cutover, &h.op),
              0);
    // The receipt's size is filled in even though the report was refused.
    EXPECT_EQ(h.receipt.size, 192u);
    FfiSuccessorVideoConsumptionToken unknown = t;
    // Flipping one bit makes a generation that differs from the issued token's, with every other
    // field still right.
    unknown.token_generation_1 ^= 0x40;
    EXPECT_EQ(h.consumed(unknown), 2);
    FfiSuccessorVideoConsumptionToken altered = t;
    // Here the generation is right but the identity is not, so a token is matched on its contents
    // as well as on its generation.
    altered.identity.frame_identity += 1;
    EXPECT_EQ(h.consumed(altered), 2);
    FfiSuccessorVideoConsumptionToken reserved = t;
    reserved.reserved[0] = 9;  // not compared
    EXPECT_EQ(h.consumed(reserved), 1);
    EXPECT_EQ(h.receipt.identity.frame_identity, t.identity.frame_identity);
    EXPECT_NE(h.receipt.consumption_generation, 0u);
    // The accepted report carried a copy with a changed reserved field, and the untouched token
    // now counts as a repeat: both are the same token to the coordinator.
    EXPECT_EQ(h.consumed(t), 4);
}

TEST(ContinuityHandOver, ASuccessorWithoutAudioIsCommittedAndCutOverByItsSecondQualifyingReport) {
    // This file gives B no audio, so no router is bound and no probation is begun anywhere in the
    // test; the video reports alone have to carry the hand-over.
    HandOver h("hevc10_hdr10.mkv");
    EXPECT_EQ(h.op.successor_media, 2u);
    // Public controls belong to one player at a time here: closed for B before the cut-over, then
    // open for B and closed for A after it.
    EXPECT_EQ(ovra_playback_continuity_public_controls_are_allowed(h.b), 0);
    h.show_two_frames(kSecondNs);
    ASSERT_EQ(h.commit.status, 1u);
    ASSERT_EQ(h.cutover.status, 1u);
    EXPECT_EQ(h.commit.successor_media, 2u);
    // There was no audible probation to confirm, so this generation stays 0; a successor with
    // audio has a non-zero one.
    EXPECT_EQ(h.commit.probation_confirmation_generation, 0u);
    EXPECT_EQ(h.op.successor_stage, 4u);
    EXPECT_EQ(h.op.operation_state, 2u);
    EXPECT_EQ(h.op.operation_reason, 2u);
    EXPECT_EQ(h.op.commit_generation, h.commit.commit_generation);
    EXPECT_EQ(h.op.cutover_generation, h.cutover.cutover_generation);
    EXPECT_EQ(h.op.leg_binding_generation_2, h.bb.binding_generation_2);
    EXPECT_EQ(h.cutover.predecessor_binding_generation_2, h.binding.binding_generation_2);
    // The cut-over and the operation come out of the same submission and carry the same change
    // generation, so the host can tell that they describe one change.
    EXPECT_EQ(h.cutover.operation_change_generation, h.op.operation_change_generation);
    EXPECT_EQ(ovra_playback_continuity_public_controls_are_allowed(h.b), 1);
    EXPECT_EQ(ovra_playback_continuity_public_controls_are_allowed(h.p), 0);

    // The cut-over can be read again later by operation id and generation. The comparison covers
    // every byte of the struct, and a generation that is one off is answered 2.
    FfiSuccessorCutover queried{};
    EXPECT_EQ(ovra_core_internal_get_successor_cutover_if_current(h.c, h.op.operation_id, h.op.operation_generation,
                                                                  &queried),
              1);
    EXPECT_EQ(std::memcmp(&queried, &h.cutover, sizeof queried), 0);
    EXPECT_EQ(ovra_core_internal_get_successor_cutover_if_current(h.c, h.op.operation_id, h.op.operation_generation + 1,
                                                                  &queried),
              2);

    // The forged cut-over and the attempt by B come before the real one on purpose: the 1 that
    // follows shows that neither used up the authorisation.
    FfiSuccessorCutover forged = h.cutover;
    forged.cutover_generation ^= 1;
    FfiPlaybackContinuityOperation op{};
    EXPECT_EQ(
        ovra_core_internal_consume_predecessor_teardown_authorization_if_current(h.c, h.p, &h.binding, &forged, &op),
        2);
    EXPECT_EQ(
        ovra_core_internal_consume_predecessor_teardown_authorization_if_current(h.c, h.b, &h.bb, &h.cutover, &op), 2);
    EXPECT_EQ(
        ovra_core_internal_consume_predecessor_teardown_authorization_if_current(h.c, h.p, &h.binding, &h.cutover, &op),
        1);
    // The authorisation can be taken once; repeating it with the right arguments answers 4.
    EXPECT_EQ(
        ovra_core_internal_consume_predecessor_teardown_authorization_if_current(h.c, h.p, &h.binding, &h.cutover, &op),
        4);
    // After the commit the successor can no longer be aborted, and the answer is 3. A successor
    // that was already abandoned answers 4 instead.
    EXPECT_EQ(ovra_core_internal_abort_uncommitted_candidate_if_current(h.c, h.b, &h.bb, &h.ticket, &op), 3);
}

TEST(ContinuityHandOver, ACutOverIsNotYetThereBeforeTheCommit) {
    HandOver h;
    FfiSuccessorCutover x{};
    // B is published but nothing has been consumed, so the answer is 5, which differs from the 2
    // for a wrong generation and the 0 for an operation id of zero below.
    EXPECT_EQ(
        ovra_core_internal_get_successor_cutover_if_current(h.c, h.op.operation_id, h.op.operation_generation, &x), 5);
    EXPECT_EQ(x.size, 112u);
    EXPECT_EQ(ovra_core_internal_get_successor_cutover_if_current(h.c, 0, 1, &x), 0);
}

TEST(ContinuityAudibleRoute, TheRouterIsBoundOnceAndBuffersAreStagedOnce) {
    HandOver h;
    FfiAudibleSampleToken t{};
    // Even inside a proper callback a sample token needs a bound router, since it carries the
    // router's generation.
    EXPECT_EQ(h.capture_audio(h.p, h.binding, 0, &t), 2);  // no router yet
    FfiSharedAudibleRouterDescriptor bad = headed<FfiSharedAudibleRouterDescriptor>();
    bad.status = 1;
    bad.router_id = kRouterId;  // no instance
    EXPECT_EQ(ovra_core_internal_bind_shared_audible_router_if_current(h.c, h.p, &h.binding, &bad, &h.router), 0);
    EXPECT_EQ(h.router.size, 96u);
    ASSERT_EQ(h.bind_router(), 1);
    // Kept because the next two calls write to h.router again. The repeat answers 4 with the same
    // generation, the other id is refused with 3, and the accepted binding is then put back for
    // the stages below.
    const FfiSharedAudibleRouterBinding first = h.router;
    EXPECT_EQ(h.bind_router(), 4);
    EXPECT_EQ(h.router.router_binding_generation, first.router_binding_generation);
    EXPECT_EQ(h.bind_router(kRouterId + 1), 3);
    h.router = first;
    const FfiPlaybackContinuityOperation bound = h.operation();
    EXPECT_EQ(bound.route_stage, 1u);
    EXPECT_EQ(bound.route_reason, 1u);
    EXPECT_EQ(bound.router_generation, first.router_generation);
    EXPECT_EQ(bound.route_generation, first.first_route_generation);
    // Binding the router puts A in the route's slot, so A stays the audible player until probation
    // begins.
    EXPECT_EQ(bound.route_slot_binding_generation_2, h.binding.binding_generation_2);

    struct Case {
        const char* name;
        int64_t frame_pts;
        uint64_t frame_count;
        int64_t pts;
        uint64_t count;
        int32_t expected;
    };
    // The open buffer is 1024 samples at pts 0 in each row. The first two pass values that are
    // unusable anywhere and get 0; the last two are well formed but name another buffer and get 5.
    const Case cases[] = {
        {"count zero", 0, 1024, 0, 0, 0},
        {"pts none", 0, 1024, INT64_MIN, 1024, 0},
        {"another buffer's count", 0, 1024, 0, 512, 5},
        {"another buffer's pts", 0, 1024, 10, 1024, 5},
    };
    for (const Case& k : cases) {
        ContinuityAudioDispatchFrame frame{};
        ASSERT_EQ(ovra_playback_continuity_begin_audio_callback_dispatch(&frame, h.p, k.frame_pts, k.frame_count, 1),
                  1);
        EXPECT_EQ(ovra_core_internal_capture_audible_sample_token_if_current(h.c, h.p, &h.binding, k.pts, k.count, &t),
                  k.expected)
            << k.name;
        ovra_playback_continuity_end_audio_callback_dispatch(&frame);
    }
    // The right pts and count, but with no callback open any more.
    EXPECT_EQ(ovra_core_internal_capture_audible_sample_token_if_current(h.c, h.p, &h.binding, 0, 1024, &t), 0);

    ContinuityAudioDispatchFrame frame{};
    ASSERT_EQ(ovra_playback_continuity_begin_audio_callback_dispatch(&frame, h.p, 0, 1024, 1), 1);
    // Answered 1 and not 4, so the refused rows above left no token for this buffer.
    ASSERT_EQ(ovra_core_internal_capture_audible_sample_token_if_current(h.c, h.p, &h.binding, 0, 1024, &t), 1);
    FfiAudibleSampleToken again{};
    EXPECT_EQ(ovra_core_internal_capture_audible_sample_token_if_current(h.c, h.p, &h.binding, 0, 1024, &again), 4);
    ovra_playback_continuity_end_audio_callback_dispatch(&frame);
    EXPECT_EQ(again.token_generation, t.token_generation);
    EXPECT_EQ(t.router_generation, first.router_generation);

    FfiAudibleSampleStageReceipt staged{};
    // Filled by hand because stage() always uses the token's own count and h.router, the two
    // things varied here: first 1025 samples of a 1024-sample buffer, then a router binding with
    // one generation bit flipped.
    FfiAudibleSampleStageReport over = headed<FfiAudibleSampleStageReport>();
    over.stage = 1;
    over.token = t;
    over.host_time = kHostTime;
    over.host_id = kHostId;
    over.sample_count = t.sample_count + 1;  // more than the buffer holds
    EXPECT_EQ(
        ovra_core_internal_submit_audible_sample_stage_if_current(h.c, h.p, &h.binding, &h.router, &over, &staged), 0);
    FfiSharedAudibleRouterBinding other = h.router;
    other.router_generation ^= 1;
    over.sample_count = t.sample_count;
    EXPECT_EQ(ovra_core_internal_submit_audible_sample_stage_if_current(h.c, h.p, &h.binding, &other, &over, &staged),
              2);
    // The two refusals did not mark the buffer as staged, so this first good report is accepted.
    ASSERT_EQ(h.stage(h.p, h.binding, t, &staged), 1);
    FfiAudibleSampleStageReceipt repeat{};
    // A different stage is asked for, yet the answer is the first receipt with stage 1: a buffer's
    // first stage is final.
    EXPECT_EQ(h.stage(h.p, h.binding, t, &repeat, 2), 4);
    EXPECT_EQ(repeat.stage_generation, staged.stage_generation);
    EXPECT_EQ(repeat.stage, 1u);

    // A bounded admission while the router is bound installs the first stage again.
    h.clock.set(0);
    ASSERT_EQ(ovra_seek(h.p, 1.0), 0);
    const FfiPlaybackContinuityOperation seek = h.operation();
    EXPECT_EQ(seek.intent, 2u);
    EXPECT_EQ(seek.route_stage, 1u);
    // The route is back at stage 1 under the same router, so the new generation is what tells it
    // from the route before the seek.
    EXPECT_NE(seek.route_generation, bound.route_generation);
}

TEST(ContinuityAudibleRoute, TheRenderPathAnswersBusyAndStaleTokens) {
    HandOver h;
    ASSERT_EQ(h.bind_router(), 1);
    const FfiAudibleSampleToken t = h.audible(h.p, h.binding, 0);
    const FfiAudibleRouteRenderToken older = h.acquire();
    EXPECT_EQ(older.route_stage, 1u);
    const FfiAudibleRouteRenderToken newer = h.acquire();
    EXPECT_EQ(h.rendered(h.render_report(older, &t, 1)), 2);  // replaced by the newer one

    // Neither call answers -1 in these tests, so the start values would show up if the thread had
    // not stored its results.
    int32_t acquired = -1;
    int32_t reported = -1;
    {
        // The calls run on another thread because a std::mutex must not be tried again by the
        // thread that owns it. The join is inside this scope, so the render path has to return
        // while the lock is held; if it waited for the lock, the test would hang here.
        std::lock_guard<std::mutex> held(h.c->lock);  // the coordinator is busy elsewhere
        std::thread render_path([&] {
            FfiAudibleRouteRenderToken token{};
            acquired = ovra_core_internal_acquire_audible_route_render_token_if_current(h.c, &h.router, &token);
            reported = h.rendered(h.render_report(newer, &t, 1));
        });
        render_path.join();
    }
    EXPECT_EQ(acquired, 5);
    // The two calls use different codes for busy: 5 when acquiring and 6 when reporting.
    EXPECT_EQ(reported, 6);

    FfiAudibleRouteRenderedReceipt receipt{};
    // The token refused as busy is accepted now, so neither the busy report used it up nor the
    // busy acquire replaced it. A render path can simply report it again.
    ASSERT_EQ(h.rendered(h.render_report(newer, &t, 1), &receipt), 1);
    EXPECT_EQ(receipt.route_stage, 1u);
    EXPECT_EQ(receipt.render_token_generation, newer.render_token_generation);
    EXPECT_EQ(receipt.slot_binding_generation_2, h.binding.binding_generation_2);
    EXPECT_EQ(receipt.outcome, 1u);
    EXPECT_EQ(h.rendered(h.render_report(newer, &t, 1)), 2);  // the token is used up
}

TEST(ContinuityHandOver, TwoAudibleRendersDuringProbationCommitTheSuccessor) {
    HandOver h;
    ASSERT_EQ(h.bind_router(), 1);
    FfiAudibleRouteLease lease{};
    EXPECT_EQ(h.probation(&lease), 2);  // the video is not confirmed yet
    h.show_two_frames(kSecondNs / 2);
    EXPECT_EQ(h.probation(&lease), 2);  // no audible buffer of the successor yet
    const FfiAudibleSampleToken first = h.audible(h.b, h.bb, 0);
    ASSERT_EQ(h.probation(&lease), 1);
    EXPECT_EQ(lease.route_stage, 3u);
    EXPECT_EQ(lease.slot_binding_generation_2, h.bb.binding_generation_2);
    // The lease names both players: B in the slot on probation and A in the other slot, the one
    // the route goes back to if B fails.
    EXPECT_EQ(lease.other_slot_binding_generation_2, h.binding.binding_generation_2);
    EXPECT_EQ(h.op.route_stage, 3u);
    EXPECT_EQ(h.op.route_reason, 2u);
    FfiAudibleRouteLease again{};
    EXPECT_EQ(h.probation(&again), 4);
    EXPECT_EQ(again.lease_generation, lease.lease_generation);

    // A's audio does not prove the successor: it is not the route's slot.
    const FfiAudibleSampleToken of_a = h.audible(h.p, h.binding, 0);
    EXPECT_EQ(h.rendered(h.render_report(h.acquire(), &of_a, 1)), 2);
    FfiAudibleRouteRenderedReport jump = h.render_report(h.acquire(), &first, 1);
    jump.discontinuity = 1;
    // A render of the right buffer that is marked discontinuous does not count as proof and is
    // refused with 3.
    EXPECT_EQ(h.rendered(jump), 3);

    // The same buffer is accepted after the refused jump, under a fresh render token. One good
    // render is not enough, so there is no commit yet.
    ASSERT_EQ(h.rendered(h.render_report(h.acquire(), &first, 1)), 1);
    EXPECT_EQ(h.commit.status, 0u);
    // This buffer starts where the first one ended: 0 to 21'333 us, then 21'333 to 42'666 us, two
    // renders in a row without a gap.
    const FfiAudibleSampleToken second = h.audible(h.b, h.bb, 21'333);
    FfiAudibleRouteRenderedReceipt receipt{};
    ASSERT_EQ(h.rendered(h.render_report(h.acquire(), &second, 1), &receipt), 1);
    EXPECT_NE(receipt.probation_confirmation_generation, 0u);
    ASSERT_EQ(h.commit.status, 1u);
    // The commit names the confirmation that the second render's receipt reported, which ties it
    // to this probation.
    EXPECT_EQ(h.commit.probation_confirmation_generation, receipt.probation_confirmation_generation);
    EXPECT_EQ(h.commit.successor_media, 1u);
    EXPECT_EQ(h.cutover.status, 1u);
    EXPECT_EQ(h.op.successor_stage, 4u);
    EXPECT_EQ(h.op.operation_state, 2u);
    EXPECT_EQ(h.op.route_stage, 4u);
    EXPECT_EQ(h.op.route_reason, 3u);
    EXPECT_EQ(h.op.route_slot_binding_generation_2, h.bb.binding_generation_2);
    EXPECT_EQ(ovra_playback_continuity_public_controls_are_allowed(h.b), 1);
    FfiPlaybackContinuityOperation op{};
    EXPECT_EQ(
        ovra_core_internal_consume_predecessor_teardown_authorization_if_current(h.c, h.p, &h.binding, &h.cutover, &op),
        1);
}

TEST(ContinuityHandOver, AFailedProbationRenderGivesTheRouteBackAndAnAudibleRenderOnARestoresIt) {
    HandOver h;
    h.into_probation();
    // Outcome 2 reports a failed render and has no sample. The report itself is accepted with 1;
    // the failure shows in the operation, where the successor is abandoned at stage 5.
    ASSERT_EQ(h.rendered(h.render_report(h.acquire(), nullptr, 2)), 1);
    EXPECT_EQ(h.op.successor_stage, 5u);
    EXPECT_EQ(h.op.operation_state, 3u);
    EXPECT_EQ(h.op.operation_reason, 4u);
    EXPECT_EQ(h.op.route_stage, 5u);
    EXPECT_EQ(h.op.route_reason, 4u);
    EXPECT_EQ(h.op.route_slot_binding_generation_2, h.binding.binding_generation_2);
    // While the route is rolled back both slots name A. Only an audible render of A moves it on to
    // stage 6 and clears the other slot to 0.
    EXPECT_EQ(h.op.route_other_slot_binding_generation_2, h.binding.binding_generation_2);

    const FfiAudibleSampleToken of_a = h.audible(h.p, h.binding, 0);
    ASSERT_EQ(h.rendered(h.render_report(h.acquire(), &of_a, 1)), 1);
    EXPECT_EQ(h.op.route_stage, 6u);
    EXPECT_EQ(h.op.route_reason, 4u);
    EXPECT_EQ(h.op.route_other_slot_binding_generation_2, 0u);
    FfiPlaybackContinuityOperation op{};
    EXPECT_EQ(ovra_core_internal_abort_uncommitted_candidate_if_current(h.c, h.b, &h.bb, &h.ticket, &op), 4);
}

TEST(ContinuityHandOver, TheDeadlineAndTheUsersCancelRollTheRouteBack) {
    // Whether the deadline ends the probation, and the route reason expected for it: 5 for the
    // deadline, 6 for the user's cancel.
    const std::pair<bool, uint32_t> cases[] = {{true, 5u}, {false, 6u}};
    for (const auto& [deadline, reason] : cases) {
        HandOver h;
        h.into_probation();
        FfiPlaybackContinuityOperation op{};
        FfiStrongFallbackTicket ticket{};
        if (deadline) {
            // Probation began at 2.5 s, so this jump passes the deadline. Moving the clock does
            // nothing alone; the tick notices it and returns the changed operation.
            h.clock.set(15 * kSecondNs);
            ASSERT_EQ(h.tick(&op, &ticket), 1);
        } else {
            ovra_playback_continuity_cancel_for_user(h.p);
            // The cancel has no output for the operation, so it is read back separately.
            op = h.operation();
        }
        EXPECT_EQ(op.successor_stage, 5u) << reason;
        EXPECT_EQ(op.route_stage, 5u) << reason;
        EXPECT_EQ(op.route_reason, reason);
        EXPECT_EQ(op.operation_state, deadline ? 3u : 4u);
    }
}

TEST(ContinuityHandOver, FullTokenTablesAbandonTheSuccessor) {
    {
        HandOver h;
        FfiSuccessorVideoConsumptionToken t{};
        // None of these tokens is reported, so all 256 stay in the table. The next one, at pts
        // 10'240'000, finds it full.
        for (int64_t i = 0; i < 256; ++i) ASSERT_EQ(h.capture_video(i * 40'000, &t), 1) << i;
        EXPECT_EQ(h.capture_video(256 * 40'000, &t), 5);
        // The answer 5 is also given for a mismatched callback, so the operation is checked to
        // show that this refusal really gave the successor up.
        const FfiPlaybackContinuityOperation op = h.operation();
        EXPECT_EQ(op.successor_stage, 5u);
        EXPECT_EQ(op.operation_state, 3u);
        EXPECT_EQ(op.operation_reason, 4u);
    }
    {
        HandOver h;
        // Router and confirmed video are needed for the route checks, but probation has not begun:
        // a full audio table ends the hand-over even while A is still the audible player.
        ASSERT_EQ(h.bind_router(), 1);
        h.show_two_frames(kSecondNs / 2);
        FfiAudibleSampleToken t{};
        for (int64_t i = 0; i < 256; ++i) ASSERT_EQ(h.capture_audio(h.b, h.bb, i * 21'333, &t), 1) << i;
        EXPECT_EQ(h.capture_audio(h.b, h.bb, 256 * 21'333, &t), 5);
        const FfiPlaybackContinuityOperation op = h.operation();
        EXPECT_EQ(op.successor_stage, 5u);
        EXPECT_EQ(op.operation_state, 3u);
        EXPECT_EQ(op.route_stage, 5u);  // rolled back to the initial player
    }
}

// Fifty hand-overs of one initial player, each abandoned at a random step (the grant, the bound
// candidate, the deadline, a new operation), and a last one committed: every grant and every
// successor gives its coordinator reference back.
TEST(ContinuityHandOver, RepeatedHandOversAbortedAtRandomStepsGiveEveryReferenceBack) {
    Bounded a;
    ClockOffset clock;
    // Taken before the first round, with only A in place, so each round is compared with the same
    // number and a lost reference shows in the round that lost it.
    const uint32_t references = ovra_test_playback_continuity_reference_count(a.c);
    // The seed is fixed and the generator's sequence is set by the standard, so a failing round
    // can be repeated.
    std::mt19937 random(43);
    for (int round = 0; round < 50; ++round) {
        // Each round starts again from 0, since the operation is published there and its ticket is
        // due at 2 s.
        clock.set(0);
        a.publish_system_a();  // a fresh bounded operation
        clock.set(2 * kSecondNs);
        FfiPlaybackContinuityOperation op{};
        FfiStrongFallbackTicket ticket{};
        ASSERT_EQ(a.tick(&op, &ticket), 1);
        FfiSuccessorBirthGrant grant{};
        uint64_t target = 0;
        ASSERT_EQ(ovra_playback_continuity_begin_successor_prepare(a.c, a.p, &a.binding, &ticket, &grant, &target, &op),
                  1);
        // Rounds 0 to 48 draw one of the steps 0 to 3, each of which abandons the hand-over; round
        // 49 takes step 4 and commits.
        const int step = round == 49 ? 4 : static_cast<int>(random() % 4);
        if (step == 0) {
            // No player exists yet, so the grant itself has to be given back. In the other steps
            // the grant is spent on B's binding and the reference goes with B.
            ovra_playback_continuity_abort_candidate_birth_grant(&grant);
        } else {
            OvraPlayer* b = ovra_create(nullptr);
            ovra_playback_continuity_detach_player(b);
            FfiPlaybackContinuityBinding bb{};
            ASSERT_EQ(ovra_playback_continuity_bind_candidate_at_birth(b, &grant, &bb), 1);
            FfiPlaybackPhysicalOpenReceipt open{};
            if (step == 1) {
                // B is bound but was never opened, so this covers an abort before there is any
                // media.
                EXPECT_EQ(ovra_core_internal_abort_uncommitted_candidate_if_current(a.c, b, &bb, &ticket, &op), 1);
            }
            if (step == 2) {
                // The deadline also abandons a successor that is only bound; the tick moves it to
                // stage 5 and B is then destroyed as usual.
                clock.set(15 * kSecondNs);
                ASSERT_EQ(a.tick(&op, &ticket), 1);
                EXPECT_EQ(op.successor_stage, 5u);
            }
            if (step == 3) {
                // A new open of the initial player replaces the operation under the successor.
                a.publish_system_a();
                EXPECT_EQ(ovra_playback_continuity_has_legacy_successor_open_grant(b, &target), 0);
            }
            if (step == 4) {
                ASSERT_EQ(ovra_open(b, fixture("hevc10_hdr10.mkv").c_str()), 0);
                ASSERT_EQ(ovra_playback_continuity_finish_successor_open(a.c, b, &bb, &ticket, 0, &open, &op), 1);
                // The same capture and report as in HandOver, written out because that fixture
                // makes its own A, while here one A serves all the rounds. The frames are reported
                // at 2 s and 3 s, within the two-second limit.
                for (int64_t i = 0; i < 2; ++i) {
                    if (i == 1) clock.set(3 * kSecondNs);
                    ContinuityVideoDispatchFrame frame{};
                    ovra_playback_continuity_begin_video_callback_dispatch(&frame, b, i * 40'000, 1 + i);
                    FfiSuccessorVideoConsumptionToken t{};
                    ASSERT_EQ(ovra_core_internal_capture_successor_video_consumption_token_if_current(a.c, b, &bb,
                                                                                                      i * 40'000, &t),
                              1);
                    ovra_playback_continuity_end_video_callback_dispatch(&frame);
                    FfiSuccessorVideoConsumedReport r = headed<FfiSuccessorVideoConsumedReport>();
                    r.token = t;
                    r.host_id = 5;
                    r.host_sequence = static_cast<uint64_t>(i + 1);
                    r.presented_us = t.pts_us;
                    FfiSuccessorVideoConsumedReceipt receipt{};
                    FfiSuccessorCommit commit{};
                    FfiSuccessorCutover cutover{};
                    ASSERT_EQ(ovra_core_internal_submit_successor_video_consumed_if_current(a.c, b, &bb, &r, &receipt,
                                                                                            &commit, &cutover, &op),
                              1);
                    if (i == 1) {
                        // Only the second report cuts over, as the file has no audio. A's teardown
                        // is then authorised, but A is not destroyed, because the count below
                        // still needs its coordinator.
                        ASSERT_EQ(cutover.status, 1u);
                        EXPECT_EQ(ovra_core_internal_consume_predecessor_teardown_authorization_if_current(
                                      a.c, a.p, &a.binding, &cutover, &op),
                                  1);
                    }
                }
            }
            // Runs for abandoned and committed successors alike, and before the count is read, so
            // that B's own reference is gone by then.
            ovra_destroy(b);
        }
        EXPECT_EQ(ovra_test_playback_continuity_reference_count(a.c), references) << "round " << round;
    }
}

}  // namespace
