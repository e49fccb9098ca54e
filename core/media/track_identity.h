// A track's identity across switches, reopens and new media information: the stable id of its
// stream and a hash over that id, its codec, language and title. Both the open path and the
// track tables of a running player compute it, so both must agree bit for bit. Beside it, the
// subtitle codecs that are listed as bitmap tracks.
#pragma once

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

namespace ovra::media {

// The container's stream id, or the stream index when the container has none.
inline int32_t stable_track_id(const AVStream* stream, int32_t index) { return stream->id >= 0 ? stream->id : index; }

// Never 0; changes with any of its inputs (the separators keep text from sliding between
// language and title). Null texts count as empty.
inline uint64_t stable_track_hash(int32_t stable_id, int32_t codec_id, const char* language, const char* title) {
    uint64_t h = 0x104f56a9319390c3ULL;
    auto mix = [&h](uint8_t byte) { h = (h ^ byte) * 0x100000001b3ULL; };
    auto mix_word = [&](int32_t word) {
        for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(static_cast<uint32_t>(word) >> (8 * i)));
    };
    mix_word(stable_id);
    mix(0xff);
    mix_word(codec_id);
    mix(0xff);
    for (const char* c = language; c && *c; ++c) mix(static_cast<uint8_t>(*c));
    mix(0xfe);
    for (const char* c = title; c && *c; ++c) mix(static_cast<uint8_t>(*c));
    mix(0xfe);
    return h == 0 ? 1 : h;
}

inline bool bitmap_subtitle(AVCodecID id) {
    return id == AV_CODEC_ID_DVD_SUBTITLE || id == AV_CODEC_ID_DVB_SUBTITLE || id == AV_CODEC_ID_XSUB ||
           id == AV_CODEC_ID_HDMV_PGS_SUBTITLE;
}

}  // namespace ovra::media
