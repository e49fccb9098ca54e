// Warm-up classification of a compressed video packet after a seek.
//
// While the video lane waits for a keyframe it still feeds packets that prime the decoder:
// parameter sets, SEI, access unit delimiters, and IDR or CRA slices the demuxer did not flag
// as keyframes. A packet that also carries an ordinary slice is not warm-up data.
//
// NAL units come in two framings: Annex B start codes (transport streams, raw streams) and
// length prefixes (MP4 and Matroska, whose extradata is an avcC or hvcC record). The
// prefix size comes from that record; 0 means Annex B.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavcodec/codec_par.h>
}

namespace ovra::decoding {

enum WarmupBit : uint32_t {
    kNalIdr = 1,
    kNalSei = 2,
    kNalSps = 4,
    kNalPps = 8,
    kNalAud = 16,
    kNalCra = 32,
    kNalVps = 64,
    kNalSlice = 128,
};

struct WarmupScan {
    uint32_t bits = 0;
    bool warmup = false;
    char types[64] = {};  // "idr,sei,sps,..." of the set bits, for warm-up packets
};

// 0 for Annex B; 1..4 from an avcC (H.264) or hvcC (HEVC) record in the extradata.
int nal_length_size(const AVCodecParameters* par);

WarmupScan scan_warmup_data(const uint8_t* data, size_t size, AVCodecID codec, int length_size);

}  // namespace ovra::decoding
