/*
 * Turns parameter sets that travel inside HEVC packets into an hvcC record that carries them
 * itself. The parse step walks a packet and copies what it finds into three fixed slots; the build
 * step needs all three filled and lays them out behind the stream's header bytes. The C entry
 * point runs both on a single packet, while a caller that needs several packets can repeat the
 * parse on the same slots and build afterwards.
 */
#include "core/media/hevc_param_sets.h"

#include <cstring>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "core/include/ovidra_core_media.h"

namespace ovra::media {
namespace {

// The record stores a NAL length in two bytes, so 65535 is the largest that put_be16 can write
// whole.
constexpr int kMaxParamSetBytes = 65535;
constexpr uint8_t kArrayComplete = 0x80;

int slot_of(int nal_type) {
    switch (nal_type) {
        case kHevcNalVps:
            return 0;
        case kHevcNalSps:
            return 1;
        case kHevcNalPps:
            return 2;
        default:
            return -1;
    }
}

void put_be16(uint8_t* at, int value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

}  // namespace

void free_hevc_param_sets(HevcParamSets* sets) {
    for (int i = 0; i < 3; ++i) {
        av_freep(&sets->data[i]);
        sets->size[i] = 0;
    }
}

int ovra_parse_length_prefixed_hevc_packet(const AVPacket* packet, int nal_length_size, HevcParamSets* sets) {
    if (!packet->data || packet->size <= nal_length_size) return 0;
    const uint8_t* p = packet->data;
    int left = packet->size;
    int captured = 0;
    while (left > nal_length_size) {
        // Held in 64 bits so a four-byte length of 0xFFFFFFFF stays 4294967295 and fails the bound
        // check below instead of turning negative.
        uint64_t length = 0;
        for (int i = 0; i < nal_length_size; ++i) length = length << 8 | p[i];
        p += nal_length_size;
        left -= nal_length_size;
        if (length == 0 || length > static_cast<uint64_t>(left)) break;
        const int size = static_cast<int>(length);
        // The type sits in bits 1 to 6 of the first header byte: 0x42 >> 1 is 33, an SPS, so slot
        // 1. An HEVC NAL header takes two bytes, so anything shorter is skipped.
        const int slot = size >= 2 ? slot_of((p[0] >> 1) & 63) : -1;
        if (slot >= 0 && !sets->data[slot]) {
            sets->data[slot] = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(size)));
            // Slots filled before this failure stay filled and are still the caller's to free.
            if (!sets->data[slot]) return AVERROR(ENOMEM);
            std::memcpy(sets->data[slot], p, static_cast<size_t>(size));
            sets->size[slot] = size;
            ++captured;
        }
        p += size;
        left -= size;
    }
    return captured;
}

int ovra_build_hvcc_with_param_sets(const AVCodecParameters* parameters, const HevcParamSets& sets, uint8_t** out,
                                    int* out_size) {
    if (!parameters->extradata || parameters->extradata_size < kHvccHeaderBytes) return AVERROR_INVALIDDATA;
    int total = kHvccHeaderBytes;
    for (int i = 0; i < 3; ++i) {
        if (!sets.data[i] || sets.size[i] < 1 || sets.size[i] > kMaxParamSetBytes) return AVERROR_INVALIDDATA;
        // Five bytes precede each NAL: one for the type, two for the count, two for the length.
        // Sizes 24, 40 and 7 give 23 + 29 + 45 + 12 = 109.
        total += 5 + sets.size[i];
    }
    auto* record = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(total) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!record) return AVERROR(ENOMEM);
    std::memcpy(record, parameters->extradata, kHvccHeaderBytes - 1);
    record[kHvccHeaderBytes - 1] = 3;
    uint8_t* at = record + kHvccHeaderBytes;
    for (int i = 0; i < 3; ++i) {
        // Gives 0xA0, 0xA1 and 0xA2, which relies on the three types being consecutive and in slot
        // order.
        at[0] = static_cast<uint8_t>(kArrayComplete | (kHevcNalVps + i));
        put_be16(at + 1, 1);
        put_be16(at + 3, sets.size[i]);
        std::memcpy(at + 5, sets.data[i], static_cast<size_t>(sets.size[i]));
        at += 5 + sets.size[i];
    }
    *out = record;
    *out_size = total;
    return 0;
}

}  // namespace ovra::media

using namespace ovra::media;

extern "C" int32_t ovra_rebuild_hvcc_from_access_unit(const AVCodecParameters* parameters, const AVPacket* packet,
                                                      uint8_t** out, int32_t* out_size) {
    if (!parameters || !packet || !out || !out_size) return AVERROR_INVALIDDATA;
    if (!parameters->extradata || parameters->extradata_size < kHvccHeaderBytes ||
        parameters->extradata[kHvccHeaderBytes - 1] != 0) {
        return AVERROR_INVALIDDATA;
    }
    const int nal_length_size = (parameters->extradata[21] & 3) + 1;
    HevcParamSets sets;
    int ret = ovra_parse_length_prefixed_hevc_packet(packet, nal_length_size, &sets);
    if (ret >= 0) {
        uint8_t* record = nullptr;
        int size = 0;
        // One packet must supply all three sets here; *out and *out_size are written only when the
        // build succeeds.
        ret = sets.complete() ? ovra_build_hvcc_with_param_sets(parameters, sets, &record, &size) : AVERROR_INVALIDDATA;
        if (ret == 0) {
            *out = record;
            *out_size = size;
        }
    }
    free_hevc_param_sets(&sets);
    return ret < 0 ? ret : 0;
}
