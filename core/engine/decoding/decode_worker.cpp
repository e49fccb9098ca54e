/*
 * Holds the steps decode threads share: one fills their owning packet and frame, the other waits
 * out a pause and fetches the next packet.
 */
#include "core/engine/decoding/decode_worker.h"

#include "core/include/ovidra_core_media.h"
#include "core/media/log.h"

namespace ovra::decoding {

bool allocate_decode_buffers(const char* thread_name, OwnedPacket* packet, OwnedFrame* frame) {
    packet->reset(av_packet_alloc());
    frame->reset(av_frame_alloc());
    if (*packet && *frame) return true;
    OVRA_LOG(kError, ovra::log::kTagPlayer, "%s: alloc failed (pkt=%p frame=%p)", thread_name,
             static_cast<void*>(packet->get()), static_cast<void*>(frame->get()));
    // Whichever allocation succeeded stays with the caller's smart pointer, which frees it.
    return false;
}

bool next_decode_packet(LaneHost& host, OvraPacketQueue& queue, AVPacket* packet, int32_t* serial, uint64_t* epoch) {
    if (host.aborting()) return false;
    host.wait_while_paused();
    // An abort also ends the pause wait, so the flag is read again.
    if (host.aborting()) return false;
    *serial = 0;
    *epoch = 0;
    return ovra_packet_queue_get(&queue, packet, serial, epoch) >= 0;
}

}  // namespace ovra::decoding
