// The one place where the FFmpeg release we build against shows through.
//
// Pixel formats cross the library boundary as our frozen OVRA_PIX_FMT_* numbers; FFmpeg's own
// numbering moves between releases (and between builds with different hardware support), so
// every frame goes through ovra_pixel_format_from_av before it is handed to a host.
// FFmpeg 5.1 is the first release with AVChannelLayout; the channel-count accessors keep
// callers off the deprecated `channels` field so a newer release needs no other change.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include "core/include/ovidra_core_frames.h"

namespace ovra::compat {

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

}  // namespace ovra::compat
