// The per-frame colour block for the host's renderer and the Dolby Vision profile 5 dvcC
// payload. Dolby Vision reshaping metadata is not decoded in this build: frames carrying it
// get the SDR/HDR block of their transfer characteristic.
#include <cmath>
#include <cstring>
#include <optional>

extern "C" {
#include <libavutil/dovi_meta.h>
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

#include "core/ffmpeg_compat.h"
#include "core/include/ovidra_core_media.h"

namespace {

float pq_from_linear(double y) {
    const double m1 = 0.1593017578125, m2 = 78.84375;
    const double c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double p = std::pow(y, m1);
    return static_cast<float>(std::pow((c1 + c2 * p) / (1 + c3 * p), m2));
}

int frame_bit_depth(const AVFrame* frame) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    const int depth = desc ? desc->comp[0].depth : 0;
    return depth < 1 ? 8 : depth;
}

}  // namespace

extern "C" {

void ovra_fill_video_color_metadata(const AVFrame* frame, FfiVideoColorMetadata* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    out->trim_slope = 1.0f;
    out->trim_power = 1.0f;
    out->sig_scale = 1.0f;
    if (!frame) return;
    out->transfer = static_cast<uint32_t>(frame->color_trc);
    const int depth = frame_bit_depth(frame);
    if (depth > 8) out->sig_scale = static_cast<float>(65535.0 / (65536.0 - std::ldexp(1.0, 16 - depth)));
    if (frame->color_trc != AVCOL_TRC_SMPTE2084 && frame->color_trc != AVCOL_TRC_ARIB_STD_B67) return;
    out->mode = 1;
    const AVFrameSideData* cll = av_frame_get_side_data(frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
    if (!cll) return;
    const auto* level = reinterpret_cast<const AVContentLightMetadata*>(cll->data);
    if (level->MaxCLL != 0) out->peak_pq = pq_from_linear(level->MaxCLL / 10000.0);
}

int32_t ovra_serialize_dovi_profile5_dvcc(const uint8_t* configuration, size_t size, uint8_t out[24]) {
    if (!out) return 0;
    std::memset(out, 0, 24);
    const std::optional<ovra::compat::DoviRecord> c = ovra::compat::dovi_record(configuration, size);
    if (!c) return 0;
    if (c->profile != 5 || !c->rpu_present || c->el_present || !c->bl_present || c->bl_signal_compatibility_id != 0 ||
        c->md_compression != 0 || c->level < 1 || c->level > 13) {
        return 0;
    }
    out[0] = c->version_major;
    out[1] = c->version_minor;
    out[2] = static_cast<uint8_t>(c->profile << 1 | c->level >> 5);
    constexpr int kRpuPresent = 1 << 2, kBlPresent = 1;
    out[3] = static_cast<uint8_t>((c->level & 31) << 3 | kRpuPresent | kBlPresent);
    out[4] = 0;
    return 1;
}

}  // extern "C"
