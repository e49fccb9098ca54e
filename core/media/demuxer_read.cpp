// Packet reads, end-of-file evidence and the live HTTP header changes.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>

#include "core/media/bluray/bluray_diagnostics.h"
#include "core/media/sacd/sacd_reader.h"
#include "core/media/demuxer_steps.h"
#include "core/media/interruptible_io.h"
#include "core/media/source_access.h"
#include "core/media/log.h"

namespace ovra::media {

using ovra::log::kTagDemuxer;
namespace {

bool admitted(OvraDemuxerContext* d, const SourceAccessRuntimeSnapshot* entry, const char* operation, int32_t scope) {
    return admit_source_access_result(d, entry, operation, scope) == SourceAccessAdmission::kAccepted;
}

struct IoFacts {
    int64_t pos = -1;
    int64_t size = -1;
    int eof = -1;
    int error = 0;
    int no_seek = 0;  // the IO cannot seek
};

IoFacts io_facts(const AVFormatContext* f) {
    if (!f->pb) return {};
    return {avio_tell(f->pb), avio_size(f->pb), f->pb->eof_reached, f->pb->error,
            (f->pb->seekable & AVIO_SEEKABLE_NORMAL) ? 0 : 1};
}

bool remote_mp4_h264(const OvraDemuxerContext* d, int io_error) {
    const DemuxerOpenState& s = d->open;
    if (!s.source_is_http || s.custom_io != kNoCustomIo || io_error != 0 || !demuxer_format_contains(d, "mov"))
        return false;
    return s.video_stream >= 0 && s.format->streams[s.video_stream]->codecpar->codec_id == AV_CODEC_ID_H264;
}

const char* format_of(const AVFormatContext* f) {
    return f->iformat && f->iformat->name ? f->iformat->name : "unknown";
}

// An MP4 sample table lists every sample with its size, so once the demuxer reports no more
// samples and the last indexed byte went out in a packet, the media ended where its index ends
// (an index at the back of the file leaves the read position short of the file size).
bool sample_index_consumed(const OvraDemuxerContext* d, int64_t indexed_end, int64_t size) {
    if (!demuxer_format_contains(d, "mov") || indexed_end < 1 || size < 1 || indexed_end > size) return false;
    return d->open.delivered_byte_end >= indexed_end;
}

void note_delivered(DemuxerOpenState& s, const AVPacket* packet) {
    if (packet->pos < 0) return;
    s.delivered_byte_end = std::max(s.delivered_byte_end, packet->pos + packet->size);
    s.resume_packet_pos = packet->pos;
}

// Once its HTTP input gave up reconnecting, FFmpeg's Matroska reader answers the failed read's
// error (or, once the IO's error is cleared, end of file) to every later read without asking the
// server again; only a demuxer seek moves it. A read after a failed one therefore first seeks back
// to the keyframe cluster holding the last packet handed out, and the packets up to that one,
// which come again, are dropped. Returns the position up to which packets are dropped, -1 when
// nothing was done (the last read did not fail, or nothing was handed out since the demuxer last
// moved: no resume point).
int64_t revive_failed_matroska_reader(OvraDemuxerContext* d) {
    DemuxerOpenState& s = d->open;
    AVIOContext* pb = s.format->pb;
    if (!s.read_failed || !pb || s.custom_io != kNoCustomIo || !demuxer_format_contains(d, "matroska")) return -1;
    const int64_t resume = s.resume_packet_pos;
    const auto streams = static_cast<int>(s.format->nb_streams);
    int stream = s.video_stream >= 0 && s.video_stream < streams ? s.video_stream : s.audio_stream.load();
    if (resume < 0 || stream < 0 || stream >= streams) return -1;
    AVStream* st = s.format->streams[stream];
    // Index entries (Cues, and the keyframes read so far) go up in time and position alike.
    const AVIndexEntry* from = nullptr;
    for (int i = 0, n = avformat_index_get_entries_count(st); i < n; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(st, i);
        if (entry && entry->pos <= resume) from = entry;
    }
    if (!from) return -1;
    const int failed = pb->error;
    pb->eof_reached = 0;
    pb->error = 0;
    const int rc = av_seek_frame(s.format, stream, from->timestamp, AVSEEK_FLAG_BACKWARD);
    OVRA_LOG(kWarning, kTagDemuxer,
             "remote Matroska reader resumed after failed read err=%d resume_pos=%lld cluster_pos=%lld seek_ret=%d",
             failed, static_cast<long long>(resume), static_cast<long long>(from->pos), rc);
    return rc >= 0 ? resume : -1;
}

bool flag_set(const std::atomic<uint8_t>* flag) { return flag && flag->load(); }

int deliver_retained_packet(OvraDemuxerContext* d, AVPacket* packet) {
    DemuxerOpenState& s = d->open;
    const SourceAccessRuntimeSnapshot entry = s.retained_packet_snapshot;
    const bool accepted = admitted(d, &entry, kAdmitLandingPacket, OVRA_ADMIT_RANGE_HINT_AWARE);
    s.retained_packet_valid = 0;
    s.retained_packet_snapshot = SourceAccessRuntimeSnapshot{};
    if (!accepted) {
        av_packet_unref(s.retained_packet);
        return OVRA_ERR_STALE;
    }
    av_packet_unref(packet);
    av_packet_move_ref(packet, s.retained_packet);
    note_delivered(s, packet);
    if (s.format->pb) s.format->pb->eof_reached = 0;
    OVRA_LOG(kInfo, kTagDemuxer, "returning retained seek landing packet stream=%d pts=%lld flags=0x%x",
             packet->stream_index, static_cast<long long>(packet->pts), packet->flags);
    return 0;
}

// What the Blu-ray reader said about the end of its title (taken, so cleared, by the read that
// sees the error).
struct BlurayEof {
    uint32_t kind = 0;
    uint64_t position = 0, title_size = 0;
    int64_t time_us = 0, duration_us = 0;
};

ovra::media::bluray::BlurayStreamContext* bluray_reader(const OvraDemuxerContext* d) {
    return d->open.custom_io == kBlurayReader
               ? static_cast<ovra::media::bluray::BlurayStreamContext*>(d->open.custom_io_context)
               : nullptr;
}

BlurayEof take_bluray_eof(const OvraDemuxerContext* d) {
    BlurayEof b;
    b.kind = ovra::media::bluray::bluray_consume_source_eof_evidence(bluray_reader(d), &b.position, &b.title_size,
                                                                     &b.time_us, &b.duration_us);
    return b;
}

void put_bluray_values(SourceEofEvidence& e, const BlurayEof& b) {
    e.bluray_position = b.position;
    e.bluray_title_size = b.title_size;
    e.bluray_time_us = b.time_us;
    e.bluray_duration_us = b.duration_us;
}

int end_of_file(OvraDemuxerContext* d, const SourceAccessRuntimeSnapshot& entry, SourceEofEvidence* evidence,
                const BlurayEof& bluray_eof) {
    DemuxerOpenState& s = d->open;
    if (!admitted(d, &entry, kAdmitReadEof, OVRA_ADMIT_TERMINAL_BOUNDARY)) return OVRA_ERR_STALE;
    const IoFacts io = io_facts(s.format);
    SourceEofEvidence e{};
    e.custom_io = s.custom_io;
    e.snapshot = entry;
    e.avio_pos = io.pos;
    e.avio_size = io.size;
    e.io_error = io.error;
    e.avio_eof = io.eof > 0;
    e.remote_mp4_h264 = remote_mp4_h264(d, io.error);
    // A sample index that names bytes past the end means the source was cut short.
    const int64_t indexed_end = indexed_byte_end(d);
    e.index_beyond_end = io.size >= 1 && indexed_end > io.size;
    e.index_consumed = sample_index_consumed(d, indexed_end, io.size);
    put_bluray_values(e, bluray_eof);
    e.eof_class = ovra_demuxer_classify_averror_eof(static_cast<int32_t>(bluray_eof.kind), &e);
    if (evidence) *evidence = e;
    if (s.custom_io == kBlurayReader && s.format->pb) {
        OVRA_LOG(kWarning, kTagDemuxer,
                 "av_read_frame EOF (Bluray): avio pos=%lld size=%lld eof=%d (%.1f%%) source_context=%d "
                 "source_degraded=%d url_generation=%lld range_hint_generation=%lld",
                 static_cast<long long>(io.pos), static_cast<long long>(io.size), io.eof,
                 io.size >= 1 ? static_cast<double>(io.pos) * 100.0 / static_cast<double>(io.size) : 0.0, entry.bound,
                 entry.degraded, static_cast<long long>(entry.url_generation),
                 static_cast<long long>(entry.range_hint_generation));
        return OVRA_ERR_EOF;
    }
    OVRA_LOG(kWarning, kTagDemuxer,
             "av_read_frame EOF source_http=%d custom_io=%d source_context=%d source_degraded=%d "
             "url_generation=%lld range_hint_generation=%lld avio_pos=%lld avio_size=%lld avio_eof=%d "
             "no_seek=%d video_stream=%d audio_stream=%d format=%s",
             s.source_is_http, s.custom_io, entry.bound, entry.degraded, static_cast<long long>(entry.url_generation),
             static_cast<long long>(entry.range_hint_generation), static_cast<long long>(io.pos),
             static_cast<long long>(io.size), io.eof, io.no_seek, s.video_stream, s.audio_stream.load(),
             format_of(s.format));
    if (e.index_beyond_end) {
        OVRA_LOG(kWarning, kTagDemuxer,
                 "ovra_source_eof_unproven reason=index_beyond_end indexed_end=%lld avio_size=%lld",
                 static_cast<long long>(indexed_end), static_cast<long long>(io.size));
    }
    return OVRA_ERR_EOF;
}

int read_error(OvraDemuxerContext* d, int ret, SourceEofEvidence* evidence, const BlurayEof& bluray_eof) {
    DemuxerOpenState& s = d->open;
    const SourceAccessRuntimeSnapshot fresh = ovra_demuxer_source_access_runtime_snapshot(d);
    const IoFacts io = io_facts(s.format);
    if (bluray_eof.kind != 0 && evidence) {
        evidence->eof_class = bluray_eof.kind;
        evidence->custom_io = s.custom_io;
        evidence->snapshot = fresh;
        evidence->avio_pos = io.pos;
        evidence->avio_size = io.size;
        evidence->io_error = io.error;
        evidence->avio_eof = io.eof > 0;
        put_bluray_values(*evidence, bluray_eof);
    }
    if (ret == AVERROR(EINTR) || ret == AVERROR_EXIT) {
        const char* cause = nullptr;
        if (flag_set(d->seek_pending_flag) && !flag_set(d->abort_flag))
            cause = "pending seek";
        else if (flag_set(d->abort_flag))
            cause = "abort request";
        if (cause) {
            OVRA_LOG(kDebug, kTagDemuxer,
                     "av_read_frame interrupted by %s source_http=%d custom_io=%d source_context=%d "
                     "source_degraded=%d url_generation=%lld range_hint_generation=%lld avio_pos=%lld "
                     "avio_size=%lld avio_eof=%d",
                     cause, s.source_is_http, s.custom_io, fresh.bound, fresh.degraded,
                     static_cast<long long>(fresh.url_generation), static_cast<long long>(fresh.range_hint_generation),
                     static_cast<long long>(io.pos), static_cast<long long>(io.size), io.eof);
        }
        return OVRA_ERR_FAILED;
    }
    if (!admitted(d, &fresh, kAdmitReadError, OVRA_ADMIT_SOURCE_STREAM)) return OVRA_ERR_STALE;
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(ret, text, sizeof text);
    OVRA_LOG(kWarning, kTagDemuxer,
             "av_read_frame error: %s (%d) source_http=%d custom_io=%d source_context=%d source_degraded=%d "
             "url_generation=%lld range_hint_generation=%lld avio_pos=%lld avio_size=%lld avio_eof=%d "
             "no_seek=%d",
             text, ret, s.source_is_http, s.custom_io, fresh.bound, fresh.degraded,
             static_cast<long long>(fresh.url_generation), static_cast<long long>(fresh.range_hint_generation),
             static_cast<long long>(io.pos), static_cast<long long>(io.size), io.eof, io.no_seek);
    return OVRA_ERR_FAILED;
}

// av_read_frame with the plain IO's byte count noted for the packetless-read bound (custom
// readers frame their own bytes).
int read_frame_bounded(DemuxerOpenState& s, AVPacket* packet) {
    const bool bounded = s.custom_io == kNoCustomIo && s.format->pb;
    if (bounded) s.read_bytes_at_entry.store(s.format->pb->bytes_read);
    const int ret = av_read_frame(s.format, packet);
    s.read_bytes_at_entry.store(-1);
    return ret;
}

void set_io_option(AVFormatContext* f, const char* key, const char* value) {
    av_opt_set(f->pb, key, value, AV_OPT_SEARCH_CHILDREN);
}

// An IO whose connection failed stays at end of file and never asks its input again, so new
// headers would reach no request. Seeking to the current position clears that state; the next
// read then finds the connection gone and the HTTP input reconnects there, with the new headers.
void resume_failed_io(AVIOContext* pb) {
    if (!pb->eof_reached && pb->error == 0) return;
    pb->error = 0;
    avio_seek(pb, avio_tell(pb), SEEK_SET);
}

}  // namespace
}  // namespace ovra::media

using namespace ovra::media;

extern "C" {

int32_t ovra_demuxer_read(OvraDemuxerContext* d, AVPacket* packet, SourceEofEvidence* evidence) {
    if (evidence) {
        *evidence = SourceEofEvidence{};
        evidence->avio_pos = -1;
        evidence->avio_size = -1;
    }
    if (!d || !packet || !d->open.format) return OVRA_ERR_FAILED;
    DemuxerOpenState& s = d->open;
    const SourceAccessRuntimeSnapshot entry = ovra_demuxer_source_access_runtime_snapshot(d);
    if (s.retained_packet_valid && s.retained_packet) return deliver_retained_packet(d, packet);
    // Until a seek moves it, a source cut by the packetless-read bound stays at its end.
    if (s.packetless_overrun.load() == kOverrunReported) return end_of_file(d, entry, evidence, {});
    const int64_t resume = revive_failed_matroska_reader(d);
    restart_pending_seek_watch(d);
    int ret = read_frame_bounded(s, packet);
    while (ret >= 0 && resume >= 0 && packet->pos >= 0 && packet->pos <= resume) {
        av_packet_unref(packet);
        ret = read_frame_bounded(s, packet);
    }
    if (s.packetless_overrun.load() == kOverrunSeen) {
        // What the parsers flush after the cut read is the run itself, not media.
        av_packet_unref(packet);
        s.packetless_overrun.store(kOverrunReported);
        s.read_failed = 0;
        OVRA_LOG(kWarning, kTagDemuxer,
                 "av_read_frame read %lld MiB without a packet; the rest of the source is taken as its end",
                 static_cast<long long>(kPacketlessReadLimit >> 20));
        return end_of_file(d, entry, evidence, {});
    }
    s.read_failed = ret < 0 && ret != AVERROR_EOF;
    if (ovra::media::bluray::bluray_consume_source_access_stale(bluray_reader(d))) {
        take_bluray_eof(d);
        av_packet_unref(packet);
        OVRA_LOG(kInfo, kTagDemuxer, "av_read_frame result rejected by Blu-ray SourceAccess stale signal ret=%d", ret);
        return OVRA_ERR_STALE;
    }
    if (ret >= 0) {
        // A read cut short by a pending seek's interrupt hands back a truncated packet marked
        // corrupt: it is part of no timeline, so it goes like the interrupted read it is.
        if ((packet->flags & AV_PKT_FLAG_CORRUPT) && flag_set(d->seek_pending_flag) && !flag_set(d->abort_flag)) {
            av_packet_unref(packet);
            return read_error(d, AVERROR_EXIT, evidence, {});
        }
        if (admitted(d, &entry, kAdmitReadPacket, OVRA_ADMIT_SOURCE_STREAM)) {
            if (s.custom_io == kSacdReader && packet->stream_index >= 0 &&
                static_cast<unsigned>(packet->stream_index) < s.format->nb_streams) {
                sacd::sacd_rebase_packet(s.custom_io_context, packet,
                                         s.format->streams[packet->stream_index]->time_base);
            }
            if (auto* reader = bluray_reader(d); reader && packet->stream_index >= 0 &&
                                                 static_cast<unsigned>(packet->stream_index) < s.format->nb_streams)
                reader->title_map.map_packet(packet, s.format->streams[packet->stream_index]);
            note_delivered(s, packet);
            return 0;
        }
        av_packet_unref(packet);
        return OVRA_ERR_STALE;
    }
    const BlurayEof bluray_eof = take_bluray_eof(d);
    if (ret == AVERROR_EOF) return end_of_file(d, entry, evidence, bluray_eof);
    return read_error(d, ret, evidence, bluray_eof);
}

uint32_t ovra_demuxer_classify_averror_eof(int32_t bluray_kind, const SourceEofEvidence* evidence) {
    if (!evidence) return OVRA_EOF_NOT_PROVEN;
    SourceEofEvidence copy = *evidence;
    switch (copy.custom_io) {
        case kNoCustomIo:
            copy.eof_class =
                copy.remote_mp4_h264 ? uint32_t{OVRA_EOF_REMOTE_MP4_H264} : uint32_t{OVRA_EOF_BYTE_SOURCE_END};
            break;
        case kIsoSlice:
            copy.eof_class = OVRA_EOF_BYTE_SOURCE_END;
            break;
        case kSacdReader:
            copy.eof_class = copy.avio_eof == 1 ? uint32_t{OVRA_EOF_SACD_END} : uint32_t{OVRA_EOF_BYTE_SOURCE_END};
            break;
        case kBlurayReader:
            if (bluray_kind != 2) return OVRA_EOF_NOT_PROVEN;
            copy.eof_class = OVRA_EOF_BLURAY_TITLE_END;
            break;
        default:
            return OVRA_EOF_NOT_PROVEN;
    }
    return ovra_source_eof_proves_terminal_boundary(&copy, 0) ? copy.eof_class : uint32_t{OVRA_EOF_NOT_PROVEN};
}

int32_t ovra_source_eof_proves_terminal_boundary(const SourceEofEvidence* e, int32_t exclude_sacd) {
    if (!e || e->io_error != 0 || e->snapshot.consistent != 1) return 0;
    switch (e->eof_class) {
        case OVRA_EOF_BYTE_SOURCE_END: {
            if (e->custom_io >= kBlurayReader || e->avio_size < 1 || e->index_beyond_end) return 0;
            if (e->avio_pos < e->avio_size && !e->index_consumed) return 0;
            const bool proven_length =
                e->custom_io == kNoCustomIo && e->snapshot.source_contract_bound && e->snapshot.content_length >= 1;
            return !proven_length || e->avio_size == e->snapshot.content_length;
        }
        case OVRA_EOF_BLURAY_TITLE_END: {
            if (e->custom_io != kBlurayReader) return 0;
            if (e->bluray_title_size == 0 && e->bluray_duration_us < 1) return 0;
            const bool bytes = e->bluray_title_size == 0 || e->bluray_position >= e->bluray_title_size ||
                               e->bluray_title_size - e->bluray_position < 193;
            const bool time = e->bluray_duration_us < 1 ||
                              (e->bluray_time_us >= 0 && e->bluray_duration_us - e->bluray_time_us < 1000001);
            return bytes && time;
        }
        case OVRA_EOF_SACD_END:
            return !(exclude_sacd & 1) && e->custom_io == kSacdReader && e->avio_eof == 1;
        // A remote MP4 ends where its sample index ends; a cut transfer leaves the index beyond the bytes.
        case OVRA_EOF_REMOTE_MP4_H264:
            return e->custom_io == kNoCustomIo && e->remote_mp4_h264 && !e->index_beyond_end;
        default:
            return 0;
    }
}

void ovra_demuxer_update_http_headers(OvraDemuxerContext* d, const char* headers, const char* cookies) {
    if (!d || !d->open.format || !d->open.format->pb) return;
    if (headers && *headers) set_io_option(d->open.format, "headers", headers);
    if (cookies && *cookies) set_io_option(d->open.format, "cookies", cookies);
    resume_failed_io(d->open.format->pb);
    OVRA_LOG(kDebug, kTagDemuxer, "HTTP headers/cookies updated for active connection");
}

void ovra_demuxer_replace_http_auth(OvraDemuxerContext* d, const char* headers, const char* cookies) {
    if (!d || !d->open.format || !d->open.format->pb) return;
    if (headers) set_io_option(d->open.format, "headers", headers);
    if (cookies) set_io_option(d->open.format, "cookies", cookies);
    resume_failed_io(d->open.format->pb);
    OVRA_LOG(kDebug, kTagDemuxer, "HTTP auth envelope replaced for active connection");
}

}  // extern "C"
