// The packet and frame a decode thread works with, allocated together at its entry.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace ovra::decoding {

// true: both allocated. false: neither is left allocated, and "<thread_name>: alloc failed"
// was logged; the thread then leaves as a failed worker.
bool allocate_decode_buffers(const char* thread_name, AVPacket** packet, AVFrame** frame);

}  // namespace ovra::decoding
