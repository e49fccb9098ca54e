#include "core/media/transport_keyframe_seek.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/media/demuxer_steps.h"
#include "core/media/log.h"

namespace ovra::media {
namespace {

using log::kTagDemuxer;

constexpr double kFirstWindow = 2.0;
constexpr double kFarthestBack = 32.0;
// A decoding time this far below the one before it is a clock restart, not a reordering.
constexpr double kClockRestart = 1.0;

int64_t to_us(double seconds) { return std::llround(seconds * 1e6); }

int plain_search(AVFormatContext* format, double target) {
    return avformat_seek_file(format, -1, INT64_MIN, to_us(target), INT64_MAX, 0);
}

struct WindowScan {
    int64_t key_pos = -1;  // bytes of the last key packet shown at or before the target
    double key_pts = NAN;
    double first_dts = NAN;  // the first video decoding time the window read
    bool failed = false;     // a seek or read error, or a clock restart: earlier windows would not help
    bool misplaced = false;  // the estimated start lay past the window or far before it
};

// The byte at `lower` by the file's mean rate, or -1 when size or duration is unknown. Over a
// network it costs one request where the time search costs several.
int64_t estimated_byte(AVFormatContext* format, double lower, double start) {
    const int64_t size = format->pb ? avio_size(format->pb) : -1;
    if (size <= 0 || format->duration == AV_NOPTS_VALUE || format->duration <= 0) return -1;
    const double ratio = (lower - start) / (static_cast<double>(format->duration) / 1e6);
    return std::llround(std::clamp(ratio, 0.0, 1.0) * static_cast<double>(size - 1));
}

// The search for the first timestamp itself may land past the first keyframe; the first byte
// is before everything.
int seek_window_start(AVFormatContext* format, double lower, double start, int64_t byte) {
    if (lower <= start) return av_seek_frame(format, -1, 0, AVSEEK_FLAG_BYTE);
    return byte >= 0 ? av_seek_frame(format, -1, byte, AVSEEK_FLAG_BYTE) : plain_search(format, lower);
}

// Reads from `lower` on until the video's decoding times pass `stop` or the file ends. From an
// estimated `byte`, a first video time past `stop` or more than `width` before `lower` ends the
// scan as misplaced.
WindowScan scan_window(AVFormatContext* format, int video, double lower, double start, double stop, double target,
                       int64_t byte, double width) {
    WindowScan scan;
    AVPacket* packet = av_packet_alloc();
    if (!packet || seek_window_start(format, lower, start, byte) < 0) {
        av_packet_free(&packet);
        scan.failed = true;
        return scan;
    }
    const bool estimated = byte >= 0 && lower > start;
    const double base = av_q2d(format->streams[video]->time_base);
    double last_dts = NAN;
    while (true) {
        const int rc = av_read_frame(format, packet);
        if (rc < 0) {
            scan.failed = rc != AVERROR_EOF;
            break;
        }
        if (packet->stream_index == video) {
            const int64_t decode = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            const double dts = decode != AV_NOPTS_VALUE ? static_cast<double>(decode) * base : NAN;
            const bool restarted = dts < last_dts - kClockRestart;
            if (estimated && std::isnan(scan.first_dts) && (dts > stop || dts < lower - width)) {
                scan.misplaced = true;
                av_packet_unref(packet);
                break;
            }
            if (dts > stop || restarted) {
                scan.failed = restarted;
                av_packet_unref(packet);
                break;
            }
            if (std::isnan(scan.first_dts)) scan.first_dts = dts;
            if (!std::isnan(dts)) last_dts = dts;
            const double pts = packet->pts != AV_NOPTS_VALUE ? static_cast<double>(packet->pts) * base : NAN;
            if ((packet->flags & AV_PKT_FLAG_KEY) && packet->pos >= 0 && pts <= target) {
                scan.key_pos = packet->pos;
                scan.key_pts = pts;
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return scan;
}

}  // namespace

bool transport_seek_lands_on_keyframe(const OvraDemuxerContext* d) {
    const AVFormatContext* format = d->open.format;
    const int video = d->open.video_stream;
    return format && video >= 0 && video < static_cast<int>(format->nb_streams) && demuxer_format_contains(d, "mpegts");
}

int seek_transport_to_keyframe(OvraDemuxerContext* d, double target) {
    AVFormatContext* format = d->open.format;
    const int video = d->open.video_stream;
    const double start = format->start_time != AV_NOPTS_VALUE ? static_cast<double>(format->start_time) / 1e6 : 0.0;
    if (target <= start) return plain_search(format, target);  // the search lands on the first packet
    double stop = target;
    for (double back = kFirstWindow;; back *= 2.0) {
        const double lower = std::max(target - back, start);
        WindowScan scan =
            scan_window(format, video, lower, start, stop, target, estimated_byte(format, lower, start), back);
        if (scan.misplaced) scan = scan_window(format, video, lower, start, stop, target, -1, back);
        if (scan.key_pos >= 0) {
            const int rc = av_seek_frame(format, -1, scan.key_pos, AVSEEK_FLAG_BYTE);
            if (rc >= 0)
                OVRA_LOG(kInfo, kTagDemuxer, "transport seek to %.2fs landed on the keyframe at %.2fs byte=%lld",
                         target, scan.key_pts, static_cast<long long>(scan.key_pos));
            return rc;
        }
        if (scan.failed || lower <= start || back >= kFarthestBack) {
            OVRA_LOG(kWarning, kTagDemuxer,
                     "transport seek to %.2fs found no keyframe in the %.1fs before it%s; it lands where the search "
                     "lands",
                     target, target - lower, scan.failed ? " (the reading stopped)" : "");
            return plain_search(format, target);
        }
        if (!std::isnan(scan.first_dts)) stop = std::min(stop, scan.first_dts);
    }
}

}  // namespace ovra::media
