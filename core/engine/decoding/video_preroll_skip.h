// Pictures a seek preroll will never show are left undecoded.
//
// Decoding towards a seek target, every picture before the target is decoded only to be held
// back (video_output_gate.h). Those no other picture refers to (non-reference pictures, as the
// decoder tells them) need not be decoded at all: for a packet whose picture ends more than
// kPrerollSkipGuardSeconds before the target the decoder is told to skip non-reference
// pictures (and an H.264 packet holding nothing else is not sent, nonreference_packet.h).
// Reference pictures are always decoded, so every picture from the target on comes out
// whole, and the picture that reaches the target is the same one.
//
// Only where a packet's time is the time its picture is judged by: the host answers that for the
// epoch (LaneHost::preroll_may_skip_pictures), the gate takes the decoder's own presentation
// times, and the packet's time is planned as its picture's would be (normalisation, output
// anchor), with no clip-boundary correction and no transport jump to correct. Should a plan still
// miss (an anchor adopted between the packet and its picture), the harm is bounded: only
// non-reference pictures are skipped, and only until a picture reaches the target, so the first
// picture shown is at worst the next reference one. A picture that could go out as the seek's
// preview is decoded.
//
// Video lane thread only.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/engine/decoding/lane_host.h"

namespace ovra::decoding {

// Seconds a skipped picture's end keeps from the target: timestamps rounded by the container
// never bring a skipped picture up to it.
inline constexpr double kPrerollSkipGuardSeconds = 0.05;

// Whether the decoder may skip the picture of `packet` (of epoch `epoch`) if it is a
// non-reference one.
bool preroll_skips_packet(LaneHost& host, const AVPacket* packet, AVRational time_base, int32_t stream_index,
                          uint64_t epoch);

}  // namespace ovra::decoding
