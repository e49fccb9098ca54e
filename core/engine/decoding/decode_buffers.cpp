/*
 * Allocates a decode thread's packet and frame as a pair and undoes a partial success.
 */
#include "core/engine/decoding/decode_buffers.h"

#include "core/include/ovidra_core_media.h"

namespace ovra::decoding {

bool allocate_decode_buffers(const char* thread_name, AVPacket** packet, AVFrame** frame) {
    *packet = av_packet_alloc();
    *frame = av_frame_alloc();
    if (*packet && *frame) return true;
    ovra_log_internal(1, "Player", "%s: alloc failed (pkt=%p frame=%p)", thread_name, static_cast<void*>(*packet),
                      static_cast<void*>(*frame));
    // Both free calls accept null and null the caller's pointer, so no stale address remains.
    av_packet_free(packet);
    av_frame_free(frame);
    return false;
}

}  // namespace ovra::decoding
