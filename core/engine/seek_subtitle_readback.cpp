/*
 * Opens the playing file a second time, collects the text cues still showing at the seek target
 * and puts them on the player's subtitle queue under the seek's epoch. The source is first checked
 * for being readable this way, then both readers are compared so that stream indexes and
 * timestamps mean the same in each. One window before the target is scanned, and a wider one only
 * when the first held no cue. A single deadline covers the open and both scans, and a step that
 * fails ends the attempt without an error to the caller.
 */
#include "core/engine/seek_subtitle_readback.h"

#include <algorithm>
#include <cmath>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/engine/decoding/subtitle_lane.h"
#include "core/engine/player.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

// The wide window reads up to 90 s of packets; a loaded machine needs more than a quiet one.
constexpr int64_t kReadbackBudgetUs = 1'200'000;
// A long cue is found in the wide window; the short one keeps a seek into dense dialogue cheap.
constexpr double kWindowsSeconds[] = {10.0, 90.0};
// Packets are interleaved by time, not sorted: a cue may follow a slightly later video packet.
constexpr double kInterleaveSlack = 1.0;
// Bounds a scan by count as well as by time; the count starts anew for each window.
constexpr int kPacketCap = 50'000;

struct Budget {
    const OvraPlayer* player;
    int64_t deadline_us;
};

// FFmpeg polls this during blocking IO; a nonzero result makes the running call fail, which ends
// the open or the scan.
int interrupt(void* opaque) {
    const auto* b = static_cast<const Budget*>(opaque);
    return b->player->abort_requested.load() || monotonic_us() > b->deadline_us;
}

struct FormatClose {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using OwnedFormat = std::unique_ptr<AVFormatContext, FormatClose>;
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using OwnedPacket = std::unique_ptr<AVPacket, PacketFree>;

struct Streams {
    int32_t subtitle = -1;
    int32_t timeline = -1;  // the stream whose time tells that the target is passed
};

// The text subtitle stream to read back, or none when this source is not read back.
Streams readback_streams(const OvraPlayer* p) {
    // The file is opened again by its URL, so a source without one, on the network, behind custom
    // IO or with a format that does its own IO (AVFMT_NOFILE) is passed over.
    const AVFormatContext* format = p->demuxer.open.format;
    if (!format || !format->url || !format->url[0] || network_source(p) ||
        p->demuxer.open.custom_io != media::kNoCustomIo || (format->iformat->flags & AVFMT_NOFILE) ||
        !p->subtitle_open.load() || !p->config.subtitles_enabled)
        return {};
    const int32_t count = static_cast<int32_t>(format->nb_streams);
    const auto valid = [&](int32_t i) { return i >= 0 && i < count; };
    Streams s;
    s.subtitle = p->demuxer.open.subtitle_stream.load();
    // The video stream tells the time when there is one; otherwise the audio stream does.
    s.timeline = valid(p->video_stream.load()) ? p->video_stream.load() : p->demuxer.open.audio_stream.load();
    if (!valid(s.subtitle) || !valid(s.timeline) ||
        format->streams[s.subtitle]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE ||
        decoding::is_bitmap_subtitle_codec(format->streams[s.subtitle]->codecpar->codec_id))
        return {};
    return s;
}

// The second reader must see the streams as the player does.
bool same_layout(const AVFormatContext* a, const AVFormatContext* b, const Streams& s) {
    // Packets are picked by stream index and timed by the stream's time base, so a difference in
    // either would pick the wrong packets or misplace the cues.
    if (a->nb_streams != b->nb_streams) return false;
    for (int32_t i : {s.subtitle, s.timeline}) {
        const AVStream* x = a->streams[i];
        const AVStream* y = b->streams[i];
        if (x->codecpar->codec_id != y->codecpar->codec_id || av_cmp_q(x->time_base, y->time_base) != 0) return false;
    }
    return true;
}

struct Readback {
    std::vector<OwnedPacket> covering;
    bool any_cue = false;  // a cue began inside the window
    int packets = 0;
};

// Stream ticks to content time: 90000 ticks of 1/90000 s with an offset of 0.4 give 0.6 s.
double seconds(int64_t ts, const AVStream* st, double offset) {
    return static_cast<double>(ts) * av_q2d(st->time_base) - offset;
}

Readback read_window(OvraPlayer* p, AVFormatContext* in, const Streams& s, double target, double window) {
    Readback r;
    const double sub_offset = ovra_demuxer_pts_offset_for_stream(&p->demuxer, s.subtitle);
    const double timeline_offset = ovra_demuxer_pts_offset_for_stream(&p->demuxer, s.timeline);
    // The start is clamped at 0 in content time, then the offset takes it back to container time:
    // target 25 with a 10 s window and an offset of 1.4 seeks to 16.4.
    const double from = std::max(0.0, target - window) + ovra_demuxer_primary_pts_offset_sec(&p->demuxer);
    if (av_seek_frame(in, -1, std::llround(from * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD) < 0) return r;
    OwnedPacket packet(av_packet_alloc());
    if (!packet) return r;
    while (r.packets < kPacketCap && av_read_frame(in, packet.get()) >= 0) {
        ++r.packets;
        const int32_t index = packet->stream_index;
        const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        // For target 60 the scan ends at the first timeline packet later than 61.
        if (index == s.timeline && ts != AV_NOPTS_VALUE &&
            seconds(ts, in->streams[index], timeline_offset) > target + kInterleaveSlack)
            break;
        if (index == s.subtitle && ts != AV_NOPTS_VALUE) {
            const AVStream* st = in->streams[index];
            const double start = seconds(ts, st, sub_offset);
            const bool open_ended = packet->duration <= 0;
            const double end = start + static_cast<double>(packet->duration) * av_q2d(st->time_base);
            // For target 60, a cue from 55 to 58 sets any_cue but is not kept, one from 58 to 63
            // is kept, and one starting at 61 is ignored. A cue without a duration has no known
            // end and counts as still showing.
            if (start <= target) {
                r.any_cue = true;
                if (open_ended || end > target) r.covering.push_back(OwnedPacket(av_packet_clone(packet.get())));
            }
        }
        // The clone holds its own reference to the data, so the packet can be released for the
        // next read.
        av_packet_unref(packet.get());
    }
    // av_packet_clone returns null when memory runs out; such entries are removed before the queue
    // sees them.
    std::erase_if(r.covering, [](const OwnedPacket& c) { return !c; });
    return r;
}

}  // namespace

void requeue_subtitles_covering_target(OvraPlayer* p, double target, uint64_t epoch) {
    const Streams s = readback_streams(p);
    if (s.subtitle < 0) return;
    const AVFormatContext* format = p->demuxer.open.format;
    // Declared before the reader, whose interrupt callback points at it until the reader has been
    // closed.
    Budget budget{p, monotonic_us() + kReadbackBudgetUs};
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return;
    raw->interrupt_callback = {interrupt, &budget};
    if (avformat_open_input(&raw, format->url, format->iformat, nullptr) < 0) return;  // frees raw
    OwnedFormat in(raw);
    if (!same_layout(format, in.get(), s)) return;
    // The timeline stream is kept beside the subtitles because its packets end the scan.
    for (uint32_t i = 0; i < in->nb_streams; ++i)
        if (static_cast<int32_t>(i) != s.subtitle && static_cast<int32_t>(i) != s.timeline)
            in->streams[i]->discard = AVDISCARD_ALL;
    Readback r;
    double window = 0.0;
    for (double w : kWindowsSeconds) {
        window = w;
        r = read_window(p, in.get(), s, target, w);
        // A window at least as long as the target already began at 0: for target 8 the 10 s window
        // is enough.
        if (r.any_cue || w >= target) break;
    }
    int queued = 0;
    for (OwnedPacket& cue : r.covering) {
        // A track switch meanwhile: these cues belong to the old track.
        if (p->demuxer.open.subtitle_stream.load() != s.subtitle) break;
        // A refused put ends the loop; the cues queued before it stay queued.
        if (ovra_packet_queue_try_put(&p->subtitle_queue, cue.get(), epoch) != 0) break;
        ++queued;
    }
    OVRA_LOG(kInfo, log::kTagPlayer, "seek subtitle readback: target=%.3fs window=%.0fs packets=%d cues=%d", target,
             window, r.packets, queued);
}

}  // namespace ovra::engine
