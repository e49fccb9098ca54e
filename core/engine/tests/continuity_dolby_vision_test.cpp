// The System-A readiness arm after a seek, on a Dolby Vision profile 5 playback through the
// compressed lane: the host captures the packet rebind, seals its display reset and arms its
// display with the seal, which releases the rebind so that packets flow again. Reports made
// inside the release window wait for it; an arm lost there answers 7. Public exports only.
#include <gtest/gtest.h>

#include <cstring>

#include "core/tests/dolby_vision/dv_host.h"

namespace {

using namespace ovidra::dv_tests;
using namespace std::chrono_literals;

template <typename Record>
Record headed() {
    Record r{};
    r.size = sizeof(Record);
    r.version = 1;
    r.revision = 1;
    return r;
}

struct ClockBack {
    // Ten seconds behind: the 2 s strong fallback cannot pass while the test acts on a slow machine;
    // nor can the 2 s a held packet rebind may stall dispatch, between the rebind and the arm.
    ClockBack() {
        ovra_test_set_playback_continuity_clock_offset_us(-10'000'000);
        ovra_test_set_dolby_vision_dispatch_stall_limit_us(60'000'000);
    }
    ~ClockBack() {
        ovra_test_set_dolby_vision_dispatch_stall_limit_us(0);
        ovra_test_set_playback_continuity_clock_offset_us(0);
        ovra_test_set_playback_continuity_arm_release_barrier(nullptr, nullptr);
    }
};

// A System-A playback whose capable display was reported before the open, seeked once in Ready
// (a bounded seek operation) and playing, with its host presenting every packet slowly.
struct SystemASeek {
    ClockBack clock;
    DvHost host;
    DvPlayer player{dv_config(true), host};
    OvraPlayer* p = player.get();
    PlaybackContinuityCoordinator* c = ovra_core_internal_copy_existing_playback_continuity_coordinator(p);
    FfiPlaybackContinuityBinding binding{};
    FfiSystemADisplayCapabilityReceipt capability{};
    FfiCompressedDvCapabilityProbe probe = make_probe(63);
    FfiCompressedDvPacketRebindToken token{};
    FfiCompressedDvDisplayResetReceipt reset{};
    FfiPlaybackContinuityOperation op{};     // the seek's operation at its admission
    FfiPlaybackContinuityOperation after{};  // the operation an arm call wrote

    ~SystemASeek() { ovra_core_internal_release_playback_continuity_coordinator(c); }

    void start() {
        ASSERT_EQ(ovra_core_internal_get_playback_continuity_binding(c, p, &binding), 1);
        FfiSystemADisplayCapabilityObservation o = headed<FfiSystemADisplayCapabilityObservation>();
        o.capable = 1;
        o.display_identity_1 = 11;
        o.display_identity_2 = 12;
        ASSERT_EQ(ovra_core_internal_submit_system_a_display_capability_before_open(c, p, &binding, &o, &capability),
                  1);
        ASSERT_EQ(submit(p, probe), 1);
        present_every_packet(host);
        host.set_packet_delay(30ms);
        ASSERT_EQ(ovra_open(p, dovi_media("dovi_p5.mkv").c_str()), 0);
        FfiPlaybackPhysicalOpenReceipt open{};
        ASSERT_EQ(ovra_core_internal_get_playback_physical_open_receipt_if_current(c, p, &binding, &open), 1);
        ASSERT_EQ(open.open_kind, 2u);  // the System-A compressed leg
        ASSERT_EQ(ovra_seek(p, 0.02), 0);
        op = operation();
        ASSERT_EQ(op.intent, 2u);
        ASSERT_EQ(op.deadline_mode, 1u);
        ovra_play(p);
        ASSERT_TRUE(host.wait_until([](const Events& e) { return e.packets.size() >= 3; }));
    }
    FfiPlaybackContinuityOperation operation() {
        FfiPlaybackContinuityProjection pr{};
        EXPECT_EQ(ovra_core_internal_project_current_playback_continuity_if_bound(c, p, &binding, &pr), 1);
        FfiPlaybackContinuityOperation out{};
        EXPECT_EQ(ovra_core_internal_get_playback_continuity_snapshot_if_current(c, pr.operation_id,
                                                                                 pr.operation_generation, &out),
                  1);
        return out;
    }
    size_t packets() const { return host.snapshot().packets.size(); }
    // Holds packet dispatch and seals the display reset.
    void rebind() {
        FfiCompressedDvLegDecision d{};
        ASSERT_EQ(ovra_core_internal_capture_compressed_dv_packet_rebind_if_current(p, &probe, &token, &d), 1);
        FfiCompressedDvDisplayResetRequest request{};
        request.size = sizeof request;
        request.version = 2;
        request.minor_version = 2;
        request.request_kind = 1;
        request.rebind_token = token.rebind_token;
        request.source = decision_of(p).bound_source;
        request.seek_generation = op.seek_generation;
        request.display_identity = probe.display_identity;
        request.probe_generation = probe.probe_generation;
        request.host_reset_value_1 = 5;
        request.host_reset_value_2 = 6;
        ASSERT_EQ(ovra_core_internal_seal_compressed_dv_system_a_display_reset_if_current(p, &probe, &token, &request,
                                                                                          &reset, &d),
                  1);
    }
    FfiSystemADisplayReadinessRequest request(uint32_t kind = 2) const {
        FfiSystemADisplayReadinessRequest rq = headed<FfiSystemADisplayReadinessRequest>();
        rq.arm_kind = kind;
        rq.source_id = op.source_id;
        rq.seek_generation = op.seek_generation;
        rq.request_id = 77;
        rq.display_identity = reset.display_identity;
        rq.probe_generation = reset.probe_generation;
        rq.host_reset_value_1 = reset.host_reset_value_1;
        rq.host_reset_value_2 = reset.host_reset_value_2;
        rq.packet_identity = reset.packet_identity;
        return rq;
    }
    int32_t arm(FfiSystemADisplayReadinessArm* out, const FfiCompressedDvDisplayResetReceipt* seal = nullptr,
                const FfiSystemADisplayReadinessRequest* rq = nullptr) {
        const FfiSystemADisplayReadinessRequest plain = request();
        return ovra_core_internal_arm_system_a_display_readiness_if_current(
            c, p, &binding, &capability, rq ? rq : &plain, &probe, &token, seal ? seal : &reset, out, &after);
    }
    int32_t ready(const FfiSystemADisplayReadinessArm& arm, FfiSystemADisplayReadyReceipt* out) {
        FfiSystemADisplayReadyObservation o = headed<FfiSystemADisplayReadyObservation>();
        o.status = 1;
        o.ready = 1;
        o.identity = arm.identity;
        o.arm_generation = arm.arm_generation;
        o.host_observation_value = 41;
        FfiPlaybackContinuityOperation reported{};
        return ovra_core_internal_submit_system_a_display_ready_if_current(c, p, &binding, &o, out, &reported);
    }
};

TEST(ContinuityDolbyVisionArm, TheArmAfterADisplayResetReleasesTheRebindAndPacketsResume) {
    SystemASeek s;
    s.start();
    s.rebind();
    const size_t held = s.packets();

    FfiSystemADisplayReadinessArm arm{};
    FfiCompressedDvPacketRebindToken other = s.token;
    other.rebind_token += 1;
    const FfiSystemADisplayReadinessRequest rq = s.request();
    EXPECT_EQ(ovra_core_internal_arm_system_a_display_readiness_if_current(s.c, s.p, &s.binding, &s.capability, &rq,
                                                                           &s.probe, &other, &s.reset, &arm, &s.after),
              0);  // the seal is of another rebind
    FfiCompressedDvDisplayResetReceipt forged = s.reset;
    forged.host_reset_value_2 += 1;
    EXPECT_EQ(s.arm(&arm, &forged), 2);  // not the lane's seal
    const FfiSystemADisplayReadinessRequest plain = s.request(1);
    EXPECT_EQ(ovra_core_internal_arm_system_a_display_readiness_if_current(s.c, s.p, &s.binding, &s.capability, &plain,
                                                                           nullptr, nullptr, nullptr, &arm, &s.after),
              3);  // a seek needs the display reset
    FfiSystemADisplayReadinessRequest mismatched = s.request();
    mismatched.packet_identity += 1;
    EXPECT_EQ(s.arm(&arm, nullptr, &mismatched), 3);
    EXPECT_EQ(s.packets(), held);

    ASSERT_EQ(s.arm(&arm), 1);
    EXPECT_EQ(arm.identity.intent, 2u);
    EXPECT_EQ(arm.identity.arm_kind, 2u);
    EXPECT_EQ(arm.identity.display_reset_seal_id, s.reset.seal_id);
    EXPECT_EQ(s.after.display_phase, 1u);
    EXPECT_EQ(s.after.operation_state, 1u);
    ASSERT_TRUE(s.host.wait_until([&](const Events& e) { return e.packets.size() > held; }));
    FfiSystemADisplayReadinessArm again{};
    EXPECT_EQ(s.arm(&again), 2);  // the released reset is spent

    FfiSystemADisplayReadyReceipt receipt{};
    ASSERT_EQ(s.ready(arm, &receipt), 1);
    const FfiPlaybackContinuityOperation confirmed = s.operation();
    EXPECT_EQ(confirmed.operation_state, 2u);
    EXPECT_EQ(confirmed.display_phase, 2u);
}

// Inside the release window the arm is pending: a display-ready report for it (the host reads
// the arm record as soon as it is made) is held (6) and applied when the arm returns 1; an
// admission there replaces the arm, which is then lost (7).
TEST(ContinuityDolbyVisionArm, ReportsInsideTheReleaseWindowWaitAndALostArmAnswersSeven) {
    struct Window {
        SystemASeek* s;
        bool admit;
        FfiSystemADisplayReadinessArm arm{};
        int32_t reported = -1;
        int32_t repeated = -1;
        FfiSystemADisplayReadyReceipt receipt{};
    };
    for (const bool admit : {false, true}) {
        SystemASeek s;
        s.start();
        s.rebind();
        const size_t held = s.packets();
        Window w{&s, admit};
        ovra_test_set_playback_continuity_arm_release_barrier(
            [](void* context) {
                Window& window = *static_cast<Window*>(context);
                if (window.admit) {
                    ovra_playback_continuity_publish_initial_physical_open(window.s->p, 2, 0);
                    return;
                }
                window.reported = window.s->ready(window.arm, &window.receipt);
                FfiSystemADisplayReadyReceipt again{};
                window.repeated = window.s->ready(window.arm, &again);
            },
            &w);
        const int32_t armed = s.arm(&w.arm);
        ovra_test_set_playback_continuity_arm_release_barrier(nullptr, nullptr);
        ASSERT_TRUE(s.host.wait_until([&](const Events& e) { return e.packets.size() > held; })) << admit;
        const FfiPlaybackContinuityOperation after = s.operation();
        if (admit) {
            EXPECT_EQ(armed, 7);
            EXPECT_EQ(w.arm.arm_generation, 0u);
            EXPECT_EQ(after.intent, 1u);  // the admission made in the window
            EXPECT_EQ(after.operation_state, 1u);
        } else {
            EXPECT_EQ(armed, 1);
            EXPECT_EQ(w.reported, 6);
            EXPECT_EQ(w.receipt.status, 6u);
            EXPECT_EQ(w.repeated, 4);
            EXPECT_EQ(after.operation_state, 2u);  // applied when the release succeeded
            EXPECT_EQ(after.display_phase, 2u);
            EXPECT_NE(after.display_ready_generation, 0u);
        }
    }
}

}  // namespace
