// What the decode threads do alike at their entry, at the top of their loop and at their exit.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/engine/decoding/lane_host.h"
#include "core/engine/packet_queue.h"

namespace ovra::decoding {

// A decode thread's place in its start generation: entered when made, left when it goes out of
// scope, as an unexpected exit unless an abort was asked. entered() false: the thread returns.
class WorkerScope {
  public:
    WorkerScope(LaneHost& host, uint32_t worker) : host_(host), worker_(worker), entered_(host.enter_worker(worker)) {}
    ~WorkerScope() {
        if (entered_) host_.leave_worker(worker_, host_.aborting() ? WorkerExit::kAfterAbort : WorkerExit::kUnexpected);
    }
    WorkerScope(const WorkerScope&) = delete;
    WorkerScope& operator=(const WorkerScope&) = delete;
    bool entered() const { return entered_; }

  private:
    LaneHost& host_;
    const uint32_t worker_;
    const bool entered_;
};

// The packet and the frame a decode thread owns for its life.
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using OwnedPacket = std::unique_ptr<AVPacket, PacketFree>;
using OwnedFrame = std::unique_ptr<AVFrame, FrameFree>;

// true: both allocated. false: "<thread_name>: alloc failed" was logged; the thread returns.
bool allocate_decode_buffers(const char* thread_name, OwnedPacket* packet, OwnedFrame* frame);

// Waits out a pause, then takes the queue's next packet with its serial and epoch.
// false: the thread ends (an abort was asked, or the queue was aborted).
bool next_decode_packet(LaneHost& host, OvraPacketQueue& queue, AVPacket* packet, int32_t* serial, uint64_t* epoch);

}  // namespace ovra::decoding
