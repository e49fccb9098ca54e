// HEVC parameter sets lifted from length-prefixed access units into an HEVCDecoderConfigurationRecord
// (hvcC, ISO/IEC 14496-15), for streams whose 'hev1' record carries no arrays.
//
// The slots hold copies (av_malloc) of the first VPS, SPS and PPS seen; whoever fills them frees
// them with free_hevc_param_sets. Records are allocated with av_mallocz, with the media
// library's 64 bytes of input padding after them, and belong to the caller (av_free). Pure; any
// thread. Failures are FFmpeg error codes: AVERROR_INVALIDDATA, AVERROR(ENOMEM).
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace ovra::media {

inline constexpr int kHvccHeaderBytes = 23;  // through numOfArrays
inline constexpr int kHevcNalVps = 32;
inline constexpr int kHevcNalSps = 33;
inline constexpr int kHevcNalPps = 34;

// VPS, SPS, PPS in that order.
struct HevcParamSets {
    uint8_t* data[3] = {};
    int size[3] = {};
    bool complete() const { return data[0] && data[1] && data[2]; }
};

void free_hevc_param_sets(HevcParamSets* sets);

// Copies into the empty slots the parameter sets of a packet whose NAL units carry nal_length_size
// (1 to 4) byte big-endian lengths. The parse stops at a length of 0 or one past the packet's end.
// Returns how many slots it filled, or AVERROR(ENOMEM).
int ovra_parse_length_prefixed_hevc_packet(const AVPacket* packet, int nal_length_size, HevcParamSets* sets);

// The stream's record header (its first 22 bytes) followed by three complete arrays, one NAL each.
// The header must be there (at least 23 bytes) and every slot hold 1 to 65,535 bytes.
int ovra_build_hvcc_with_param_sets(const AVCodecParameters* parameters, const HevcParamSets& sets, uint8_t** out,
                                    int* out_size);

}  // namespace ovra::media
