// Converting decoded pictures to a layout the host takes.
#include "core/engine/decoding/video_format_fallback.h"

#include "core/ffmpeg_compat.h"
#include "core/media/log.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace ovra::decoding {
namespace {

// One component above 8 bits is enough, alpha included, so yuv422p10 counts as deep and rgb24 does
// not.
bool deep(const AVPixFmtDescriptor* desc) {
    for (int i = 0; i < desc->nb_components; ++i) {
        if (desc->comp[i].depth > 8) return true;
    }
    return false;
}

bool rgb(const AVPixFmtDescriptor* desc) { return (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0; }

AVPixelFormat av_target(const AVPixFmtDescriptor* desc) {
    return deep(desc) ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
}

// swscale's coefficient table of a YUV matrix.
int sws_matrix(AVColorSpace matrix) {
    // Matrices not listed, unspecified included, use the BT.601 table. This picks coefficients
    // only; convert still tags a YUV picture with its own colorspace.
    switch (matrix) {
        case AVCOL_SPC_BT709:
            return SWS_CS_ITU709;
        case AVCOL_SPC_FCC:
            return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M:
            return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return SWS_CS_BT2020;
        default:
            return SWS_CS_ITU601;
    }
}

}  // namespace

int32_t VideoFormatFallback::target_format(const AVFrame* frame) {
    if (!frame || !frame->data[0]) return -1;
    const auto format = static_cast<AVPixelFormat>(frame->format);
    if (ovra::compat::pixel_format_from_av(format) >= 0) return -1;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) return -1;
    return ovra::compat::pixel_format_from_av(av_target(desc));
}

AVFrame* VideoFormatFallback::convert(const AVFrame* frame) {
    // Also guarantees that the descriptor looked up below is not null.
    if (target_format(frame) < 0) return nullptr;
    const auto source = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(source);
    const AVPixelFormat target = av_target(desc);
    const bool from_rgb = rgb(desc);
    // An RGB frame carries no usable YUV matrix, so one is chosen from its primaries.
    const AVColorSpace matrix =
        from_rgb ? (frame->color_primaries == AVCOL_PRI_BT2020 ? AVCOL_SPC_BT2020_NCL : AVCOL_SPC_BT709)
                 : frame->colorspace;
    const bool full = !from_rgb && frame->color_range == AVCOL_RANGE_JPEG;
    // Returns the same context while size and formats are unchanged, otherwise frees it and makes
    // another, so the result must replace scaler_ even when it is null.
    scaler_ = sws_getCachedContext(scaler_, frame->width, frame->height, source, frame->width, frame->height, target,
                                   SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!picture_) picture_ = av_frame_alloc();
    bool ok = scaler_ && picture_;
    if (ok) {
        const int* table = sws_getCoefficients(sws_matrix(matrix));
        const int source_full = from_rgb ? 1 : (full ? 1 : 0);
        // The same table on both sides keeps a YUV picture's matrix. RGB enters as full range and
        // leaves limited, so white at 255 becomes luma 235. The last three values are neutral:
        // brightness 0, contrast and saturation 1.0 in 16.16 fixed point.
        sws_setColorspaceDetails(scaler_, table, source_full, table, full ? 1 : 0, 0, 1 << 16, 1 << 16);
        // Releases the buffers of the picture returned last time, which ends its validity. Format
        // and size must be set again before new buffers are requested.
        av_frame_unref(picture_);
        picture_->format = target;
        picture_->width = frame->width;
        picture_->height = frame->height;
        // sws_scale returns the number of rows written, so anything but the full height counts as
        // failure.
        ok = av_frame_get_buffer(picture_, 0) >= 0 && av_frame_copy_props(picture_, frame) >= 0 &&
             sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, picture_->data, picture_->linesize) ==
                 frame->height;
    }
    // Keyed on the source format, so a run of frames in one format logs a single line.
    if (noted_format_ != frame->format) {
        noted_format_ = frame->format;
        const char* from = av_get_pix_fmt_name(source);
        const char* to = av_get_pix_fmt_name(target);
        if (ok)
            OVRA_LOG(kInfo, ovra::log::kTagPlayer, "video frames converted for output: from=%s to=%s size=%dx%d",
                     from ? from : "?", to ? to : "?", frame->width, frame->height);
        else
            OVRA_LOG(kError, ovra::log::kTagPlayer, "video frame conversion failed: from=%s to=%s size=%dx%d",
                     from ? from : "?", to ? to : "?", frame->width, frame->height);
    }
    if (!ok) return nullptr;
    // The copied properties brought the source's tags along, so matrix and range are set
    // afterwards to match the converted samples.
    picture_->colorspace = matrix;
    picture_->color_range = full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    return picture_;
}

void VideoFormatFallback::reset() {
    // This accepts null but does not clear the pointer, unlike av_frame_free below.
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    av_frame_free(&picture_);
    noted_format_ = -1;
}

}  // namespace ovra::decoding
