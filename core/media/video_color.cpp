// The per-frame colour block for the host's renderer and the Dolby Vision profile 5 dvcC payload.
//
// Dolby Vision metadata is taken as a whole or not at all: one field outside its range leaves
// the block as an SDR one (even on a PQ frame), since a renderer fed half a reshaping set draws
// wrong colours. The level-1 and level-2 blocks come from the frame's raw RPU (dovi_rpu_levels.h).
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
#include "core/media/dovi_rpu_levels.h"

namespace {

// LMS to RGB of BT.2020 after a Hunt-Pointer-Estevez transform, without crosstalk; row-major.
constexpr float kHpeLmsToRgb[9] = {3.0644188f,  -2.1659768f,  0.10155817f,   -0.65612103f, 1.7855412f,
                                   -0.1294375f, 0.017363209f, -0.047251541f, 1.0300425f};

// Used in place of a descriptor lookup, because VideoToolbox frames are opaque surfaces whose
// pixel format describes no components; the lookup would end in the 8-bit fallback.
constexpr int kVideoToolboxBitDepth = 10;
// Highest 12-bit PQ code; dividing by it maps codes 0 to 4095 onto 0.0 to 1.0.
constexpr double kPqMaxCode = 4095.0;
// The 12-bit trim code that stands for 1.0 in slope and power, and for zero in the offset once it
// is subtracted.
constexpr double kTrimUnit = 2048.0;

// SMPTE ST 2084 encoding of a luminance given as a fraction of 10000 cd/m2. For y = 1 both
// numerator and denominator are 19.6875, so the result is 1.0; y = 0.1 (1000 cd/m2) gives about
// 0.75.
float pq_from_linear(double y) {
    const double m1 = 0.1593017578125, m2 = 78.84375;
    const double c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double p = std::pow(y, m1);
    return static_cast<float>(std::pow((c1 + c2 * p) / (1 + c3 * p), m2));
}

// Bits per component of the frame, taken from its first component. An unknown format, or one
// without a component depth, counts as 8 bits, for which the caller leaves sig_scale at 1.
int frame_bit_depth(const AVFrame* frame) {
    if (frame->format == AV_PIX_FMT_VIDEOTOOLBOX) return kVideoToolboxBitDepth;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    const int depth = desc ? desc->comp[0].depth : 0;
    return depth < 1 ? 8 : depth;
}

// The division is done in double, so a zero denominator yields infinity or NaN instead of
// trapping, and both are refused. This must run before av_q2d turns the same rationals into matrix
// entries.
bool usable(AVRational q) { return std::isfinite(static_cast<double>(q.num) / q.den); }

// A curve with n pivots has n - 1 pieces, so one pivot alone is refused, while zero pivots means
// no curve and passes. Pivots must rise strictly and fit the base layer depth: at 10 bits 1023
// passes and 1024 does not. The limits on pivot count and orders also keep the array indexes in
// fill_curve within bounds.
bool curve_is_valid(const AVDOVIReshapingCurve& curve, int depth) {
    if (curve.num_pivots == 0) return true;
    if (curve.num_pivots < 2 || curve.num_pivots > AV_DOVI_MAX_PIECES + 1) return false;
    for (int i = 0; i < curve.num_pivots; ++i) {
        if (curve.pivots[i] >= (1u << depth)) return false;
        if (i > 0 && curve.pivots[i] <= curve.pivots[i - 1]) return false;
    }
    for (int piece = 0; piece < curve.num_pivots - 1; ++piece) {
        if (curve.mapping_idc[piece] == AV_DOVI_MAPPING_MMR) {
            if (curve.mmr_order[piece] < 1 || curve.mmr_order[piece] > 3) return false;
        } else if (curve.mapping_idc[piece] == AV_DOVI_MAPPING_POLYNOMIAL) {
            // Order 2 means three coefficients, since fill_curve copies indexes 0 up to and
            // including the order.
            if (curve.poly_order[piece] < 1 || curve.poly_order[piece] > 2) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Gate for fill_dolby_vision, which converts without checking again. A new field read there needs
// its range check here, or one bad value would reach the renderer among good ones.
bool metadata_is_valid(const AVDOVIRpuDataHeader& header, const AVDOVIDataMapping& mapping,
                       const AVDOVIColorMetadata& color) {
    // The depth is checked first because curve_is_valid shifts by it.
    const int depth = header.bl_bit_depth;
    if (depth < 8 || depth > 16) return false;
    if (header.coef_log2_denom < 13 || header.coef_log2_denom > 32) return false;
    if (color.source_min_pq > kPqMaxCode || color.source_max_pq > kPqMaxCode) return false;
    // A maximum of 0 means not given, so it is exempt from the ordering check, and
    // fill_dolby_vision does not copy it.
    if (color.source_max_pq != 0 && color.source_max_pq < color.source_min_pq) return false;
    for (int i = 0; i < 9; ++i)
        if (!usable(color.ycc_to_rgb_matrix[i]) || !usable(color.rgb_to_lms_matrix[i])) return false;
    for (const AVRational& offset : color.ycc_to_rgb_offset)
        if (!usable(offset)) return false;
    for (const AVDOVIReshapingCurve& curve : mapping.curves)
        if (!curve_is_valid(curve, depth)) return false;
    return true;
}

// Converts one component's curve to floats. With fewer than two pivots it writes nothing, so the
// zeroed output keeps num_pivots at 0. Otherwise pivots are divided by the highest code of the
// depth: at 10 bits, 1023 becomes 1.0 and 512 about 0.5005.
void fill_curve(const AVDOVIReshapingCurve& in, int depth, double coef_scale, FfiDoviReshapingCurve& out) {
    if (in.num_pivots < 2) return;
    const double range = std::ldexp(1.0, depth) - 1.0;
    out.num_pivots = in.num_pivots;
    for (int i = 0; i < in.num_pivots; ++i) out.pivots[i] = static_cast<float>(in.pivots[i] / range);
    out.first_pivot = out.pivots[0];
    out.last_pivot = out.pivots[in.num_pivots - 1];
    for (int piece = 0; piece < in.num_pivots - 1; ++piece) {
        out.mapping_method[piece] = static_cast<uint32_t>(in.mapping_idc[piece]);
        if (in.mapping_idc[piece] == AV_DOVI_MAPPING_POLYNOMIAL) {
            for (int k = 0; k <= in.poly_order[piece]; ++k)
                out.poly_coef[piece][k] = static_cast<float>(static_cast<double>(in.poly_coef[piece][k]) * coef_scale);
            continue;
        }
        // All three orders are copied whatever mmr_order says; the order goes along with them so
        // the reader knows how many apply.
        out.mmr_order[piece] = in.mmr_order[piece];
        out.mmr_constant[piece] = static_cast<float>(static_cast<double>(in.mmr_constant[piece]) * coef_scale);
        for (int order = 0; order < 3; ++order)
            for (int k = 0; k < 7; ++k)
                out.mmr_coef[piece][order][k] =
                    static_cast<float>(static_cast<double>(in.mmr_coef[piece][order][k]) * coef_scale);
    }
}

// Mode 2 from metadata that passed validation.
void fill_dolby_vision(const AVFrame* frame, const AVDOVIMetadata* meta, FfiVideoColorMetadata* out) {
    const AVDOVIRpuDataHeader& header = *av_dovi_get_header(meta);
    const AVDOVIDataMapping& mapping = *av_dovi_get_mapping(meta);
    const AVDOVIColorMetadata& color = *av_dovi_get_color(meta);
    const int depth = header.bl_bit_depth;
    out->mode = 2;
    // Replaces the caller's value, using the RPU header's depth instead of the frame format's. It
    // stretches samples held in the high bits of 16-bit words to full range: at 10 bits the top
    // code is 1023 * 64 = 65472, so the scale is 65535 / 65472, about 1.00096.
    out->sig_scale = static_cast<float>(65535.0 / ((std::ldexp(1.0, depth) - 1.0) * std::ldexp(1.0, 16 - depth)));
    for (int i = 0; i < 9; ++i) out->ycc_to_rgb[i] = static_cast<float>(av_q2d(color.ycc_to_rgb_matrix[i]));
    for (int i = 0; i < 3; ++i) out->ycc_to_rgb_offset[i] = static_cast<float>(av_q2d(color.ycc_to_rgb_offset[i]));
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            // Row-by-column product of kHpeLmsToRgb and the stream's matrix, summed in double and
            // rounded once. Entry 0 combines constants 0, 1, 2 with stream entries 0, 3, 6;
            // swapping the operands would give a different matrix.
            double sum = 0.0;
            for (int k = 0; k < 3; ++k)
                sum += double{kHpeLmsToRgb[row * 3 + k]} * av_q2d(color.rgb_to_lms_matrix[k * 3 + col]);
            out->lms_to_rgb[row * 3 + col] = static_cast<float>(sum);
        }
    // Coefficients are fixed-point integers with coef_log2_denom fraction bits: with 23 bits, a
    // raw 8388608 becomes 1.0.
    const double coef_scale = std::ldexp(1.0, -header.coef_log2_denom);
    for (int c = 0; c < 3; ++c) fill_curve(mapping.curves[c], depth, coef_scale, out->curves[c]);

    // Starting values from the colour metadata. They have to be written before the level-1 block
    // below, which replaces both when the RPU carries one.
    out->min_pq = static_cast<float>(color.source_min_pq / kPqMaxCode);
    if (color.source_max_pq != 0) out->peak_pq = static_cast<float>(color.source_max_pq / kPqMaxCode);
    const AVFrameSideData* rpu = av_frame_get_side_data(frame, AV_FRAME_DATA_DOVI_RPU_BUFFER);
    if (!rpu) return;
    const ovra::media::DoviRpuLevels levels = ovra::media::parse_dovi_rpu_levels(rpu->data, rpu->size, header);
    if (levels.level1) {
        out->min_pq = static_cast<float>(levels.level1->min_pq / kPqMaxCode);
        out->peak_pq = static_cast<float>(levels.level1->max_pq / kPqMaxCode);
    }
    if (levels.level2) {
        out->trim_slope = static_cast<float>(levels.level2->trim_slope / kTrimUnit);
        // Centred on zero, unlike slope and power: code 2048 gives 0.0 and code 0 gives -1.0.
        // Without a level-2 block the neutral trims set by the caller remain.
        out->trim_offset = static_cast<float>((levels.level2->trim_offset - kTrimUnit) / kTrimUnit);
        out->trim_power = static_cast<float>(levels.level2->trim_power / kTrimUnit);
    }
}

}  // namespace

extern "C" {

// Mode 0 is SDR, 1 is PQ or HLG, 2 is Dolby Vision. The block is zeroed and given neutral trims
// and scale before anything can return, so a null frame still yields a usable SDR block.
void ovra_fill_video_color_metadata(const AVFrame* frame, FfiVideoColorMetadata* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    out->trim_slope = 1.0f;
    out->trim_power = 1.0f;
    out->sig_scale = 1.0f;
    if (!frame) return;
    out->transfer = static_cast<uint32_t>(frame->color_trc);
    const int depth = frame_bit_depth(frame);
    // The denominator is the top code of a sample shifted up to 16 bits: 65536 - 64 = 65472 at 10
    // bits, and 65535 at 16 bits, where the scale becomes exactly 1.
    if (depth > 8) out->sig_scale = static_cast<float>(65535.0 / (65536.0 - std::ldexp(1.0, 16 - depth)));

    if (const AVFrameSideData* dv = av_frame_get_side_data(frame, AV_FRAME_DATA_DOVI_METADATA)) {
        const auto* meta = reinterpret_cast<const AVDOVIMetadata*>(dv->data);
        if (metadata_is_valid(*av_dovi_get_header(meta), *av_dovi_get_mapping(meta), *av_dovi_get_color(meta)))
            fill_dolby_vision(frame, meta, out);
        // Returns whether or not the metadata passed; falling through would give a rejected PQ
        // frame mode 1.
        return;
    }
    if (frame->color_trc != AVCOL_TRC_SMPTE2084 && frame->color_trc != AVCOL_TRC_ARIB_STD_B67) return;
    out->mode = 1;
    const AVFrameSideData* cll = av_frame_get_side_data(frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
    if (!cll) return;
    const auto* level = reinterpret_cast<const AVContentLightMetadata*>(cll->data);
    // A MaxCLL of 1000 becomes 0.1 and then about 0.75 in PQ. Missing side data or a zero MaxCLL
    // leaves peak_pq at 0.
    if (level->MaxCLL != 0) out->peak_pq = pq_from_linear(level->MaxCLL / 10000.0);
}

// Returns 1 with the payload written, or 0 with all 24 bytes zero when the configuration cannot be
// read or is not single-layer profile 5. The buffer is cleared first, so bytes 5 to 23 need no
// writes of their own.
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
    // The record packs 7 bits of profile, 6 bits of level and three presence flags across two
    // bytes. Profile 5, level 6 gives 5 << 1 = 10 here and 6 << 3 | 4 | 1 = 53 in the next byte.
    // The level's top bit belongs in this byte but is 0 for levels up to 13.
    out[2] = static_cast<uint8_t>(c->profile << 1 | c->level >> 5);
    constexpr int kRpuPresent = 1 << 2, kBlPresent = 1;
    out[3] = static_cast<uint8_t>((c->level & 31) << 3 | kRpuPresent | kBlPresent);
    // Compatibility id and compression share this byte, and both were required to be 0 above.
    out[4] = 0;
    return 1;
}

}  // extern "C"
