// Feeds one stream of a fixture into a lane's PacketQueue the way the read thread does, and
// runs the lane's thread body until the drain marker has been handled.
#pragma once

#include <thread>

#include "core/engine/decoding/tests/media_file.h"
#include "core/engine/decoding/tests/recording_lane_host.h"
#include "core/engine/packet_queue.h"

namespace ovra::decoding::testing {

constexpr uint64_t kDrainToken = 7;

class LaneDriver {
  public:
    LaneDriver() { ovra_packet_queue_init(&queue, 4096); }
    ~LaneDriver() { ovra_packet_queue_destroy(&queue); }

    // Queues up to max_packets packets of the stream (after skipping `skip`), then the marker.
    void queue_stream(MediaFile& file, int stream_index, int max_packets = 1 << 30, int skip = 0) {
        AVPacket* packet = av_packet_alloc();
        int queued = 0;
        while (queued < max_packets && file.next(stream_index, packet)) {
            if (skip > 0) {
                --skip;
                av_packet_unref(packet);
                continue;
            }
            ASSERT_EQ(ovra_packet_queue_put(&queue, packet, host.epoch.load()), 0);
            ++queued;
        }
        av_packet_unref(packet);
        packet->pts = static_cast<int64_t>(kDrainToken);
        ASSERT_EQ(ovra_packet_queue_put_control(&queue, packet, host.epoch.load()), 0);
        av_packet_free(&packet);
    }

    // Runs body on a thread until the drain was reported (or the lane left), then stops it.
    template <typename Body>
    void run(Body body) {
        std::thread thread(body);
        EXPECT_TRUE(host.wait_drained_or_left());
        host.abort.store(true);
        ovra_packet_queue_abort(&queue);
        thread.join();
    }

    RecordingLaneHost host;
    OvraPacketQueue queue;
};

}  // namespace ovra::decoding::testing
