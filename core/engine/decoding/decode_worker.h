// What the audio and video decode threads do alike at their entry and at the top of their loop.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/engine/decoding/lane_host.h"
#include "core/engine/packet_queue.h"

namespace ovra::decoding {

// true: both allocated. false: neither is left allocated, and "<thread_name>: alloc failed"
// was logged; the thread then leaves as a failed worker.
bool allocate_decode_buffers(const char* thread_name, AVPacket** packet, AVFrame** frame);

// Waits out a pause, then takes the queue's next packet with its serial and epoch.
// false: the thread ends (an abort was asked, or the queue was aborted).
bool next_decode_packet(LaneHost& host, OvraPacketQueue& queue, AVPacket* packet, int32_t* serial, uint64_t* epoch);

}  // namespace ovra::decoding
