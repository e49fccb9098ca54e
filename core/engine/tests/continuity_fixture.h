// Players for the continuity tests: one attached at creation with its coordinator copy and
// binding, opened on the generated H.264/AAC file; a System-A one whose capable display was
// reported before the open (bounded operations); and one whose attempt reached its strong
// fallback ticket. The coordinator's clock offset is put back when a test ends.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/engine/continuity/coordinator.h"
#include "core/engine/player.h"
#include "core/engine/seek_records.h"
#include "testing/paths/build_paths.h"

namespace ovra::continuity_tests {

constexpr uint64_t kSecondNs = 1'000'000'000ULL;

inline std::string fixture(const char* name) { return ovidra::testing::build_path(OVIDRA_FIXTURE_DIR) + "/" + name; }

// The coordinator's clock moved forward for one test; put back when the test ends.
struct ClockOffset {
    ~ClockOffset() { ovra_test_set_playback_continuity_clock_offset_us(0); }
    void set(uint64_t ns) { ovra_test_set_playback_continuity_clock_offset_us(static_cast<int64_t>(ns / 1000)); }
    void set_back(uint64_t ns) { ovra_test_set_playback_continuity_clock_offset_us(-static_cast<int64_t>(ns / 1000)); }
};

template <typename Record>
Record headed() {
    Record r{};
    r.size = sizeof(Record);
    r.version = 1;
    r.revision = 1;
    return r;
}

// A player with its coordinator copy and binding; opened on the generated H.264/AAC file.
struct Continuity {
    OvraPlayer* p = ovra_create(nullptr);
    PlaybackContinuityCoordinator* c = ovra_core_internal_copy_existing_playback_continuity_coordinator(p);
    FfiPlaybackContinuityBinding binding{};
    Continuity() { EXPECT_EQ(ovra_core_internal_get_playback_continuity_binding(c, p, &binding), 1); }
    ~Continuity() {
        ovra_core_internal_release_playback_continuity_coordinator(c);
        ovra_destroy(p);
    }
    void open() { ASSERT_EQ(ovra_open(p, fixture("h264_aac.mp4").c_str()), 0); }
    // What the System-A open plan will publish: the compressed leg.
    void publish_system_a() { ovra_playback_continuity_publish_initial_physical_open(p, 2, 0); }
    int32_t submit_capability(uint32_t capable, uint64_t identity2 = 22,
                              FfiSystemADisplayCapabilityReceipt* out = nullptr) {
        FfiSystemADisplayCapabilityObservation o = headed<FfiSystemADisplayCapabilityObservation>();
        o.capable = capable;
        o.display_identity_1 = 11;
        o.display_identity_2 = identity2;
        FfiSystemADisplayCapabilityReceipt local{};
        return ovra_core_internal_submit_system_a_display_capability_before_open(c, p, &binding, &o,
                                                                                 out ? out : &local);
    }
    FfiPlaybackContinuityProjection projection() {
        FfiPlaybackContinuityProjection r{};
        EXPECT_EQ(ovra_core_internal_project_current_playback_continuity_if_bound(c, p, &binding, &r), 1);
        return r;
    }
    FfiPlaybackContinuityOperation operation() {
        const FfiPlaybackContinuityProjection pr = projection();
        FfiPlaybackContinuityOperation op{};
        EXPECT_EQ(ovra_core_internal_get_playback_continuity_snapshot_if_current(c, pr.operation_id,
                                                                                 pr.operation_generation, &op),
                  1);
        return op;
    }
    int32_t tick(FfiPlaybackContinuityOperation* op, FfiStrongFallbackTicket* t) {
        const FfiPlaybackContinuityProjection pr = projection();
        return ovra_core_internal_tick_playback_continuity_if_current(c, pr.operation_id, pr.operation_generation, op,
                                                                      t);
    }
    FfiSystemADisplayReadinessRequest request(uint64_t id) {
        const FfiPlaybackContinuityOperation op = operation();
        FfiSystemADisplayReadinessRequest rq = headed<FfiSystemADisplayReadinessRequest>();
        rq.arm_kind = 1;
        rq.source_id = op.source_id;
        rq.seek_generation = op.seek_generation;
        rq.request_id = id;
        rq.display_identity = 31;
        rq.probe_generation = 32;
        rq.host_reset_value_1 = 33;
        rq.host_reset_value_2 = 34;
        rq.packet_identity = 35;
        return rq;
    }
    int32_t arm(const FfiSystemADisplayCapabilityReceipt& cap, uint64_t request_id,
                FfiSystemADisplayReadinessArm* arm) {
        const FfiSystemADisplayReadinessRequest rq = request(request_id);
        FfiPlaybackContinuityOperation op{};
        return ovra_core_internal_arm_system_a_display_readiness_if_current(c, p, &binding, &cap, &rq, nullptr, nullptr,
                                                                            nullptr, arm, &op);
    }
    int32_t ready(const FfiSystemADisplayReadinessArm& arm, uint32_t is_ready, uint32_t failed,
                  FfiSystemADisplayReadyReceipt* receipt, FfiPlaybackContinuityOperation* op) {
        FfiSystemADisplayReadyObservation o = headed<FfiSystemADisplayReadyObservation>();
        o.status = 1;
        o.ready = is_ready;
        o.failed = failed;
        o.identity = arm.identity;
        o.arm_generation = arm.arm_generation;
        o.host_observation_value = 41;
        return ovra_core_internal_submit_system_a_display_ready_if_current(c, p, &binding, &o, receipt, op);
    }
};

// A System-A player whose capable display was reported before the open: bounded operations.
struct Bounded : Continuity {
    FfiSystemADisplayCapabilityReceipt capability{};
    Bounded() {
        EXPECT_EQ(submit_capability(1, 22, &capability), 1);
        open();
        publish_system_a();
    }
};

// A System-A player whose attempt has reached its strong fallback ticket.
struct Ticketed : Bounded {
    ClockOffset clock;
    FfiStrongFallbackTicket ticket{};
    Ticketed() {
        clock.set(2 * kSecondNs);
        FfiPlaybackContinuityOperation op{};
        EXPECT_EQ(tick(&op, &ticket), 1);
        EXPECT_EQ(ticket.status, 1u);
    }
    int32_t prepare(FfiSuccessorBirthGrant* grant, FfiPlaybackContinuityOperation* op) {
        uint64_t target = 99;
        return ovra_playback_continuity_begin_successor_prepare(c, p, &binding, &ticket, grant, &target, op);
    }
};

}  // namespace ovra::continuity_tests
