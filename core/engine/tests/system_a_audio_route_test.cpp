// The read thread's System-A audio routing when the packet queue cannot allocate a node: the
// packet is not lost silently, playback ends with the allocation error. The node allocation of
// this binary fails on demand (a replaced nothrow operator new).
#include <gtest/gtest.h>

#include <atomic>
#include <new>

extern "C" {
#include <libavcodec/packet.h>
}

#include "core/engine/dolby_vision/compressed_dv_audio_route.h"
#include "core/engine/player.h"
#include "core/engine/state_dispatch.h"
#include "testing/host/core_log_lines.h"

namespace {

std::atomic<bool> fail_nothrow_new{false};

}  // namespace

// Everything else allocates as usual, through the throwing form, so that deletes match.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (fail_nothrow_new.load()) return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using namespace ovra::engine;

TEST(SystemAAudioRoute, AnExpectedSerialAdmissionWithoutMemoryEndsPlaybackWithTheAllocationError) {
    OvraPlayer* p = ovra_create(nullptr);
    set_state_internal(p, OVRA_STATE_PLAYING, false, nullptr);
    p->seek_epoch = 1;
    p->source_id = 7;
    p->audio_open = 1;
    {
        // A System-A lane bound to this source with no host consumer waiting: admission with the
        // expected serial.
        dv::Lane& lane = p->dv.lane;
        lane.probe_present = true;
        lane.bound_source = 7;
        lane.plan_kind = dv::kPlanSystemA;
    }
    AVPacket* packet = av_packet_alloc();
    ASSERT_EQ(av_new_packet(packet, 16), 0);
    const int32_t serial = static_cast<int32_t>(p->audio_queue.serial.load());
    SystemAudioAdmissionLease lease{};
    SystemAudioAdmissionHandoff handoff{};
    ASSERT_EQ(ovra_classify_compressed_dv_system_audio_admission(p, 1, serial, &lease, &handoff), 1);

    ovidra::testing::CoreLogLines errors("error -6: ");
    fail_nothrow_new.store(true);
    const bool consumed = route_system_a_audio(p, packet, 1);
    fail_nothrow_new.store(false);
    EXPECT_TRUE(consumed);
    EXPECT_EQ(errors.lines(),
              std::vector<std::string>{"error -6: Audio FIFO expected-serial admission allocation failed"});
    EXPECT_EQ(ovra_get_state(p), OVRA_STATE_ERROR);
    EXPECT_EQ(packet_queue_count(&p->audio_queue), 0);

    av_packet_free(&packet);
    ovra_destroy(p);
}

}  // namespace
