// Packets a decoder may be spared entirely.
//
// An H.264 packet whose only slices are non-reference ones (nal_ref_idc 0) leaves nothing behind
// in the decoder that a later picture reads: no reference picture, no parameter set, no SEI
// state. A seek preroll that would tell the decoder to skip such a picture (video_preroll_skip.h)
// can keep the packet from it instead, which spares the decoder its threads' hand-over for a
// picture it would throw away. Only packets that hold nothing else qualify: access unit
// delimiters and filler may come along; parameter sets, SEI, IDR or reference slices, a
// framing that does not cover the packet, and packet side data (new extradata, for one) keep it
// for the decoder. Other codecs never qualify.
//
// Pure function; any thread.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavcodec/packet.h>
}

namespace ovra::decoding {

// length_size: 0 for Annex B, else the NAL length prefix size of the stream (warmup_nal.h).
bool holds_only_nonreference_slices(const AVPacket* packet, AVCodecID codec, int length_size);

}  // namespace ovra::decoding
