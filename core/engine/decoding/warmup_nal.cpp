#include "core/engine/decoding/warmup_nal.h"

#include <cstring>

namespace ovra::decoding {
namespace {

uint32_t h264_bits(uint8_t header) {
    switch (header & 0x1f) {
        case 1:
        case 2:
        case 3:
        case 4:
            return kNalSlice;
        case 5:
            return kNalSlice | kNalIdr;
        case 6:
            return kNalSei;
        case 7:
            return kNalSps;
        case 8:
            return kNalPps;
        case 9:
            return kNalAud;
        default:
            return 0;
    }
}

uint32_t hevc_bits(uint8_t header) {
    int type = (header >> 1) & 0x3f;
    if (type == 19 || type == 20) return kNalSlice | kNalIdr;
    if (type == 21) return kNalSlice | kNalCra;
    if (type <= 31) return kNalSlice;
    switch (type) {
        case 32:
            return kNalVps;
        case 33:
            return kNalSps;
        case 34:
            return kNalPps;
        case 35:
            return kNalAud;
        case 39:
        case 40:
            return kNalSei;
        default:
            return 0;
    }
}

uint32_t nal_bits(uint8_t header, AVCodecID codec) {
    if (codec == AV_CODEC_ID_H264) return h264_bits(header);
    if (codec == AV_CODEC_ID_HEVC) return hevc_bits(header);
    return 0;
}

uint32_t scan_annex_b(const uint8_t* data, size_t size, AVCodecID codec) {
    uint32_t bits = 0;
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0) continue;
        size_t header = 0;
        if (data[i + 2] == 1)
            header = i + 3;
        else if (data[i + 2] == 0 && i + 4 < size && data[i + 3] == 1)
            header = i + 4;
        if (!header || header >= size) continue;
        bits |= nal_bits(data[header], codec);
        i = header - 1;
    }
    return bits;
}

// A prefix that overruns the packet ends the scan: the rest is not trustworthy framing.
uint32_t scan_length_prefixed(const uint8_t* data, size_t size, AVCodecID codec, int length_size) {
    uint32_t bits = 0;
    size_t at = 0;
    while (at + static_cast<size_t>(length_size) < size) {
        size_t length = 0;
        for (int i = 0; i < length_size; ++i) length = (length << 8) | data[at + i];
        at += length_size;
        if (length == 0 || length > size - at) break;
        bits |= nal_bits(data[at], codec);
        at += length;
    }
    return bits;
}

void write_types(uint32_t bits, char* out, size_t capacity) {
    static const struct {
        uint32_t bit;
        const char* name;
    } kNames[] = {{kNalIdr, "idr"}, {kNalSei, "sei"}, {kNalSps, "sps"}, {kNalPps, "pps"},
                  {kNalAud, "aud"}, {kNalCra, "cra"}, {kNalVps, "vps"}};
    size_t used = 0;
    out[0] = 0;
    for (const auto& entry : kNames) {
        if (!(bits & entry.bit)) continue;
        if (used) {
            if (used + 1 >= capacity) break;
            out[used++] = ',';
        }
        size_t length = std::strlen(entry.name);
        size_t room = capacity - 1 - used;
        if (length > room) {
            std::memcpy(out + used, entry.name, room);
            used += room;
            break;
        }
        std::memcpy(out + used, entry.name, length);
        used += length;
    }
    out[used] = 0;
}

}  // namespace

int nal_length_size(const AVCodecParameters* par) {
    if (!par || !par->extradata || par->extradata[0] != 1) return 0;
    if (par->codec_id == AV_CODEC_ID_H264 && par->extradata_size >= 7) return (par->extradata[4] & 3) + 1;
    if (par->codec_id == AV_CODEC_ID_HEVC && par->extradata_size >= 23) return (par->extradata[21] & 3) + 1;
    return 0;
}

WarmupScan scan_warmup_data(const uint8_t* data, size_t size, AVCodecID codec, int length_size) {
    WarmupScan scan;
    if (!data || size < 5) return scan;
    scan.bits =
        length_size > 0 ? scan_length_prefixed(data, size, codec, length_size) : scan_annex_b(data, size, codec);
    bool primes = scan.bits & (kNalIdr | kNalSei | kNalSps | kNalPps | kNalAud | kNalCra | kNalVps);
    bool ordinary_slice = (scan.bits & kNalSlice) && !(scan.bits & (kNalIdr | kNalCra));
    scan.warmup = primes && !ordinary_slice;
    if (scan.warmup) write_types(scan.bits, scan.types, sizeof scan.types);
    return scan;
}

}  // namespace ovra::decoding
