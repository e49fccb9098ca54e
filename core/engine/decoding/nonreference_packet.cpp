/*
 * Judges a packet by the first byte of its NAL units: the lambda refuses the first unit that may
 * matter later, which ends the walk.
 */
#include "core/engine/decoding/nonreference_packet.h"

#include "core/engine/decoding/nal_walk.h"

namespace ovra::decoding {
namespace {

constexpr int kH264NonIdrSlice = 1;
constexpr int kH264AccessUnitDelimiter = 9;
constexpr int kH264Filler = 12;

}  // namespace

bool holds_only_nonreference_slices(const AVPacket* packet, AVCodecID codec, int length_size) {
    if (!packet || codec != AV_CODEC_ID_H264 || packet->side_data_elems > 0 || packet->size <= 0) return false;
    bool slice = false;
    const bool whole = walk_nal_headers(packet->data, static_cast<size_t>(packet->size), length_size, [&](uint8_t h) {
        if (h & 0x80) return false;  // forbidden bit: not a unit to reason about
        const int type = h & 0x1f;
        const int ref_idc = (h >> 5) & 3;
        // Byte 0x01 gives type 1 and ref_idc 0 and qualifies; 0x41 gives ref_idc 2 and is refused
        // below.
        if (type == kH264NonIdrSlice && ref_idc == 0) {
            slice = true;
            return true;
        }
        return type == kH264AccessUnitDelimiter || type == kH264Filler;
    });
    // Delimiters and filler alone leave slice false, so such a packet still goes to the decoder.
    return whole && slice;
}

}  // namespace ovra::decoding
