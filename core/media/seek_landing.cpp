/*
 * Checks where a seek really landed by reading packets until one of the landing stream falls
 * inside a time window around the requested position. demuxer_probe_seek_landing derives the
 * window and a packet budget from the stream counts, and stores the accepted packet with its
 * snapshot in the demuxer's open state, because reading it has already consumed it. That state has
 * a single slot, so a new acceptance replaces the previous packet. A rejected probe still leaves
 * the demuxer advanced past the packets it read.
 */
#include "core/media/seek_landing.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

#include "core/media/demuxer_steps.h"
#include "core/media/diagnostic_fields.h"
#include "core/media/log.h"
#include "core/media/remote_matroska.h"
#include "core/media/seek_deadline.h"

namespace ovra::media {
namespace {

using log::kTagDemuxer;

// Seconds; used when the owner supplies no usable tolerance.
constexpr double kDefaultAcceptanceTolerance = 1.5;

// How far past the request a landing may lie, in seconds. With video backward seeking, 20 text
// subtitle streams give 8, and 32 of them or a single bitmap one give 12.
double source_window(const OvraDemuxerContext* d, const StreamCounts& c) {
    if (!demuxer_should_use_video_stream_backward_seek(d)) return 1.0;
    double window = c.bitmap_subtitle >= 1 ? 12.0 : 6.0;
    if (c.subtitle >= 16) window = std::max(window, 8.0);
    if (c.subtitle >= 32) window = std::max(window, 12.0);
    return std::min(window, 12.0);
}

// How far before the request a landing may lie. For a request at 100 s and a candidate at 90 s the
// base is 10 + 12 = 22, raised to 24, or to 60 with bitmap subtitles. A candidate after the
// request adds nothing.
double lookbehind(const OvraDemuxerContext* d, const StreamCounts& c, double requested, double candidate) {
    const double base = std::max(requested - candidate, 0.0) + 12.0;
    double l = c.bitmap_subtitle >= 1 ? std::max(base, 60.0) : std::max(base, 24.0);
    if (c.subtitle >= 16) l = std::max(l, 45.0);
    // 90 applies only to HTTP sources with at least 32 subtitle streams and no bitmap ones; the
    // rest of this group gets 75.
    if (c.subtitle >= 32) l = std::max(l, c.bitmap_subtitle == 0 && d->open.source_is_http ? 90.0 : 75.0);
    return std::min(l, 90.0);
}

// Packets of all streams use up the budget, so it grows with their number. One subtitle and one
// audio stream give 320, raised to 512; ten and two give 768.
int probe_budget(const OvraDemuxerContext* d, const StreamCounts& c) {
    const int base = 48 * c.subtitle + 16 * c.audio + 256;
    int budget = std::min(base, 2048);
    if (c.subtitle >= 1 && base < 512) budget = 512;
    if (c.bitmap_subtitle >= 1) budget = 2048;
    // Comes last because it deliberately exceeds the 2048 cap above.
    if (c.bitmap_subtitle == 0 && c.subtitle >= 32 && d->open.source_is_http) budget = 4096;
    return budget;
}

// Prefers video and falls back to audio. The bounds checks matter because the result directly
// indexes format->streams.
int landing_stream(const OvraDemuxerContext* d) {
    const auto streams = static_cast<int>(d->open.format->nb_streams);
    const int video = d->open.video_stream;
    if (video >= 0 && video < streams) return video;
    const int audio = d->open.audio_stream.load();
    if (audio >= 0 && audio < streams) return audio;
    return -1;
}

bool retain(OvraDemuxerContext* d, AVPacket* probe, const SourceAccessRuntimeSnapshot& tag) {
    DemuxerOpenState& s = d->open;
    // Allocated on first use, then kept and refilled by later probes.
    if (!s.retained_packet) s.retained_packet = av_packet_alloc();
    if (!s.retained_packet) return false;
    // av_packet_move_ref overwrites its destination without releasing it, so the old packet must
    // go first. This also resets the valid flag and snapshot, which is why they are set
    // afterwards.
    drop_retained_landing_packet(d);
    // Leaves `probe` blank, so the caller can still free it without touching the retained data.
    av_packet_move_ref(s.retained_packet, probe);
    s.retained_packet_snapshot = tag;
    s.retained_packet_valid = 1;
    // Reading ahead may have left end-of-file or error flags on the IO that would affect the next
    // read.
    clear_io_flags(d);
    return true;
}

// The numbers of one probe, gathered for the report. Times are in seconds except elapsed_ms.
struct ProbeFacts {
    double requested, candidate, window_start, window_end, forward, committable, source;
    bool committable_required;
    int stream, inspected, budget, target_packets, target_key_packets;
    bool landing_seen;
    double elapsed_ms;
};

void report(OvraDemuxerContext* d, const StreamCounts& c, const ProbeFacts& f, const LandingProbe& out,
            const char* reason) {
    const char* reject = out.reject_reason ? out.reject_reason : "none";
    const char* why = reason ? reason : "unspecified";
    // -1 replaces the NaN of a probe that saw no timestamp. As -1 can also be a real delta,
    // observed_landing_valid tells the two apart.
    const double landing = f.landing_seen ? out.observed_landing : -1.0;
    DiagnosticFields fields;
    fields.real("requested", f.requested);
    fields.real("candidate", f.candidate);
    fields.real("observed_landing", landing);
    fields.boolean("observed_landing_valid", f.landing_seen);
    fields.real("landing_delta", f.landing_seen ? out.observed_landing - f.requested : -1.0);
    fields.real("enforced_forward_window", f.forward);
    fields.real("committable_forward_window", f.committable);
    fields.real("source_forward_window", f.source);
    fields.real("calibration_forward_window", kCalibrationForwardWindow);
    fields.boolean("committable_window_required", f.committable_required);
    fields.integer("stream_index", f.stream);
    fields.integer("inspected_packet_count", f.inspected);
    fields.boolean("probe_accepted", out.result == 0);
    fields.integer("result", out.result);
    fields.text("landing_reject_reason", reject);
    fields.text("reason", why);
    fields.real("deadline_remaining_ms", deadline_remaining_ms(d));
    fields.emit(d, "ovra_remote_matroska_seek_landing_observed");

    if (out.result == 0) {
        OVRA_LOG(kInfo, kTagDemuxer,
                 "remote Matroska seek landing validated requested=%.2fs candidate=%.2fs landed=%.2fs "
                 "accepted_window=[%.2fs, %.2fs] forward_window=%.2fs source_forward_window=%.2fs stream=%d probes=%d "
                 "probe_budget=%d subtitle_streams=%d bitmap_subtitle_streams=%d audio_streams=%d "
                 "probe_elapsed_ms=%.2f target_packets=%d target_key_packets=%d retained_packet=1 reason=%s",
                 f.requested, f.candidate, out.observed_landing, f.window_start, f.window_end, f.forward, f.source,
                 f.stream, f.inspected, f.budget, c.subtitle, c.bitmap_subtitle, c.audio, f.elapsed_ms,
                 f.target_packets, f.target_key_packets, why);
        return;
    }
    char text[128];
    av_strerror(out.result, text, sizeof text);
    // A missing IO context is logged as -1 in the three avio fields.
    const AVIOContext* io = d->open.format ? d->open.format->pb : nullptr;
    OVRA_LOG(kWarning, kTagDemuxer,
             "remote Matroska seek landing rejected requested=%.2fs candidate=%.2fs last_pts=%.2fs "
             "accepted_window=[%.2fs, %.2fs] forward_window=%.2fs source_forward_window=%.2fs stream=%d probes=%d "
             "probe_budget=%d subtitle_streams=%d bitmap_subtitle_streams=%d audio_streams=%d probe_elapsed_ms=%.2f "
             "target_packets=%d target_key_packets=%d retain_packet=1 reason=%s result=%s (%d) avio_pos=%lld "
             "avio_size=%lld avio_eof=%d",
             f.requested, f.candidate, landing, f.window_start, f.window_end, f.forward, f.source, f.stream,
             f.inspected, f.budget, c.subtitle, c.bitmap_subtitle, c.audio, f.elapsed_ms, f.target_packets,
             f.target_key_packets, reject, text, out.result,
             static_cast<long long>(io ? avio_tell(const_cast<AVIOContext*>(io)) : -1),
             static_cast<long long>(io ? avio_size(const_cast<AVIOContext*>(io)) : -1), io ? io->eof_reached : -1);
}

}  // namespace

// Releases the data but keeps the packet object for reuse, so s.retained_packet may be non-null
// with nothing valid in it. Check retained_packet_valid instead.
void drop_retained_landing_packet(OvraDemuxerContext* d) {
    DemuxerOpenState& s = d->open;
    if (s.retained_packet) av_packet_unref(s.retained_packet);
    s.retained_packet_valid = 0;
    s.retained_packet_snapshot = SourceAccessRuntimeSnapshot{};
}

void clear_io_flags(OvraDemuxerContext* d) {
    AVFormatContext* format = d->open.format;
    if (!format || !format->pb) return;
    format->pb->eof_reached = 0;
    format->pb->error = 0;
}

double demuxer_seek_landing_forward_window(const OvraDemuxerContext* d) { return source_window(d, count_streams(d)); }

double committable_forward_window(const OvraDemuxerContext* d) {
    double tolerance = kDefaultAcceptanceTolerance;
    if (d && d->owner && d->acceptance_tolerance) {
        // Asked only when both owner and callback are set. A NaN, infinite, zero or negative
        // answer leaves the default in force.
        const double owner = d->acceptance_tolerance(d->owner);
        if (std::isfinite(owner) && owner > 0.0) tolerance = owner;
    }
    // The tolerance can only tighten the source window: 3.0 against a window of 1.0 gives 1.0, and
    // the default 1.5 against 6.0 gives 1.5.
    return std::min(demuxer_seek_landing_forward_window(d), tolerance);
}

// `d` must not be null. Result 0 means the packet is retained; otherwise the result is an error
// and reject_reason names the cause. The early returns below happen before any read and emit no
// report.
LandingProbe demuxer_probe_seek_landing(OvraDemuxerContext* d, LandingWindow window,
                                        const SourceAccessRuntimeSnapshot& tag, const char* reason, double requested,
                                        double candidate) {
    LandingProbe out{0, nullptr, NAN};
    if (!d->open.format) return {OVRA_ERR_NOT_APPLICABLE, "invalid_demuxer", NAN};
    const int stream = landing_stream(d);
    if (stream < 0) return {OVRA_ERR_NOT_APPLICABLE, "missing_landing_stream", NAN};
    AVPacket* packet = av_packet_alloc();
    if (!packet) return {OVRA_ERR_SEEK_NO_MEMORY, "probe_packet_alloc_failed", NAN};

    const StreamCounts counts = count_streams(d);
    ProbeFacts f{};
    f.requested = requested;
    f.candidate = candidate;
    f.source = source_window(d, counts);
    f.committable = committable_forward_window(d);
    f.committable_required = window == LandingWindow::kCommittable;
    f.forward = f.committable_required ? f.committable : f.source;
    // For a request at 100 s, a candidate at 90 s, no subtitles and a 6 s forward window, this
    // accepts 76 s to 106 s. The start never goes below 0.
    f.window_start = std::max(requested - lookbehind(d, counts, requested, candidate), 0.0);
    f.window_end = requested + f.forward;
    f.stream = stream;
    f.budget = probe_budget(d, counts);
    const bool video = stream == d->open.video_stream;
    const AVStream* st = d->open.format->streams[stream];
    const double offset = ovra_demuxer_pts_offset_for_stream(d, stream);
    const int64_t started = av_gettime_relative();

    // The starting reason survives only if no packet of the landing stream turns up; each one that
    // is turned down replaces it with something more specific.
    out.reject_reason = "probe_budget_exhausted";
    out.result = OVRA_ERR_AGAIN;
    bool accepted = false;
    for (;;) {
        const int rc = av_read_frame(d->open.format, packet);
        if (rc < 0) {
            out.reject_reason = rc == AVERROR_EOF ? "read_frame_eof" : "read_frame_failed";
            out.result = rc;
            break;
        }
        if (packet->stream_index == stream) {
            const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            ++f.target_packets;
            f.target_key_packets += key;
            if (packet->pts == AV_NOPTS_VALUE) {
                out.reject_reason = "packet_missing_pts";
            } else {
                // Converts to seconds and removes the stream's offset: pts 900,000 at 1/90,000
                // with an offset of 0.5 lands at 9.5.
                const double landed = static_cast<double>(packet->pts) * av_q2d(st->time_base) - offset;
                out.observed_landing = landed;
                f.landing_seen = true;
                // Video must land on a key frame, where decoding can start. The break skips the
                // unref below because the packet is still needed for retain().
                if (landed >= f.window_start && landed <= f.window_end && (!video || key)) {
                    accepted = true;
                    break;
                }
                // Past the window the probe gives up at once instead of spending the rest of its
                // budget. The break bypasses the shared tail of the loop, so the packet is counted
                // and released here.
                if (landed > f.window_end) {
                    out.reject_reason = "landing_after_forward_window";
                    out.result = OVRA_ERR_NOT_APPLICABLE;
                    ++f.inspected;
                    av_packet_unref(packet);
                    break;
                }
                // Not fatal: a packet that is too early, or a non-key video packet inside the
                // window, just means reading on.
                out.reject_reason =
                    landed < f.window_start ? "landing_before_lookbehind_window" : "non_key_video_landing";
            }
        }
        ++f.inspected;
        av_packet_unref(packet);
        // The accepted packet is not included in this count, since acceptance leaves the loop
        // earlier.
        if (f.inspected >= f.budget) {
            out.result = OVRA_ERR_AGAIN;
            break;
        }
    }
    // Acceptance is final only once the packet is stored; if that fails, a landing inside the
    // window is still returned as an error.
    if (accepted) {
        if (retain(d, packet, tag)) {
            out.result = 0;
            out.reject_reason = nullptr;
        } else {
            out.result = OVRA_ERR_SEEK_NO_MEMORY;
            out.reject_reason = "retained_packet_store_failed";
        }
    }
    f.elapsed_ms = static_cast<double>(av_gettime_relative() - started) / 1000.0;
    report(d, counts, f, out, reason);
    // Frees a blank packet after a successful retain, and the packet with its data when storing
    // failed.
    av_packet_free(&packet);
    return out;
}

}  // namespace ovra::media

extern "C" double ovra_test_remote_matroska_committable_forward_window_seconds(OvraDemuxerContext* d) {
    return ovra::media::committable_forward_window(d);
}
