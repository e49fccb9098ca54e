// The bypass road drops a packet the player has moved past and records why, before it looks at
// anything else: reason 1 for another seek epoch, 2 for another video queue serial.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
}

#include "core/engine/dolby_vision/compressed_dv_bypass.h"
#include "core/engine/player.h"
#include "core/engine/state_dispatch.h"

namespace {

TEST(BypassStaleness, AStalePacketIsDroppedWithItsReason) {
    struct Case {
        const char* name;
        uint64_t epoch;
        int32_t serial;
        uint32_t reason;
    };
    for (const Case c :
         {Case{"an older seek epoch", 2, 5, 1}, Case{"an older queue serial", 3, 4, 2}, Case{"both older", 2, 4, 1}}) {
        SCOPED_TRACE(c.name);
        OvraPlayer* p = ovra_create(nullptr);
        ovra::engine::set_state_internal(p, OVRA_STATE_PLAYING, false, nullptr);
        p->seek_epoch = 3;
        p->video_queue.serial = 5;
        p->dv.bypass_armed = 1;
        AVPacket* packet = av_packet_alloc();
        ASSERT_EQ(av_new_packet(packet, 16), 0);
        EXPECT_TRUE(ovra::engine::dv::run_bypass_packet(p, packet, c.serial, c.epoch));
        EXPECT_EQ(ovra_get_last_stale_decoder_output_rejected_reason(p), c.reason);
        av_packet_free(&packet);
        ovra_destroy(p);
    }
}

}  // namespace
