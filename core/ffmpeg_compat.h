// The one place where the FFmpeg release we build against shows through.
//
// Pixel formats cross the library boundary as our frozen OVRA_PIX_FMT_* numbers; FFmpeg's own
// numbering moves between releases (and between builds with different hardware support), so
// every frame goes through ovra_pixel_format_from_av before it is handed to a host.
// FFmpeg 5.1 is the first release with AVChannelLayout; the channel-count accessors keep
// callers off the deprecated `channels` field so a newer release needs no other change.
// The Dolby Vision configuration record (AVDOVIDecoderConfigurationRecord) is 8 bytes on 5.1 and
// has no metadata-compression field; later releases add that field as a ninth byte. Records are
// read only through dovi_record, which knows the size each layout needs.
// Demuxers copy enum fields of the stream parameters (colour, field order) from the file unchecked,
// so they may hold numbers outside their enum; stored_enum_value reads such a field without a load
// of the enum type, which would be undefined for those numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include "core/include/ovidra_core_frames.h"

namespace ovra::compat {

template <typename Enum>
inline int32_t stored_enum_value(const Enum& field) {
    static_assert(std::is_enum_v<Enum> && sizeof(Enum) == sizeof(int32_t));
    int32_t value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

// -1 for a format no host accepts.
inline int pixel_format_from_av(AVPixelFormat format) {
    switch (format) {
        case AV_PIX_FMT_YUV420P:
            return OVRA_PIX_FMT_YUV420P;
        case AV_PIX_FMT_NV12:
            return OVRA_PIX_FMT_NV12;
        case AV_PIX_FMT_NV21:
            return OVRA_PIX_FMT_NV21;
        case AV_PIX_FMT_YUV420P10LE:
            return OVRA_PIX_FMT_YUV420P10LE;
        case AV_PIX_FMT_VIDEOTOOLBOX:
            return OVRA_PIX_FMT_VIDEOTOOLBOX;
        default:
            break;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (desc && (desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) return OVRA_PIX_FMT_HW_SURFACE;
    return -1;
}

inline int channel_count(const AVCodecParameters* par) { return par ? par->ch_layout.nb_channels : 0; }
inline int channel_count(const AVCodecContext* ctx) { return ctx ? ctx->ch_layout.nb_channels : 0; }

// The fields of a Dolby Vision configuration record, whatever the release's layout.
struct DoviRecord {
    uint8_t version_major = 0;
    uint8_t version_minor = 0;
    uint8_t profile = 0;
    uint8_t level = 0;
    bool rpu_present = false;
    bool el_present = false;
    bool bl_present = false;
    uint8_t bl_signal_compatibility_id = 0;
    uint8_t md_compression = 0;  // 0 on releases without the field
};

template <typename Record>
concept HasDoviMdCompression = requires(const Record& r) {
    r.dv_md_compression;
};

// Bytes a record must have: through the compression field where the release has one, else the
// whole (8-byte) record.
template <typename Record>
constexpr size_t dovi_record_min_size() {
    if constexpr (HasDoviMdCompression<Record>)
        return offsetof(Record, dv_md_compression) + 1;
    else
        return sizeof(Record);
}

template <typename Record>
std::optional<DoviRecord> dovi_record_from(const uint8_t* data, size_t size) {
    if (!data || size < dovi_record_min_size<Record>()) return std::nullopt;
    const auto* r = reinterpret_cast<const Record*>(data);
    DoviRecord out;
    out.version_major = r->dv_version_major;
    out.version_minor = r->dv_version_minor;
    out.profile = r->dv_profile;
    out.level = r->dv_level;
    out.rpu_present = r->rpu_present_flag != 0;
    out.el_present = r->el_present_flag != 0;
    out.bl_present = r->bl_present_flag != 0;
    out.bl_signal_compatibility_id = r->dv_bl_signal_compatibility_id;
    if constexpr (HasDoviMdCompression<Record>) out.md_compression = r->dv_md_compression;
    return out;
}

// A record of stream side data (AV_PKT_DATA_DOVI_CONF) of size bytes; nothing when it is too
// short for this release's layout.
inline std::optional<DoviRecord> dovi_record(const uint8_t* data, size_t size) {
    return dovi_record_from<AVDOVIDecoderConfigurationRecord>(data, size);
}

}  // namespace ovra::compat
