/*
 * Tells whether an H.264 or HEVC packet can warm up a decoder, meaning it carries parameter sets,
 * SEI, a delimiter or a key picture and no ordinary slice. scan_warmup_data() walks the NAL
 * headers, merges what each one stands for into a bit set and judges the whole set;
 * nal_length_size() supplies the length prefix size the walk needs. Nothing is kept between
 * packets.
 */
#include "core/engine/decoding/warmup_nal.h"

#include <cstring>

#include "core/engine/decoding/nal_walk.h"

namespace ovra::decoding {
namespace {

// The type is the low five bits: 0x65 gives 5, an IDR slice, and 0x67 gives 7, an SPS.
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
    // HEVC keeps the type in bits 1 to 6 of the first header byte: 0x26 gives 19, an IDR slice.
    int type = (header >> 1) & 0x3f;
    if (type == 19 || type == 20) return kNalSlice | kNalIdr;
    if (type == 21) return kNalSlice | kNalCra;
    // Must follow the IDR and CRA tests, whose types are below 32 too and would lose their key bit
    // here.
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
    // With no bits set, a packet of another codec never counts as warm-up data.
    return 0;
}

// Needs a capacity of at least 1 for the terminator. A list that does not fit is cut: "idr,sei" in
// 6 bytes becomes "idr,s".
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
    // A first byte of 1 marks the avcC or hvcC record; Annex B extradata starts with a zero byte.
    if (!par || !par->extradata || par->extradata[0] != 1) return 0;
    // The two low bits hold the size minus one, so 3 means 4-byte prefixes. The size tests keep
    // the byte read within the record.
    if (par->codec_id == AV_CODEC_ID_H264 && par->extradata_size >= 7) return (par->extradata[4] & 3) + 1;
    if (par->codec_id == AV_CODEC_ID_HEVC && par->extradata_size >= 23) return (par->extradata[21] & 3) + 1;
    return 0;
}

WarmupScan scan_warmup_data(const uint8_t* data, size_t size, AVCodecID codec, int length_size) {
    WarmupScan scan;
    if (!data || size < 5) return scan;
    walk_nal_headers(data, size, length_size, [&](uint8_t header) {
        scan.bits |= nal_bits(header, codec);
        return true;
    });
    bool primes = scan.bits & (kNalIdr | kNalSei | kNalSps | kNalPps | kNalAud | kNalCra | kNalVps);
    // An IDR or CRA picture sets the slice bit as well, hence the exception. SPS, PPS and IDR
    // together pass; SEI with a type 1 slice does not.
    bool ordinary_slice = (scan.bits & kNalSlice) && !(scan.bits & (kNalIdr | kNalCra));
    scan.warmup = primes && !ordinary_slice;
    if (scan.warmup) write_types(scan.bits, scan.types, sizeof scan.types);
    return scan;
}

}  // namespace ovra::decoding
