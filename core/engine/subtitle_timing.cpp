// The timing contract of one decoded subtitle: where its start came from, the corrections it
// went through (the same chain as audio and video, in the same order) and its display window.
// A subtitle without a usable end lasts a default time by codec: bitmaps stay longer than text.
#include <cmath>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/engine/lane_timing.h"
#include "core/engine/player.h"

namespace ovra::engine {
namespace {

// The default branch also serves bitmap codecs that are not listed, so a codec needs its own case
// here to get the longer 5 s.
double default_duration(AVCodecID codec) {
    switch (codec) {
        case AV_CODEC_ID_DVD_SUBTITLE:
        case AV_CODEC_ID_DVB_SUBTITLE:
        case AV_CODEC_ID_XSUB:
        case AV_CODEC_ID_HDMV_PGS_SUBTITLE:
            return 5.0;
        default:
            return 3.0;
    }
}

}  // namespace

// Resets the contract, then fills it in stages that each read the stage before, so the order of
// the assignments matters. The result is true only when both ends of the display window are finite
// numbers.
bool subtitle_timing_contract(OvraPlayer* p, const AVPacket* packet, const AVSubtitle* subtitle, AVRational time_base,
                              AVCodecID codec, OvraSubtitleTimingContract* c) {
    *c = OvraSubtitleTimingContract{};
    const double base = av_q2d(time_base);
    // The packet's pts wins, then its dts, then the pts inside the decoded subtitle. With none of
    // the three, raw_start stays at its reset value and neither source flag is set.
    if (packet->pts != AV_NOPTS_VALUE) {
        c->raw_start = static_cast<double>(packet->pts) * base;
    } else if (packet->dts != AV_NOPTS_VALUE) {
        c->raw_start = static_cast<double>(packet->dts) * base;
        c->start_from_dts = 1;
    } else if (subtitle->pts != AV_NOPTS_VALUE) {
        // AVSubtitle counts its pts in AV_TIME_BASE units, not in the stream's time base, so it
        // must not be multiplied by base.
        c->raw_start = to_seconds(subtitle->pts);
        c->start_from_own_pts = 1;
    }
    c->normalised_start = ovra_normalize_stream_pts_for_index(p, packet->stream_index, c->raw_start);
    const double clip = ovra_correct_clip_boundary_pts(p, "subtitle", c->normalised_start);
    c->corrected_start = ovra_correct_transport_stream_discontinuity_pts(p, "subtitle", packet->stream_index, clip);
    c->output_start = ovra_maybe_reanchor_output_pts(p, "subtitle", c->corrected_start);
    // The display times of an AVSubtitle are milliseconds relative to its pts, so they are added
    // after the corrections and move with them.
    c->display_start = c->output_start + subtitle->start_display_time / 1000.0;
    if (subtitle->end_display_time == UINT32_MAX) c->open_ended = 1;
    // 0 and UINT32_MAX both mean that the decoder gave no end. A real end counts from
    // output_start, not from display_start: with an output start of 10.0, 500 and 2500 ms give a
    // window of 10.5 to 12.5.
    if (subtitle->end_display_time != 0 && subtitle->end_display_time != UINT32_MAX) {
        c->display_end = c->output_start + subtitle->end_display_time / 1000.0;
    } else if (packet->duration >= 1) {
        c->display_end = c->display_start + static_cast<double>(packet->duration) * base;
        c->end_from_duration = 1;
    } else {
        c->display_end = c->display_start;
    }
    // Catches an empty window as well as a reversed one. With an output start of 10.0, 500 and 200
    // ms give 10.5 to 10.2, which becomes 10.5 to 13.5 for text. The negated comparison also
    // catches NaN.
    if (!(c->display_end > c->display_start)) {
        c->display_end = c->display_start + default_duration(codec);
        c->end_synthesised = 1;
    }
    c->output_shift_us = p->timing.subtitle_shift_us.load();
    c->clip_boundary_correction_us = p->timing.clip.subtitle_correction_us.load();
    return std::isfinite(c->display_start) && std::isfinite(c->display_end);
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

// Returns 0 without touching the contract when a pointer is null, the subtitle lane is not
// working, no format is open or the packet's stream index is out of range.
int32_t ovra_resolve_subtitle_timing_contract(OvraPlayer* player, const AVPacket* packet, const void* subtitle,
                                              OvraSubtitleTimingContract* contract) {
    if (!player || !packet || !subtitle || !contract || !player->lanes.subtitle.working()) return 0;
    const AVFormatContext* format = player->demuxer.open.format;
    if (!format || packet->stream_index < 0 || packet->stream_index >= static_cast<int>(format->nb_streams)) return 0;
    const AVStream* stream = format->streams[packet->stream_index];
    subtitle_timing_contract(player, packet, static_cast<const AVSubtitle*>(subtitle), stream->time_base,
                             stream->codecpar->codec_id, contract);
    return 1;
}

}  // extern "C"
