/*
 * Builds the FfiVideoFrame record for one decoded picture from the AVFrame, the caller's
 * VideoFrameFacts and an HdrMetadataCache. The record is zeroed first, then geometry, timing and
 * colour tags are set, then the HDR and Dolby Vision parts, and last either a hardware picture
 * pointer or the plane pointers. The cache has to live across frames, since its bytes are copied
 * into each record and rebuilt only when the metadata changes. Picture pointers are borrowed from
 * the frame, which must outlive the use of the record.
 */
#include "core/engine/decoding/video_frame_record.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/dovi_meta.h>
}

#include "core/engine/decoding/lane_host.h"
#include "core/include/ovidra_core_media.h"

namespace ovra::decoding {
namespace {

// Clamping comes before rounding so the result fits two big-endian bytes: 70000 becomes 65535 and
// a negative value 0. A white point x of 0.3127 scaled by 50000 is 15635, written as 3D 13.
void put_u16(uint8_t* out, double value) {
    long v = std::lround(std::clamp(value, 0.0, 65535.0));
    out[0] = static_cast<uint8_t>(v >> 8);
    out[1] = static_cast<uint8_t>(v);
}

// Rounds as a double because long may have only 32 bits, too few for the upper half of this range.
// The clamp keeps the cast to uint32_t defined. 1000 nits scaled by 10000 is 10000000, written as
// 00 98 96 80.
void put_u32(uint8_t* out, double value) {
    double v = std::round(std::clamp(value, 0.0, 4294967295.0));
    auto u = static_cast<uint32_t>(v);
    out[0] = static_cast<uint8_t>(u >> 24);
    out[1] = static_cast<uint8_t>(u >> 16);
    out[2] = static_cast<uint8_t>(u >> 8);
    out[3] = static_cast<uint8_t>(u);
}

// Values are compared as fractions, so 1/2 equals 2/4. A 0/0 entry compares as unequal, which
// costs only a fresh serialisation.
bool same_mastering(const AVMasteringDisplayMetadata& a, const AVMasteringDisplayMetadata& b) {
    if (a.has_primaries != b.has_primaries || a.has_luminance != b.has_luminance) return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j)
            if (av_cmp_q(a.display_primaries[i][j], b.display_primaries[i][j]) != 0) return false;
    return av_cmp_q(a.white_point[0], b.white_point[0]) == 0 && av_cmp_q(a.white_point[1], b.white_point[1]) == 0 &&
           av_cmp_q(a.min_luminance, b.min_luminance) == 0 && av_cmp_q(a.max_luminance, b.max_luminance) == 0;
}

void fill_hdr_static_metadata(const AVFrame* frame, HdrMetadataCache* cache, FfiVideoFrame* out) {
    const AVFrameSideData* md = av_frame_get_side_data(frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
    if (!md) {
        // Forgetting the cached values here means metadata that returns later is serialised again,
        // even if it has not changed.
        cache->mastering_valid = false;
    } else {
        const auto* meta = reinterpret_cast<const AVMasteringDisplayMetadata*>(md->data);
        if (!cache->mastering_valid || !same_mastering(*meta, cache->mastering)) {
            cache->mastering = *meta;
            // Only metadata with both primaries and luminance is used, as the 24 bytes cannot mark
            // one half as absent. With either missing, the record's present flag stays 0.
            cache->mastering_valid = meta->has_primaries && meta->has_luminance;
            if (cache->mastering_valid) serialize_mastering_display(*meta, cache->mastering_bytes);
        }
        if (cache->mastering_valid) {
            std::memcpy(out->mastering_display, cache->mastering_bytes, 24);
            out->mastering_display_present = 1;
        }
    }
    const AVFrameSideData* cl = av_frame_get_side_data(frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
    if (!cl) {
        cache->light_valid = false;
        return;
    }
    const auto* light = reinterpret_cast<const AVContentLightMetadata*>(cl->data);
    if (!cache->light_valid || cache->max_cll != light->MaxCLL || cache->max_fall != light->MaxFALL) {
        cache->max_cll = light->MaxCLL;
        cache->max_fall = light->MaxFALL;
        serialize_content_light_level(light->MaxCLL, light->MaxFALL, cache->light_bytes);
        cache->light_valid = true;
    }
    std::memcpy(out->content_light_level, cache->light_bytes, 4);
    out->content_light_level_present = 1;
}

void fill_dolby_vision(const AVFrame* frame, FfiVideoFrame* out) {
    const AVFrameSideData* dv = av_frame_get_side_data(frame, AV_FRAME_DATA_DOVI_METADATA);
    if (dv) {
        const auto* meta = reinterpret_cast<const AVDOVIMetadata*>(dv->data);
        const AVDOVIRpuDataHeader* header = av_dovi_get_header(meta);
        const AVDOVIColorMetadata* color = av_dovi_get_color(meta);
        out->dolby_vision_metadata_present = 1;
        out->dv_base_layer_full_range = header->bl_video_full_range_flag;
        out->dv_signal_full_range = color->signal_full_range_flag;
        out->dv_signal_color_space = color->signal_color_space;
        out->dv_signal_eotf = color->signal_eotf;
    }
    const AVFrameSideData* rpu = av_frame_get_side_data(frame, AV_FRAME_DATA_DOVI_RPU_BUFFER);
    // Only the presence of raw RPU data is reported, apart from the parsed metadata above; an
    // empty buffer counts as absent.
    out->dolby_vision_rpu_present = rpu && rpu->size > 0;
}

}  // namespace

// Chromaticities are stored in steps of 1/50000 and luminance in steps of 1/10000, with the
// maximum at byte 16 ahead of the minimum at byte 20.
void serialize_mastering_display(const AVMasteringDisplayMetadata& in, uint8_t out[24]) {
    for (int c = 0; c < 3; ++c) {
        put_u16(out + c * 4, av_q2d(in.display_primaries[c][0]) * 50000.0);
        put_u16(out + c * 4 + 2, av_q2d(in.display_primaries[c][1]) * 50000.0);
    }
    put_u16(out + 12, av_q2d(in.white_point[0]) * 50000.0);
    put_u16(out + 14, av_q2d(in.white_point[1]) * 50000.0);
    put_u32(out + 16, av_q2d(in.max_luminance) * 10000.0);
    put_u32(out + 20, av_q2d(in.min_luminance) * 10000.0);
}

void serialize_content_light_level(unsigned max_cll, unsigned max_fall, uint8_t out[4]) {
    put_u16(out, std::min(max_cll, 65535u));
    put_u16(out + 2, std::min(max_fall, 65535u));
}

void fill_video_frame_record(const AVFrame* frame, const VideoFrameFacts& facts, HdrMetadataCache* cache,
                             FfiVideoFrame* out) {
    // Present flags and pointers that are not set below rely on this zeroing, since the caller may
    // pass an uninitialised record.
    std::memset(out, 0, sizeof *out);
    out->width = frame->width;
    out->height = frame->height;
    out->pixel_format = facts.pixel_format;
    out->pts = facts.pts;
    out->duration = facts.duration;
    out->color_primaries = frame->color_primaries;
    out->color_transfer = frame->color_trc;
    out->color_matrix = frame->colorspace;
    out->color_range = frame->color_range;
    out->field_order = facts.field_order;
    out->interlaced = frame->interlaced_frame ? 1 : 0;
    out->top_field_first = frame->top_field_first ? 1 : 0;
    out->repeat_pict = frame->repeat_pict;
    out->seek_generation = static_cast<int64_t>(host_generation(facts.epoch));
    out->chroma_location = frame->chroma_location;
    fill_hdr_static_metadata(frame, cache, out);
    fill_dolby_vision(frame, out);
    ovra_fill_video_color_metadata(frame, &out->color);
    if (facts.pixel_format == OVRA_PIX_FMT_VIDEOTOOLBOX || facts.pixel_format == OVRA_PIX_FMT_HW_SURFACE) {
        // The surface is taken from data[3], or from opaque when that is null. Returning here
        // leaves the planes and line sizes zero.
        out->hardware_picture = frame->data[3] ? frame->data[3] : frame->opaque;
        return;
    }
    for (int i = 0; i < 4; ++i) {
        out->planes[i] = frame->data[i];
        out->linesizes[i] = frame->linesize[i];
    }
}

}  // namespace ovra::decoding
