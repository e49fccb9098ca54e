// MPEG-TS packet-boundary and PCR probe, and the start offsets of transport-like sources.
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/media/demuxer_steps.h"
#include "core/media/probe_io.h"
#include "core/media/bluray/bluray_context.h"
#include "core/media/log.h"

namespace ovra::media {

using ovra::log::kTagDemuxer;
namespace {

constexpr int kSampleBytes = 65536;
// Half of the PCR's range of 2^33 * 300 = 2576980377600 ticks, less one. A backward step up to
// this size is taken as a real jump back, a larger one as the counter wrapping.
constexpr int64_t kPcrHalfWrap = 1288490188799LL;

// Null without an open format or a named input format; callers that log it put "unknown" in its
// place.
const char* format_name(const OvraDemuxerContext* d) {
    const AVFormatContext* f = d->open.format;
    return f && f->iformat && f->iformat->name ? f->iformat->name : nullptr;
}

// Tries every packet size at every phase and keeps the grid with the most 0x47 bytes at its steps.
// On equal hits the grid with more positions wins, and on a full tie the earlier one stays, so 188
// is preferred to 192 and 204. In 192-byte packets the sync byte follows a 4-byte prefix, so a
// sample that starts on a packet gives offset 4.
void find_boundary(TransportProbe& t, const uint8_t* sample, int length) {
    for (int size : {188, 192, 204}) {
        for (int offset = 0; offset < std::min(size, length); ++offset) {
            int checked = 0, hits = 0;
            for (int at = offset; at < length; at += size) {
                ++checked;
                hits += sample[at] == 0x47;
            }
            if (hits > t.sync_hits || (hits == t.sync_hits && checked > t.checked_packets)) {
                t.packet_size = size;
                t.sync_offset = offset;
                t.checked_packets = checked;
                t.sync_hits = hits;
            }
        }
    }
    // Stray 0x47 bytes in the payload also count as hits, hence both a minimum and a share. A full
    // 64 KiB sample has 349 positions for size 188 at offset 0, so 297 hits confirm it (29700 >=
    // 29665) and 296 do not.
    const bool confirmed =
        t.packet_size >= 1 && t.checked_packets >= 4 && t.sync_hits >= 4 && t.sync_hits * 100 >= t.checked_packets * 85;
    t.status = confirmed ? kTransportConfirmed : kTransportSyncNotConfirmed;
}

// Walks the grid find_boundary settled on and records the PCR packets in `t`. Call it only after a
// confirmed boundary: the loop advances by packet_size and would never end with 0. A packet cut
// off by the end of the sample is not read.
void follow_pcr(TransportProbe& t, const uint8_t* sample, int length) {
    int64_t previous = -1;
    for (int at = t.sync_offset; at + 188 <= length; at += t.packet_size) {
        const uint8_t* p = sample + at;
        const int control = (p[3] >> 4) & 3;
        // A PCR needs an adaptation field (control 2 or 3) of at least 7 bytes, one for the flags
        // and six for the clock, with the PCR flag 0x10 set. 183 is the most that fits after the
        // 4-byte header and the length byte. A packet without its sync byte is skipped and the
        // grid is kept.
        if (p[0] != 0x47 || control < 2 || p[4] < 7 || p[4] > 183 || !(p[5] & 0x10)) continue;
        const int pid = (p[1] & 0x1F) << 8 | p[2];
        // The first PID seen with a PCR is the one followed. Programs of one stream may run on
        // separate clocks, and mixing them would look like jumps back.
        if (t.pcr_pid >= 0 && pid != t.pcr_pid) continue;
        t.pcr_pid = pid;
        // The 33-bit base counts at 90 kHz and the 9-bit extension at 27 MHz, so base * 300 +
        // extension is in 27 MHz ticks. The first byte is widened before its shift by 25 because
        // the result does not fit 32 bits. Bytes 00 00 00 02 80 0A give base 5 and extension 10,
        // thus 1510.
        const int64_t base = static_cast<int64_t>(p[6]) << 25 | p[7] << 17 | p[8] << 9 | p[9] << 1 | p[10] >> 7;
        const int64_t pcr = base * 300 + ((p[10] & 1) << 8 | p[11]);
        // Equal values and forward jumps pass. A fall from 2576980377000 to 600 is more than half
        // the range, so it counts as a wrap and leaves the flag alone.
        if (previous >= 0 && pcr < previous && previous - pcr <= kPcrHalfWrap) t.pcr_monotonic = 0;
        previous = pcr;
        ++t.pcr_packets;
    }
}

// The not-MPEG-TS and Blu-ray playlist statuses have no text of their own and would give
// "unknown"; the probe returns before report() for both.
const char* status_name(TransportProbeStatus status) {
    switch (status) {
        case kTransportNotRun:
            return "unrun";
        case kTransportUnseekable:
            return "skipped_unseekable";
        case kTransportOpenFailed:
            return "skipped_open_failed";
        case kTransportReadFailed:
            return "skipped_read_failed";
        case kTransportSyncNotConfirmed:
            return "failed_sync";
        case kTransportConfirmed:
            return "confirmed";
        default:
            return "unknown";
    }
}

// An unconfirmed boundary ends in one warning without PCR values, as follow_pcr has not run then.
// A confirmed one logs the boundary first and then a second line on the PCR.
void report(const TransportProbe& t, const char* format) {
    if (t.status != kTransportConfirmed) {
        OVRA_LOG(kWarning, kTagDemuxer,
                 "ovra_ts_transport_boundary_probe_abnormal status=%s format=%s packet_size=%d sync_offset=%d "
                 "checked_packets=%d sync_hits=%d",
                 status_name(t.status), format, t.packet_size, t.sync_offset, t.checked_packets, t.sync_hits);
        return;
    }
    OVRA_LOG(kInfo, kTagDemuxer,
             "ovra_ts_transport_boundary_probe_result status=%s format=%s packet_size=%d sync_offset=%d "
             "checked_packets=%d sync_hits=%d pcr_packets=%d pcr_pid=%d pcr_monotonic=%d",
             "confirmed", format, t.packet_size, t.sync_offset, t.checked_packets, t.sync_hits, t.pcr_packets,
             t.pcr_pid, t.pcr_monotonic);
    // Absence is tested first: without a PCR packet the monotonic flag was never put to the test.
    const char* abnormal = t.pcr_packets == 0 ? "pcr_absent_in_sample"
                           : !t.pcr_monotonic ? "pcr_non_monotonic"
                                              : nullptr;
    if (abnormal) {
        OVRA_LOG(kWarning, kTagDemuxer,
                 "ovra_ts_transport_pcr_probe_abnormal reason=%s format=%s packet_size=%d sync_offset=%d "
                 "pcr_packets=%d pcr_pid=%d",
                 abnormal, format, t.packet_size, t.sync_offset, t.pcr_packets, t.pcr_pid);
    } else {
        OVRA_LOG(kInfo, kTagDemuxer, "ovra_ts_transport_pcr_probe_result status=confirmed pcr_packets=%d pcr_pid=%d",
                 t.pcr_packets, t.pcr_pid);
    }
}

// The first 64 KiB of the source, from the slice reader's own IO (its position kept) or from a
// probe IO of the probe's own: the count, or 0 with the status saying why there is none.
int read_ts_transport_probe_sample_from_pb(OvraDemuxerContext* d, const char* url, const FfiCoreConfig* config,
                                           uint8_t* sample, TransportProbe& t) {
    int got = 0;
    if (d->open.custom_io == kIsoSlice) {
        AVIOContext* io = d->open.format->pb;
        if (!io || !io->seekable) {
            t.status = kTransportUnseekable;
            return 0;
        }
        got = probe_read_at(d, &io, ProbeIoOwner::kFormat, 0, sample, kSampleBytes);
    } else {
        ProbeIo own;
        if (ovra_open_seekable_probe_pb(d, own.slot(), url, config, "ts transport boundary probe") != 0) {
            t.status = kTransportOpenFailed;
            return 0;
        }
        got = probe_read_at(d, own.slot(), ProbeIoOwner::kCaller, 0, sample, kSampleBytes);
    }
    // On success the status is left for find_boundary to set; an empty read and an error both end
    // as a read failure.
    if (got >= 1) return got;
    t.status = kTransportReadFailed;
    return 0;
}

double offset_of(const OvraDemuxerContext* d, int index) { return ovra_demuxer_pts_offset_for_stream(d, index); }

// A stream's start as the offset to remove: its own start above 1 s, else the container's
// start above 1 s, else none.
double stream_start_offset(const AVStream* st, double container) {
    // A stream with a known start is judged by that alone: 0.4 s gives 0 even beside a container
    // start of 10 s. The container's start counts only when the stream has no start or no usable
    // time base.
    if (st->start_time != AV_NOPTS_VALUE && st->time_base.den >= 1) {
        const double start = static_cast<double>(st->start_time) * av_q2d(st->time_base);
        return start > 1.0 ? start : 0.0;
    }
    return container > 1.0 ? container : 0.0;
}

// The chosen streams' offsets: the primary one becomes the global offset, and offsets more
// than a second apart are reported.
void report_chosen_offsets(OvraDemuxerContext* d, double container) {
    DemuxerOpenState& s = d->open;
    // NAN marks a kind with no chosen stream, which keeps it out of the comparison below; 0 would
    // pass for a real offset.
    const double video = s.video_stream >= 0 ? offset_of(d, s.video_stream) : NAN;
    const double audio = s.audio_stream.load() >= 0 ? offset_of(d, s.audio_stream.load()) : NAN;
    const double subtitle = s.subtitle_stream.load() >= 0 ? offset_of(d, s.subtitle_stream.load()) : NAN;
    const double primary = ovra_demuxer_primary_pts_offset_sec(d);
    if (primary > 1.0) {
        s.global_start_offset = primary;
        OVRA_LOG(kWarning, kTagDemuxer,
                 "ovra_transport_pts_offset_resolved primary_offset=%.3f video_offset=%.3f audio_offset=%.3f "
                 "subtitle_offset=%.3f container_offset=%.3f",
                 primary, video, audio, subtitle, container);
    }
    double low = INFINITY, high = -INFINITY;
    int present = 0;
    for (double v : {video, audio, subtitle}) {
        if (std::isnan(v)) continue;
        ++present;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    // Video at 10.0 and audio at 11.5 differ by 1.5 and are logged. The offsets themselves stay as
    // they are.
    if (present >= 2 && high - low > 1.0) {
        OVRA_LOG(kWarning, kTagDemuxer,
                 "ovra_transport_pts_offset_divergence max_delta=%.3f video_offset=%.3f audio_offset=%.3f "
                 "subtitle_offset=%.3f format=%s",
                 high - low, video, audio, subtitle, format_name(d) ? format_name(d) : "unknown");
    }
}

}  // namespace

// A substring match, because FFmpeg may give one demuxer several comma-separated names. False for
// a null context or one without an open format.
bool demuxer_format_contains(const OvraDemuxerContext* d, const char* text) {
    const char* name = d ? format_name(d) : nullptr;
    return name && std::strstr(name, text);
}

// Leaves its result in d->open.transport and the log and returns nothing, so a failed probe does
// not itself fail the open. The old result is cleared first, so nothing from an earlier probe
// survives.
void ovra_probe_ts_transport_packet_boundary(OvraDemuxerContext* d, const char* url, const FfiCoreConfig* config) {
    if (!d->open.format) return;
    TransportProbe& t = d->open.transport;
    t = TransportProbe{};
    const char* format = format_name(d) ? format_name(d) : "unknown";
    if (!demuxer_format_contains(d, "mpegts")) {
        t.status = kTransportNotMpegTs;
        return;
    }
    if (d->open.custom_io == kBlurayReader) {
        t.status = kTransportBlurayPlaylist;
        OVRA_LOG(kDebug, kTagDemuxer, "ovra_ts_transport_boundary_probe_skipped reason=bluray_playlist format=%s",
                 format);
        return;
    }
    const std::unique_ptr<uint8_t[]> sample(new (std::nothrow) uint8_t[kSampleBytes]);
    if (!sample) {
        t.status = kTransportReadFailed;
        OVRA_LOG(kWarning, kTagDemuxer, "ovra_ts_transport_boundary_probe_abnormal status=%s reason=oom format=%s",
                 status_name(t.status), format);
        return;
    }
    if (const int got = read_ts_transport_probe_sample_from_pb(d, url, config, sample.get(), t); got > 0) {
        find_boundary(t, sample.get(), got);
        if (t.status == kTransportConfirmed) follow_pcr(t, sample.get(), got);
    }
    report(t, format);
}

// Rebuilds the offsets from nothing on each call, freeing the previous table first. The streams
// must already be chosen, since the last step derives the global offset from them. Sources that
// are neither transport-like nor a Blu-ray reader keep offset 0.
void resolve_timestamp_offset(OvraDemuxerContext* d) {
    DemuxerOpenState& s = d->open;
    delete[] s.stream_offsets;
    s.stream_offsets = nullptr;
    s.global_start_offset = 0.0;
    s.stream_offset_count = 0;
    s.stream_offsets_resolved = 0;
    const bool transport_like = demuxer_format_contains(d, "mpegts") || demuxer_format_contains(d, "hls") ||
                                demuxer_format_contains(d, "applehttp");
    if (!s.format || !(transport_like || s.custom_io == kBlurayReader)) return;
    // AV_NOPTS_VALUE is negative, so this test also screens out an unknown start. The -1 then
    // fails every "above 1 s" test.
    const double container =
        s.format->start_time >= 1 ? static_cast<double>(s.format->start_time) / AV_TIME_BASE : -1.0;
    const unsigned count = s.format->nb_streams;
    // The count is stored as int32_t; a larger one would turn negative there.
    if (static_cast<int32_t>(count) < 0) {
        OVRA_LOG(kWarning, kTagDemuxer, "ovra_transport_pts_offset_unavailable reason=too_many_streams nb_streams=%u",
                 count);
        return;
    }
    if (count == 0) return;
    s.stream_offsets = new (std::nothrow) double[count];
    if (!s.stream_offsets) {
        // With the table unresolved, lookups for any stream fall back to this global offset.
        if (container > 1.0) s.global_start_offset = container;
        OVRA_LOG(kWarning, kTagDemuxer,
                 "ovra_transport_pts_offset_unavailable reason=oom nb_streams=%u container_offset=%.3f", count,
                 std::max(container, 0.0));
        return;
    }
    s.stream_offset_count = static_cast<int32_t>(count);
    // Must be set before report_chosen_offsets, whose lookups read the table only when it is
    // marked resolved.
    s.stream_offsets_resolved = 1;
    // A disc title whose clip table maps it (title_time_map.h) is one timeline for all its
    // streams, from the first clip's in time: a stream that starts later (the first subtitle cue,
    // audio whose first frames libbluray wiped) keeps its place on it.
    const auto* reader =
        s.custom_io == kBlurayReader ? static_cast<const bluray::BlurayStreamContext*>(s.custom_io_context) : nullptr;
    if (reader && reader->title_map.mapped()) {
        const double start = reader->title_map.start_seconds();
        for (unsigned i = 0; i < count; ++i) s.stream_offsets[i] = start > 1.0 ? start : 0.0;
    } else {
        for (unsigned i = 0; i < count; ++i) s.stream_offsets[i] = stream_start_offset(s.format->streams[i], container);
    }
    report_chosen_offsets(d, container);
}

// The furthest byte reached by the last index entry of any stream, or 0 with no format or no
// usable entry. An entry at 1000 of size 188 gives 1188. Entries are ordered by timestamp, so only
// the last of each stream is looked at.
int64_t indexed_byte_end(const OvraDemuxerContext* d) {
    const AVFormatContext* f = d->open.format;
    if (!f) return 0;
    int64_t end = 0;
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        AVStream* st = f->streams[i];
        const int count = avformat_index_get_entries_count(st);
        if (count < 1) continue;
        const AVIndexEntry* last = avformat_index_get_entry(st, count - 1);
        if (last && last->pos >= 0) end = std::max(end, last->pos + last->size);
    }
    return end;
}

}  // namespace ovra::media

using namespace ovra::media;

extern "C" {

// An index outside the table, or a table not resolved, gets the global offset instead of an error.
double ovra_demuxer_pts_offset_for_stream(const OvraDemuxerContext* d, int32_t index) {
    if (!d) return 0.0;
    const DemuxerOpenState& s = d->open;
    if (s.stream_offsets_resolved && index >= 0 && index < s.stream_offset_count) return s.stream_offsets[index];
    return s.global_start_offset;
}

// The first chosen stream in the order video, audio, subtitle decides, even when its offset is 0;
// the later ones are not consulted then.
double ovra_demuxer_primary_pts_offset_sec(const OvraDemuxerContext* d) {
    if (!d) return 0.0;
    const DemuxerOpenState& s = d->open;
    for (int index : {s.video_stream, s.audio_stream.load(), s.subtitle_stream.load()}) {
        if (index >= 0) return ovra_demuxer_pts_offset_for_stream(d, index);
    }
    return s.global_start_offset;
}

}  // extern "C"
