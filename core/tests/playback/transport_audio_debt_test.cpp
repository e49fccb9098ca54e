// The transport audio debt contract on a real player: which players may begin an operation, the
// lease, the evidence stages, every terminal path, the residual audio producer gate, and the audio
// lane held while a bound operation blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "core/tests/playback/playback_media.h"

namespace ovidra::playback_tests {
namespace {

using Snapshot = OvraTransportAudioDebtSnapshot;

// Every bind that should succeed presents this token. Once a lease holds it, a bind with the same
// token answers 2 and a bind with another one, such as 5, answers 5.
constexpr uint64_t kGateToken = 77;

// The values that evidence must present together. The id and token come from begin and name the
// operation; the other three exist only after a bind, so Lease{id, token} with zeros names an
// operation that has no lease yet.
struct Lease {
    uint64_t id = 0;
    uint64_t token = 0;
    uint64_t lease = 0;
    uint64_t gate_token = 0;
    uint64_t incarnation = 0;
};

// Reads the session generation afresh on each call, so a begin through this helper is not refused
// for naming another session. The result is 1 for a new operation and 2 when a matching one is
// already running, whose id and token are then handed back.
int32_t begin(OvraPlayer* p, int64_t seek_generation, Snapshot* s) {
    return ovra_core_internal_begin_transport_audio_debt_operation(
        p, ovra_core_internal_get_transport_audio_debt_session_generation(p), seek_generation, 1, s);
}

// In these tests 1 means applied, 2 a repeat of the stage already reached, 3 values that match no
// current lease, 4 a kind that is illegal at this stage, and 5 an operation that has already
// ended.
int32_t evidence(OvraPlayer* p, const Lease& l, uint32_t kind, Snapshot* s) {
    return ovra_core_internal_submit_transport_audio_debt_evidence_if_current(p, l.id, l.token, l.lease, l.gate_token,
                                                                              l.incarnation, kind, s);
}

// Only the id and token of the lease are used, so this also works before a bind and after the
// operation has ended. The call's result is dropped; callers judge by the fields, which start
// zeroed.
Snapshot snapshot_of(OvraPlayer* p, const Lease& l) {
    Snapshot s{};
    ovra_core_internal_get_transport_audio_debt_operation_snapshot(p, l.id, l.token, &s);
    return s;
}

// EXPECT is used because a gtest ASSERT returns without a value and so compiles only in a void
// function; the same holds for begin_and_bind.
FfiVisibleAudioBackpressureOwnerSnapshot owner_of(OvraPlayer* p) {
    FfiVisibleAudioBackpressureOwnerSnapshot o{};
    EXPECT_EQ(ovra_core_internal_get_visible_audio_backpressure_owner_snapshot(p, &o), 1);
    return o;
}

// Begins (kind 1 without a seek, 2 with one) and binds a lease.
Lease begin_and_bind(OvraPlayer* p, int64_t seek_generation) {
    Snapshot s{};
    Lease l;
    EXPECT_EQ(begin(p, seek_generation, &s), 1);
    l.id = s.operation_id;
    l.token = s.operation_token;
    EXPECT_EQ(ovra_core_internal_bind_transport_audio_debt_lease_if_current(p, l.id, l.token, kGateToken, 0, &s), 1);
    // These three are copied from the snapshot that the bind filled in, not from begin's, because
    // a lease has no identity before it is bound.
    l.lease = s.lease_id;
    l.gate_token = s.gate_token;
    l.incarnation = s.owner_incarnation;
    return l;
}

// A player of `media` paused after its first pictures (or just Ready when play is false). The
// host's first audible output handed the backpressure owner to the audio of this generation, which
// a debt without a seek may not take over; the owner is put back to unarmed, as before any output.
void open_paused(HostedPlayer& p, const std::string& media, bool play = true) {
    // A failed ASSERT leaves this helper only, not the test that called it.
    ASSERT_EQ(p.open(media), OVRA_OK);
    if (!play) return;
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(3, 10s));
    ovra_pause(p.get());
    ASSERT_TRUE(p.host().wait_for_state(OVRA_STATE_PAUSED, 10s));
    // The reset comes last, after the pause has been reported, because the output it undoes
    // happens while the player is still playing.
    ASSERT_EQ(ovra_set_visible_audio_backpressure_owner(p.get(), 0, 0), 1);
}

TEST(TransportAudioDebt, BeginFollowsThePlayerStateAndTheSyncPolicy) {
    Snapshot s{};
    EXPECT_EQ(ovra_core_internal_begin_transport_audio_debt_operation(nullptr, 1, 0, 1, &s), 0);
    {
        HostedPlayer p(testing::test_config(), host_never_blocking());
        // The callback may run on another thread, hence the atomic. The start value -1 is no
        // answer begin gives here, so a callback that never ran fails the check for 6 below. It is
        // registered before open_paused because the opening state is passed during the open.
        std::atomic<int32_t> while_opening{-1};
        p.host().call_on_state(OVRA_STATE_OPENING, [&](OvraPlayer* player) {
            Snapshot inner{};
            while_opening = ovra_core_internal_begin_transport_audio_debt_operation(player, 1, 0, 1, &inner);
        });
        EXPECT_EQ(ovra_core_internal_get_transport_audio_debt_session_generation(p.get()), 0u) << "nothing open";
        open_paused(p, shared_media("h264_aac.ts"));
        EXPECT_EQ(while_opening.load(), 6);
        EXPECT_EQ(ovra_core_internal_begin_transport_audio_debt_operation(p.get(), 1, 0, 3, &s), 0) << "mode 3";

        ASSERT_EQ(begin(p.get(), 0, &s), 1) << "Paused admits a debt";
        EXPECT_EQ(s.version_major, 1u);
        EXPECT_EQ(s.kind, 1u);
        EXPECT_EQ(s.reported_state, 1u);
        EXPECT_GT(s.deadline_remaining_us, 0);
        // 250'000 us is 0.25 s. Only an upper bound can be checked, since the remaining time
        // shrinks between the begin and the snapshot.
        EXPECT_LE(s.debt_window_remaining_us, 250'000) << "the MPEG-TS debt window";
        Snapshot again{};
        EXPECT_EQ(begin(p.get(), 0, &again), 2);
        EXPECT_EQ(again.operation_id, s.operation_id);
        EXPECT_EQ(again.operation_token, s.operation_token);
        EXPECT_EQ(
            ovra_core_internal_begin_transport_audio_debt_operation(p.get(), s.session_generation + 1, 0, 1, &again), 6)
            << "another session";
        // No seek has been made on this player, so 5 cannot be its current seek generation; 0 asks
        // for a debt without a seek.
        EXPECT_EQ(begin(p.get(), 5, &again), 6) << "not the current seek generation";
    }
    for (const bool forced : {false, true}) {
        HostedPlayer p(testing::test_config(), host_never_blocking());
        // Without play the player stays Ready, which is enough for a begin. The answer 4 therefore
        // comes from the medium's policy and not from the player's state.
        open_paused(p, shared_media("h264_aac.mp4"), false);
        if (forced) {
            ASSERT_EQ(ovra_test_force_transport_audio_debt_policy(p.get(), 0.25, 2.0), 1);
        }
        EXPECT_NE(ovra_core_internal_get_transport_audio_debt_session_generation(p.get()), 0u) << "Ready";
        EXPECT_EQ(begin(p.get(), 0, &s), forced ? 1 : 4) << "an MP4 is not debt-capable unless forced";
    }
}

TEST(TransportAudioDebt, LeaseAndEvidenceMoveThroughTheStagesToTheRelease) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    open_paused(p, shared_media("h264_aac.ts"));
    OvraPlayer* player = p.get();
    Snapshot s{};
    ASSERT_EQ(begin(player, 0, &s), 1);
    // The zeros stand for the lease that does not exist yet. Failure evidence (kind 5) is legal at
    // this point, but only with those zeros: the invented 1, 1, 1 below gets 3 and leaves the
    // operation open.
    Lease open{s.operation_id, s.operation_token, 0, 0, 0};
    EXPECT_EQ(evidence(player, open, 1, &s), 4) << "only failure evidence before a lease";
    EXPECT_EQ(evidence(player, Lease{open.id, open.token, 1, 1, 1}, 5, &s), 3) << "a lease that was never bound";
    // Neither this refused bind nor the next one leaves a trace: their gate token 9 does not
    // stick, and the proper bind after them still answers 1.
    EXPECT_EQ(ovra_core_internal_bind_transport_audio_debt_lease_if_current(player, open.id, open.token, 9, 1, &s), 0)
        << "odd audio epoch";
    EXPECT_EQ(ovra_core_internal_bind_transport_audio_debt_lease_if_current(player, open.id, open.token + 1, 9, 0, &s),
              3);
    ASSERT_EQ(
        ovra_core_internal_bind_transport_audio_debt_lease_if_current(player, open.id, open.token, kGateToken, 0, &s),
        1);
    const Lease l{open.id, open.token, s.lease_id, s.gate_token, s.owner_incarnation};
    EXPECT_EQ(s.state, 2u);
    EXPECT_EQ(s.gate_stage, 2u);
    FfiVisibleAudioBackpressureOwnerSnapshot owner = owner_of(player);
    EXPECT_EQ(owner.owner, 1u) << "startup_video_owner";
    EXPECT_EQ(owner.seek_identity, s.seek_generation);
    EXPECT_EQ(owner.incarnation, l.incarnation);
    EXPECT_EQ(ovra_core_internal_bind_transport_audio_debt_lease_if_current(player, l.id, l.token, kGateToken, 0, &s),
              2);
    // The refused token does not disturb the lease in force; the steps below go on using l.
    EXPECT_EQ(ovra_core_internal_bind_transport_audio_debt_lease_if_current(player, l.id, l.token, 5, 0, &s), 5);

    // What one piece of evidence answers, and the state and gate stage the snapshot shows
    // afterwards.
    struct Step {
        uint32_t kind;
        int32_t result;
        uint32_t state;
        uint32_t gate_stage;
    };
    // All rows run on the same operation, so their order matters. Kind 1 moves state 2 to 3, kind
    // 2 moves 3 to 4, and kind 4 returns 4 to 2. The second kind 3 is refused although the gate
    // stage is already 3: a release depends on state 4, not on the gate stage. The last row leaves
    // state 4 for the release further down.
    const Step steps[] = {
        {3, 4, 2, 2},  // the release before the post-release stage is illegal
        {1, 1, 3, 2}, {1, 2, 3, 2}, {2, 1, 4, 3},
        {2, 2, 4, 3}, {4, 1, 2, 3},  // back to the lease stage; the gate stays post-release
        {1, 1, 3, 3}, {3, 4, 3, 3}, {2, 1, 4, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.kind);
        // The snapshot is filled in on refused and repeated evidence too, so the state checks
        // below hold for every row and show that a refusal changed nothing.
        EXPECT_EQ(evidence(player, l, step.kind, &s), step.result);
        EXPECT_EQ(s.state, step.state);
        EXPECT_EQ(s.gate_stage, step.gate_stage);
    }
    // One wrong value is enough for 3, even with failure evidence, which would otherwise end the
    // operation. That the release below still applies shows neither call touched it.
    EXPECT_EQ(evidence(player, Lease{l.id, l.token, l.lease, l.gate_token + 1, l.incarnation}, 1, &s), 3);
    EXPECT_EQ(evidence(player, Lease{l.id, l.token, l.lease + 1, l.gate_token, l.incarnation}, 5, &s), 3);

    Snapshot ack{};
    // Cleanup can be acknowledged only after the operation has ended; the same call succeeds once
    // the release has been applied.
    EXPECT_EQ(ovra_core_internal_ack_transport_audio_debt_terminal_cleanup_if_current(player, l.id, l.token, &ack), 4);
    ASSERT_EQ(evidence(player, l, 3, &s), 1);
    EXPECT_EQ(s.state, 5u);
    EXPECT_EQ(s.terminal_reason, 1u) << "released";
    EXPECT_EQ(s.reported_state, 5u);
    EXPECT_EQ(s.deadline_remaining_us, 0);
    owner = owner_of(player);
    EXPECT_EQ(owner.owner, 3u) << "audio_owner_released";
    EXPECT_EQ(evidence(player, l, 1, &s), 5);
    EXPECT_EQ(ovra_core_internal_get_transport_audio_debt_operation_snapshot(player, l.id, l.token, &s), 2);
    EXPECT_EQ(ovra_core_internal_ack_transport_audio_debt_terminal_cleanup_if_current(player, l.id, l.token, &ack), 1);
    EXPECT_EQ(ack.reported_state, 0u);
    EXPECT_EQ(ack.cleanup_acknowledged, 1u);
    EXPECT_EQ(ovra_core_internal_ack_transport_audio_debt_terminal_cleanup_if_current(player, l.id, l.token, &ack), 2);
    EXPECT_EQ(owner_of(player).owner, 3u) << "a release keeps its owner through the acknowledgement";
}

TEST(TransportAudioDebt, EveryTerminalPathEndsTheOperationWithItsReason) {
    // One way for an operation to end. The member end is a plain function pointer, so the lambdas
    // in the table cannot capture and must reach everything through the player they are given.
    struct Case {
        const char* what;
        void (*end)(HostedPlayer&);
        uint32_t reason;
        bool bind;  // a bound lease closes the gate, which holds the audio a completion needs
        double horizon;
    };
    // A horizon of 60 s keeps the deadline from ending an operation before the path under test
    // does. The deadline case turns this round: 0.6 s runs out within the 1.2 s sleep. Stop and
    // completion share reason 4.
    const Case cases[] = {
        {"seek publication", [](HostedPlayer& p) { ovra_seek(p.get(), 2.0); }, 5, true, 60.0},
        {"stop", [](HostedPlayer& p) { p.stop(); }, 4, true, 60.0},
        {"error", [](HostedPlayer& p) { ovra_fire_error(p.get(), OVRA_ERR_FAILED, "test"); }, 3, true, 60.0},
        {"completion",
         [](HostedPlayer& p) {
             p.play();
             ASSERT_TRUE(p.host().wait_for_completion(play_timeout(10.0, 4.0)));
         },
         4, false, 60.0},
        {"deadline", [](HostedPlayer&) { std::this_thread::sleep_for(1200ms); }, 2, true, 0.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostedPlayer p(testing::test_config(), host_never_blocking());
        open_paused(p, shared_media("h264_aac.ts"));
        // Forced before the begin, so that the operation starts under the case's own horizon.
        ASSERT_EQ(ovra_test_force_transport_audio_debt_policy(p.get(), 0.1, c.horizon), 1);
        Lease l;
        if (c.bind) {
            l = begin_and_bind(p.get(), 0);
        } else {
            Snapshot s{};
            ASSERT_EQ(begin(p.get(), 0, &s), 1);
            l = Lease{s.operation_id, s.operation_token};
        }
        // Read before the operation is ended, because a seek moves the player on to another
        // generation while the probes below must name the one the gate was closed for.
        const int64_t generation = int64_t(snapshot_of(p.get(), l).seek_generation);
        if (c.bind) {
            // This open serves as a probe. Its last two values, 1 and 99, are not those of the
            // lease's close, so a closed gate answers 0 and stays closed, while a gate that is
            // already open answers 1 whatever they are. The same call after the end tells the two
            // apart.
            EXPECT_EQ(ovra_core_internal_open_remote_bluray_residual_audio_producer_gate(p.get(), 2, generation, 1, 99),
                      0)
                << "the lease closed the gate";
        }
        c.end(p);
        const Snapshot s = snapshot_of(p.get(), l);
        EXPECT_EQ(s.state, 5u);
        EXPECT_EQ(s.terminal_reason, c.reason);
        EXPECT_EQ(s.deadline_remaining_us, 0);
        EXPECT_EQ(ovra_core_internal_open_remote_bluray_residual_audio_producer_gate(p.get(), 2, generation, 1, 99), 1)
            << "the gate is open";
        EXPECT_NE(owner_of(p.get()).owner, 1u) << "the lease's owner was unarmed";
    }
}

// An audio track switch while a lease holds the old track's audio: the operation hands back the
// owner and the gate it took and is open again, waiting for a new lease; the old lease is gone.
TEST(TransportAudioDebt, AnAudioTrackSwitchTakesTheLeaseBack) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    open_paused(p, playback_media("two_audio.mkv"));
    OvraPlayer* player = p.get();
    ASSERT_EQ(ovra_test_force_transport_audio_debt_policy(player, 0.25, 60.0), 1);
    const Lease l = begin_and_bind(player, 0);
    const int64_t generation = int64_t(snapshot_of(player, l).seek_generation);
    ASSERT_EQ(owner_of(player).owner, 1u) << "startup_video_owner";
    ASSERT_EQ(ovra_core_internal_open_remote_bluray_residual_audio_producer_gate(player, 2, generation, 1, 99), 0)
        << "the lease closed the gate";

    ASSERT_EQ(ovra_select_audio_track(player, 1), OVRA_OK);
    // The old id and token still find the operation: the switch ends the lease, not the operation,
    // which is back in the state it had after begin with its deadline still running.
    const Snapshot s = snapshot_of(player, l);
    EXPECT_EQ(s.state, 1u);
    EXPECT_EQ(s.reported_state, 1u);
    EXPECT_EQ(s.terminal_reason, 0u);
    EXPECT_EQ(s.lease_id, 0u);
    EXPECT_EQ(s.gate_stage, 0u);
    EXPECT_GT(s.deadline_remaining_us, 0);
    EXPECT_EQ(owner_of(player).owner, 0u) << "unarmed";
    EXPECT_EQ(ovra_core_internal_open_remote_bluray_residual_audio_producer_gate(player, 2, generation, 1, 99), 1)
        << "the gate is open";
    Snapshot after{};
    EXPECT_EQ(evidence(player, l, 1, &after), 3) << "the old lease names nothing now";
    // With zeros for the lease the evidence addresses the open operation itself, and failure is
    // the kind allowed there. It ends with reason 3, the one a player error gives.
    EXPECT_EQ(evidence(player, Lease{l.id, l.token}, 5, &after), 1) << "the open operation can still fail";
    EXPECT_EQ(after.terminal_reason, 3u);
}

TEST(TransportAudioDebt, ResidualGateClosesAndOpensOnlyWithItsOwnValues) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    open_paused(p, shared_media("h264_aac.ts"));
    OvraPlayer* player = p.get();
    const int64_t generation = int64_t(ovra_get_current_seek_generation(player));
    uint64_t g1 = 0, g2 = 0, g3 = 0;
    // The arguments after the player are the kind, the seek generation, the audio epoch and the
    // closer's token; the last one receives the gate generation that a later open has to present.
    EXPECT_EQ(ovra_core_internal_close_remote_bluray_residual_audio_producer_gate(player, 1, generation, 0, 5, &g1), 0)
        << "kind 1 is the remote Blu-ray producer's";
    EXPECT_EQ(ovra_core_internal_close_remote_bluray_residual_audio_producer_gate(player, 3, generation, 1, 5, &g1), 0)
        << "odd audio epoch";
    EXPECT_EQ(ovra_core_internal_close_remote_bluray_residual_audio_producer_gate(player, 3, generation + 1, 0, 5, &g1),
              0)
        << "not the current seek generation";
    ASSERT_EQ(ovra_core_internal_close_remote_bluray_residual_audio_producer_gate(player, 3, generation, 0, 5, &g1), 1);
    EXPECT_NE(g1, 0u);
    EXPECT_EQ(ovra_core_internal_close_remote_bluray_residual_audio_producer_gate(player, 3, generation, 0, 5, &g2), 1);
    EXPECT_EQ(g2, g1) << "the same values re-close to the same generation";
    // Another token cannot take over a closed gate. The first close stays in force, as the open
    // with 5 and g1 shows below.
    EXPECT_EQ(ovra_core_internal_close_remote_bluray_residual_audio_producer_gate(player, 3, generation, 0, 6, &g3), 0);
    // An open needs both the closer's token and the generation its close returned; here the token
    // is wrong, and in the next call the generation is one too high.
    EXPECT_EQ(ovra_core_internal_open_remote_bluray_residual_audio_producer_gate(player, 3, generation, 6, g1), 0);
    EXPECT_EQ(ovra_core_internal_open_remote_bluray_residual_audio_producer_gate(player, 3, generation, 5, g1 + 1), 0);
    EXPECT_EQ(ovra_core_internal_open_remote_bluray_residual_audio_producer_gate(player, 3, generation, 5, g1), 1);
    EXPECT_EQ(ovra_core_internal_open_remote_bluray_residual_audio_producer_gate(player, 3, generation, 5, g1), 1)
        << "already open";
    ASSERT_EQ(ovra_core_internal_close_remote_bluray_residual_audio_producer_gate(player, 3, generation, 0, 5, &g3), 1);
    EXPECT_GT(g3, g1) << "every close and open moves the generation";
    // A seek's publication opens the gate, also one no debt operation closed.
    ASSERT_EQ(ovra_seek(player, 2.0), OVRA_OK);
    ASSERT_TRUE(p.host().wait_until([](const Recording& r) { return !r.seek_receipts.empty(); }, 10s));
    const int64_t landed = int64_t(ovra_get_current_seek_generation(player));
    uint64_t g4 = 0;
    // The message describes the failure. Had the gate still been closed with token 5, a close with
    // token 7 would be refused as above, so a result of 1 shows that the seek opened it.
    EXPECT_EQ(ovra_core_internal_close_remote_bluray_residual_audio_producer_gate(player, 3, landed, 0, 7, &g4), 1)
        << "the seek found the gate closed and left it so";
    EXPECT_GT(g4, g3);
}

// While a bound operation blocks, the audio lane delivers no frame of the seek; evidence of the
// release, or the deadline, lets it go on with the seek's frames only.
TEST(TransportAudioDebt, AudioLaneHoldsTheSeeksAudioUntilReleaseOrDeadline) {
    for (const bool by_deadline : {false, true}) {
        SCOPED_TRACE(by_deadline ? "deadline" : "release");
        HostedPlayer p(testing::test_config(), host_never_blocking());
        ASSERT_EQ(p.open(shared_media("h264_aac.ts")), OVRA_OK);
        if (by_deadline) {
            // The 3 s horizon has to outlast the 0.5 s check that the audio is held and still run
            // out well within the 10 s wait for the audio to return.
            ASSERT_EQ(ovra_test_force_transport_audio_debt_policy(p.get(), 0.1, 3.0), 1);
        }
        ASSERT_EQ(ovra_seek(p.get(), 4.0), OVRA_OK);
        ASSERT_TRUE(p.host().wait_until([](const Recording& r) { return !r.seek_receipts.empty(); }, 10s));
        const uint64_t generation = ovra_get_current_seek_generation(p.get());
        ASSERT_NE(generation, 0u);
        // Kind 2 takes the seek's deadline; the deadline case begins without a seek (the horizon).
        const Lease l = begin_and_bind(p.get(), by_deadline ? 0 : int64_t(generation));
        p.play();
        // Gives the lane time to deliver audio if it were not held; without this wait, a count of
        // zero would prove nothing.
        std::this_thread::sleep_for(500ms);
        const auto audio_of_seek = [&](const Recording& r) {
            std::size_t n = 0;
            for (const testing::AudioFrameRecord& a : r.audio_frames) n += a.seek_generation == generation;
            return n;
        };
        EXPECT_EQ(audio_of_seek(p.host().snapshot()), 0u) << "held at the gate";
        // Taken while the lane is still held, so this is the index of the first frame delivered
        // later. Frames before it may belong to an older generation and are left out of the check
        // below.
        const std::size_t before = p.host().snapshot().audio_frames.size();
        if (!by_deadline) {
            Snapshot s{};
            // The three kinds have to come in this order, since a release is illegal until kinds 1
            // and 2 have been applied.
            ASSERT_EQ(evidence(p.get(), l, 1, &s), 1);
            ASSERT_EQ(evidence(p.get(), l, 2, &s), 1);
            ASSERT_EQ(evidence(p.get(), l, 3, &s), 1);
        }
        ASSERT_TRUE(p.host().wait_until([&](const Recording& r) { return audio_of_seek(r) >= 5; }, 10s));
        const Recording r = p.host().snapshot();
        for (std::size_t i = before; i < r.audio_frames.size(); ++i)
            EXPECT_EQ(r.audio_frames[i].seek_generation, generation) << "no frame of an older epoch after the hold";
        EXPECT_EQ(snapshot_of(p.get(), l).terminal_reason, by_deadline ? 2u : 1u);
    }
}

// The host's first audible sound during a seek's debt (the older epoch's audio played out) leaves
// the owner to the debt protocol: the lease still names it and its evidence applies.
TEST(TransportAudioDebt, FirstAudibleOutputDuringTheDebtLeavesTheLeasesOwner) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(shared_media("h264_aac.ts")), OVRA_OK);
    ASSERT_EQ(ovra_seek(p.get(), 4.0), OVRA_OK);
    ASSERT_TRUE(p.host().wait_until([](const Recording& r) { return !r.seek_receipts.empty(); }, 10s));
    const Lease l = begin_and_bind(p.get(), int64_t(ovra_get_current_seek_generation(p.get())));
    const FfiVisibleAudioBackpressureOwnerSnapshot before = owner_of(p.get());
    // Called directly in the host's place, as this player never plays. Without a debt such a
    // report hands the owner to the audio, which would change the incarnation that the lease's
    // evidence has to match.
    ovra_note_first_audible_audio_output(p.get());
    const FfiVisibleAudioBackpressureOwnerSnapshot after = owner_of(p.get());
    EXPECT_EQ(after.owner, before.owner);
    EXPECT_EQ(after.incarnation, l.incarnation);
    Snapshot s{};
    EXPECT_EQ(evidence(p.get(), l, 1, &s), 1);
}

// Evidence keeps arriving while seeks are published: every seek ends the operation it finds.
TEST(TransportAudioDebt, EvidenceRacesSeekPublication) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    open_paused(p, shared_media("h264_aac.ts"));
    OvraPlayer* player = p.get();
    // A horizon of 60 s keeps the deadline out of the race, so that seeks are what end the
    // operations.
    ASSERT_EQ(ovra_test_force_transport_audio_debt_policy(player, 0.1, 60.0), 1);
    std::atomic<bool> done{false};
    std::atomic<int> applied{0};
    std::thread submitter([&] {
        while (!done.load()) {
            std::this_thread::yield();
            Snapshot s{};
            // Only a newly begun operation is used. One left running by an earlier round answers
            // 2, and the loop then spins until a seek has ended it.
            if (begin(player, 0, &s) != 1) continue;
            Snapshot b{};
            // A seek may end the operation between the begin and this call, so a refused bind is
            // normal here and simply starts a new round. The separate snapshot b leaves the id and
            // token in s intact for the lease below.
            if (ovra_core_internal_bind_transport_audio_debt_lease_if_current(player, s.operation_id, s.operation_token,
                                                                              kGateToken, 0, &b) != 1)
                continue;
            const Lease l{s.operation_id, s.operation_token, b.lease_id, b.gate_token, b.owner_incarnation};
            // Kind 3 is left out, so the submitter never releases an operation itself. Evidence
            // refused because a seek came in between is not counted, and that is no failure.
            for (uint32_t kind : {1u, 4u, 1u, 2u}) applied += evidence(player, l, kind, &s) == 1;
        }
    });
    // The seeks start once evidence flows, however late the submitter's thread gets going: the
    // race needs evidence in flight, not a head start measured in time.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (applied.load() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
    if (applied.load() == 0) {
        // The thread must be joined before FAIL returns from the test, because destroying a
        // std::thread that is still joinable terminates the process.
        done = true;
        submitter.join();
        FAIL() << "no evidence was applied before the seeks";
    }
    uint64_t last = 0;
    for (int i = 0; i < 8; ++i) {
        FfiSeekAdmissionRequestV1 rq{};
        rq.size = sizeof rq;
        rq.version = 1;
        rq.revision = 1;
        // The targets run from 1.0 s for i = 0 to 4.5 s for i = 7, in steps of 0.5 s.
        rq.target_us = 1'000'000 + i * 500'000;
        FfiSeekAdmissionReceiptV1 receipt{};
        const int32_t rc = ovra_admit_seek_v1(player, &rq, &receipt);
        EXPECT_EQ(rc, OVRA_OK) << i;
        // Leaves the loop rather than the test, so that the submitter is still stopped and joined
        // below.
        if (rc != OVRA_OK) break;
        last = receipt.seek_generation;
        // Each seek lands before the next is admitted: the race under test is the evidence's.
        EXPECT_TRUE(p.host().wait_until(
            [&](const Recording&) { return ovra_get_current_seek_generation(player) == last; }, 10s));
    }
    done = true;
    submitter.join();
    ASSERT_TRUE(
        p.host().wait_until([&](const Recording&) { return ovra_get_current_seek_generation(player) == last; }, 10s));
    EXPECT_GT(applied.load(), 0);
    Snapshot s{};
    const int32_t rc = begin(player, 0, &s);
    // Which of the three answers comes depends on how the race ended; 0 and anything above 3 would
    // mean that the begin itself was refused.
    ASSERT_TRUE(rc >= 1 && rc <= 3) << rc;
    // A reason of 0 means an operation is running, whether new or left by the submitter, and one
    // more seek has to end it. The snapshot is read without waiting, so the operation must have
    // ended by the time ovra_seek returns.
    if (s.terminal_reason == 0) {
        ovra_seek(player, 0.5);
        EXPECT_EQ(snapshot_of(player, Lease{s.operation_id, s.operation_token}).terminal_reason, 5u);
    }
}

}  // namespace
}  // namespace ovidra::playback_tests
