// Demuxer seeks bound to a seek identity, and the restore after a failed seek.
//
// Every physical seek runs for one identity (transaction id, seek generation): a seek for an
// identity that is no longer current is refused, and a result whose source access changed
// meanwhile is reported stale. The method that landed is published for the identity. Timestamp
// seeks land on the keyframe at or before the target (or inside the tolerance window; a transport
// stream's through its own keyframe search, transport_keyframe_seek.h); the engine's preroll
// holds back what decodes before the target. A remote Matroska file sought
// without tolerance goes through the validation ladder (remote_matroska.h); a remote transport
// stream with a backward tolerance tries a byte estimate proven by reading first.
#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/media/demuxer_steps.h"
#include "core/media/log.h"
#include "core/media/remote_matroska.h"
#include "core/media/bluray/bluray_diagnostics.h"
#include "core/media/bluray/title_stream.h"
#include "core/media/sacd/sacd_reader.h"
#include "core/media/seek_landing.h"
#include "core/media/source_access.h"
#include "core/media/transport_keyframe_seek.h"

namespace ovra::media {
namespace {

using log::kTagDemuxer;

// Rounds to the nearest microsecond instead of truncating, so a value such as 0.29 s, held in
// binary as slightly off, still becomes 290000. The result is in FFmpeg's AV_TIME_BASE units.
int64_t to_us(double seconds) { return std::llround(seconds * 1e6); }

// Both numbers must match: the same transaction under a newer seek generation counts as
// superseded. The restore asks this before it touches the demuxer and again after its seek,
// because the answer can change in between.
bool identity_is_current(const OvraDemuxerContext* d, const DemuxSeekIdentity& identity) {
    if (!identity.bound) return false;  // an unbound identity can never be proven current
    uint64_t id = 0, generation = 0;
    if (!ovra_demuxer_current_seek_identity(d, &id, &generation)) return false;
    return id == identity.transaction_id && generation == identity.seek_generation;
}

// One nonzero number is enough to bind. The pair (0, 0) gives an unbound identity, which
// identity_is_current refuses, so the expected-identity entry points answer it with
// OVRA_ERR_STALE.
DemuxSeekIdentity identity_of(uint64_t transaction_id, uint64_t generation) {
    return {static_cast<uint8_t>(transaction_id != 0 || generation != 0), transaction_id, generation};
}

// An unbound seek still runs, but it publishes no method. For a bound one the identity goes along
// with the call, so the outcome is recorded for that identity alone.
void note_method(OvraDemuxerContext* d, const DemuxSeekIdentity& identity, int32_t method) {
    if (identity.bound)
        ovra_demuxer_note_seek_method_if_current(d, method, identity.transaction_id, identity.seek_generation);
}

// The array is taken by reference so that sizeof gives its full 128 bytes. The returned pointer is
// the caller's buffer and is valid only as long as that buffer lives.
const char* error_text(int error, char (&buffer)[128]) {
    av_strerror(error, buffer, sizeof buffer);
    return buffer;
}

// 0 admitted (the method is noted), else stale.
int32_t admit_landing(OvraDemuxerContext* d, const DemuxSeekIdentity& identity,
                      const SourceAccessRuntimeSnapshot& entry, const char* label, int32_t method) {
    // The landing is judged against the snapshot taken before the seek began. On refusal the
    // method noted earlier stays as it was; it does not turn into the failed one.
    if (admit_source_access_result(d, &entry, label, OVRA_ADMIT_RANGE_HINT_AWARE) != SourceAccessAdmission::kAccepted)
        return OVRA_ERR_STALE;
    note_method(d, identity, method);
    return 0;
}

// Publishes the failure and hands back the matching code, so a caller can leave with one return
// and cannot do one without the other.
int32_t seek_failed(OvraDemuxerContext* d, const DemuxSeekIdentity& identity) {
    note_method(d, identity, OVRA_SEEK_METHOD_FAILED);
    return OVRA_ERR_FAILED;
}

// FFmpeg's time search. Its transport search honours no window (only the direction), so a
// transport stream's keyframe search is given the target alone.
int search_time(OvraDemuxerContext* d, int64_t min_ts, double target, int64_t max_ts) {
    if (transport_seek_lands_on_keyframe(d)) return seek_transport_to_keyframe(d, target);
    // Stream -1 makes FFmpeg read all three timestamps in AV_TIME_BASE units, which is why the
    // target goes through to_us and the bounds must be microseconds too.
    return avformat_seek_file(d->open.format, -1, min_ts, to_us(target), max_ts, 0);
}

int32_t seek_unbounded(OvraDemuxerContext* d, const DemuxSeekIdentity& identity,
                       const SourceAccessRuntimeSnapshot& entry, double target) {
    // The widest possible window: no bound can turn a landing down, so a negative result here is a
    // failure of the seek itself and nothing is left to retry.
    const int rc = search_time(d, INT64_MIN, target, INT64_MAX);
    if (rc < 0) {
        char text[128];
        OVRA_LOG(kWarning, kTagDemuxer,
                 "seek failed to %.2fs: %s (%d) source_context=%d source_degraded=%d url_generation=%lld "
                 "range_hint_generation=%lld",
                 target, error_text(rc, text), rc, entry.bound, entry.degraded,
                 static_cast<long long>(entry.url_generation), static_cast<long long>(entry.range_hint_generation));
        return seek_failed(d, identity);
    }
    if (admit_landing(d, identity, entry, "seek_unbounded", OVRA_SEEK_METHOD_TIMESTAMP_UNBOUNDED) != 0)
        return OVRA_ERR_STALE;
    OVRA_LOG(kDebug, kTagDemuxer,
             "seek to %.2fs succeeded source_context=%d source_degraded=%d url_generation=%lld "
             "range_hint_generation=%lld",
             target, entry.bound, entry.degraded, static_cast<long long>(entry.url_generation),
             static_cast<long long>(entry.range_hint_generation));
    return 0;
}

int32_t seek_windowed(OvraDemuxerContext* d, const DemuxSeekIdentity& identity,
                      const SourceAccessRuntimeSnapshot& entry, double target, double before, double after) {
    const int64_t target_us = to_us(target);
    const int64_t before_us = to_us(std::max(before, 0.0));
    const int64_t after_us = to_us(std::max(after, 0.0));
    // For a target of 0.2 s with 0.5 s before and none after, the lower bound would be -300000 and
    // is raised to 0, while the upper one stays at 200000.
    const int64_t min_ts = std::max<int64_t>(target_us - before_us, 0);
    // The overflow test is done by subtraction, before the sum is formed, because signed overflow
    // is undefined. The inner max keeps the window from inverting when the target is negative:
    // with -1 s and no tolerance both bounds become 0.
    const int64_t max_ts = target_us > INT64_MAX - after_us ? INT64_MAX : std::max(target_us + after_us, min_ts);
    int rc = search_time(d, min_ts, target, max_ts);
    if (rc >= 0) {
        if (admit_landing(d, identity, entry, "seek_tolerance", OVRA_SEEK_METHOD_TIMESTAMP_TOLERANCE) != 0)
            return OVRA_ERR_STALE;
        OVRA_LOG(kInfo, kTagDemuxer,
                 "seek to %.2fs succeeded with tolerance -%.3fs/+%.3fs source_context=%d source_degraded=%d "
                 "url_generation=%lld range_hint_generation=%lld seek_hints=%d",
                 target, before, after, entry.bound, entry.degraded, static_cast<long long>(entry.url_generation),
                 static_cast<long long>(entry.range_hint_generation), entry.seek_hints);
        return 0;
    }
    char text[128];
    OVRA_LOG(kWarning, kTagDemuxer, "seek failed to %.2fs with tolerance -%.3fs/+%.3fs: %s (%d), retry unbounded",
             target, before, after, error_text(rc, text), rc);
    // A miss inside the window does not fail the seek: the same target is tried once more without
    // bounds. Success is published under its own method, so a landing outside the requested
    // tolerance can be told from one inside it.
    rc = search_time(d, INT64_MIN, target, INT64_MAX);
    if (rc < 0) {
        OVRA_LOG(kWarning, kTagDemuxer,
                 "unbounded fallback seek failed to %.2fs: %s (%d) source_context=%d source_degraded=%d "
                 "url_generation=%lld range_hint_generation=%lld",
                 target, error_text(rc, text), rc, entry.bound, entry.degraded,
                 static_cast<long long>(entry.url_generation), static_cast<long long>(entry.range_hint_generation));
        return seek_failed(d, identity);
    }
    if (admit_landing(d, identity, entry, "seek_tolerance_unbounded_fallback",
                      OVRA_SEEK_METHOD_TIMESTAMP_TOLERANCE_UNBOUNDED_FALLBACK) != 0)
        return OVRA_ERR_STALE;
    OVRA_LOG(kInfo, kTagDemuxer,
             "seek to %.2fs succeeded with unbounded fallback after tolerance miss source_context=%d "
             "source_degraded=%d url_generation=%lld range_hint_generation=%lld seek_hints=%d",
             target, entry.bound, entry.degraded, static_cast<long long>(entry.url_generation),
             static_cast<long long>(entry.range_hint_generation), entry.seek_hints);
    return 0;
}

// The remote Matroska ladder's result, admitted against the seek's entry facts.
int32_t finish_ladder(OvraDemuxerContext* d, const DemuxSeekIdentity& identity,
                      const SourceAccessRuntimeSnapshot& entry, double target) {
    // The ladder gets the entry snapshot as well, so its own steps and the admission below refer
    // to the same facts about the source.
    const LadderResult result = seek_remote_matroska_ladder(d, identity.seek_generation, target, entry);
    if (!result.accepted) {
        OVRA_LOG(kWarning, kTagDemuxer,
                 "remote Matroska seek validation exhausted at %.2fs; caller owns the single physical rollback",
                 target);
        note_method(d, identity, OVRA_SEEK_METHOD_FAILED);
    }
    if (admit_source_access_result(d, &entry, "seek_remote_matroska_validation", OVRA_ADMIT_RANGE_HINT_AWARE) !=
        SourceAccessAdmission::kAccepted) {
        // The ladder may have kept its landing packet for the next read, and ovra_demuxer_read
        // hands out a retained packet before it reads anything. It has to go here, or data from a
        // source that has since changed would be offered first.
        drop_retained_landing_packet(d);
        note_method(d, identity, OVRA_SEEK_METHOD_FAILED);
        return OVRA_ERR_STALE;
    }
    note_method(d, identity, result.accepted ? result.method : OVRA_SEEK_METHOD_FAILED);
    return result.accepted ? 0 : OVRA_ERR_FAILED;
}

// Returns 0.0 for an unknown duration. The container's value is in microseconds and counts only
// from one second up: 90500000 gives 90.5, while 999999 gives 0.0, as does AV_NOPTS_VALUE, which
// is negative.
double media_duration(const OvraDemuxerContext* d) {
    if (d->open.media_info.duration > 0.0) return d->open.media_info.duration;
    const int64_t duration = d->open.format->duration;
    return duration >= 1'000'000 ? static_cast<double>(duration) / 1e6 : 0.0;
}

// Only kUndecided keeps the probing going. The caller takes the byte landing on kAccepted alone
// and treats the other two alike, as a reason to fall back.
enum class Validation { kAccepted, kRejected, kUndecided };

// Reads up to 32 packets after a byte seek: the first of the selected video stream (or of any
// stream without one) with a pts decides.
Validation validate_byte_landing(OvraDemuxerContext* d, double content, double before) {
    constexpr int kProbes = 32;
    AVFormatContext* format = d->open.format;
    AVPacket* packet = av_packet_alloc();
    if (!packet) return Validation::kUndecided;
    // The landing is bounded only on the late side. With content at 100 s and 2 s of tolerance, a
    // first packet at 103 s is rejected, while a keyframe at 95 s is accepted, since decoding
    // forward from it still reaches the target.
    const double limit = content + before;
    const int video = d->open.video_stream;
    Validation verdict = Validation::kUndecided;
    for (int i = 0; i < kProbes && verdict == Validation::kUndecided; ++i) {
        // End of file and a read error end the probing alike. The verdict stays undecided, and the
        // caller goes on to the timestamp seek.
        if (av_read_frame(format, packet) < 0) break;
        const int index = packet->stream_index;
        const bool decides = packet->pts != AV_NOPTS_VALUE && index >= 0 &&
                             index < static_cast<int>(format->nb_streams) && (video < 0 || index == video);
        if (decides) {
            // Converts the pts to seconds and takes the stream's offset off, to compare it with
            // the content time. A pts of 9126000 in a 1/90000 time base is 101.4 s; with an offset
            // of 1.4 s it landed at 100 s.
            const double landed = static_cast<double>(packet->pts) * av_q2d(format->streams[index]->time_base) -
                                  ovra_demuxer_pts_offset_for_stream(d, index);
            if (landed > limit) {
                OVRA_LOG(kWarning, kTagDemuxer,
                         "byte-fast seek VBR overshoot: landed=%.2fs limit=%.2fs (demux_start=%.2fs preroll=%.2fs), "
                         "falling back to timestamp seek",
                         landed, limit, content, before);
                verdict = Validation::kRejected;
            } else if (video < 0 || (packet->flags & AV_PKT_FLAG_KEY)) {
                verdict = Validation::kAccepted;
            } else {
                OVRA_LOG(kWarning, kTagDemuxer,
                         "byte-fast seek landed on non-keyframe (landed=%.2fs target=%.2fs): refusing mid-GOP "
                         "landing, falling back to timestamp seek to avoid HEVC POC miss",
                         landed, content);
                verdict = Validation::kRejected;
            }
        }
        // Runs on each pass, whether the packet decided or not, because av_read_frame fills the
        // same packet again and its earlier data would otherwise leak.
        av_packet_unref(packet);
    }
    if (verdict == Validation::kUndecided)
        OVRA_LOG(kWarning, kTagDemuxer,
                 "byte-fast seek validation inconclusive after %d probes (target=%.2fs video_idx=%d), falling back "
                 "to timestamp seek",
                 kProbes, content, video);
    av_packet_free(&packet);
    return verdict;
}

// A remote transport stream sought with a backward tolerance only: a byte estimate biased back
// by part of the tolerance, proven by reading. Returns 1 when it fell back (nothing decided).
int32_t seek_transport_byte_fast(OvraDemuxerContext* d, const DemuxSeekIdentity& identity,
                                 const SourceAccessRuntimeSnapshot& entry, double target, double before,
                                 bool* fell_back) {
    *fell_back = true;
    AVFormatContext* format = d->open.format;
    const double duration = media_duration(d);
    const int64_t size = avio_size(format->pb);
    // Without a usable duration or size there is no ratio to compute. As on the other early exits
    // below, *fell_back is still true, so the 0 returned is not a success; the caller looks at the
    // flag first.
    if (duration <= 1.0 || size < 1) return 0;
    const double offset = ovra_demuxer_primary_pts_offset_sec(d);
    // Takes the stream's start offset off the target, unless the offset is at most 1 s or the
    // target lies below half of it and so is read as content time already. With an offset of 10 s,
    // a target of 70 becomes 60, 4 stays 4, and 7 becomes 0 because the difference is not allowed
    // to go negative.
    const double content = offset <= 1.0 || target < offset * 0.5 ? target : std::max(target - offset, 0.0);
    // Half the tolerance, held between 0.25 s and 0.75 s: a tolerance of 0.4 s gives 0.25, 1 s
    // gives 0.5 and 10 s gives 0.75. Aiming early leaves room for a bitrate that is not constant.
    const double bias = std::min(std::max(before * 0.5, 0.25), 0.75);
    const double biased = content > bias ? content - bias : 0.0;
    const double ratio = std::clamp(std::min(biased, duration) / duration, 0.0, 1.0);
    // Assumes bytes are spread evenly over time. With content at 60 s, a bias of 0.75 s and a
    // duration of 120 s the ratio is 0.49375, which in a file of 1000001 bytes is byte 493750.
    // Using size - 1 keeps the result on an existing byte.
    const int64_t byte = std::clamp<int64_t>(std::llround(ratio * static_cast<double>(size - 1)), 0, size - 1);
    char text[128];
    clear_io_flags(d);
    int rc = av_seek_frame(format, -1, byte, AVSEEK_FLAG_BYTE);
    if (rc < 0) {
        OVRA_LOG(kWarning, kTagDemuxer,
                 "byte-fast seek failed at %.2fs (content=%.2fs byte=%lld/%lld): %s (%d), fallback to timestamp seek",
                 target, content, static_cast<long long>(byte), static_cast<long long>(size), error_text(rc, text), rc);
        return 0;
    }
    if (validate_byte_landing(d, content, before) != Validation::kAccepted) return 0;
    clear_io_flags(d);
    // The probing consumed packets from the landing on, the deciding keyframe among them. Seeking
    // to the same byte again makes the next read start with the packets that were just checked.
    rc = av_seek_frame(format, -1, byte, AVSEEK_FLAG_BYTE);
    if (rc < 0) {
        OVRA_LOG(kWarning, kTagDemuxer,
                 "byte-fast seek rewind to byte=%lld failed: %s (%d), falling back to timestamp seek",
                 static_cast<long long>(byte), error_text(rc, text), rc);
        return 0;
    }
    *fell_back = false;
    // The byte landing is final from here on. If the source changed meanwhile the seek ends as
    // stale, with no timestamp seek after it, because *fell_back is already false.
    if (admit_landing(d, identity, entry, "seek_byte_fast", OVRA_SEEK_METHOD_TRANSPORT_BYTE_FAST) != 0)
        return OVRA_ERR_STALE;
    OVRA_LOG(kInfo, kTagDemuxer,
             "seek to %.2fs used byte-fast path: content=%.2fs duration=%.2fs byte=%lld/%lld bias=%.3fs "
             "source_context=%d source_degraded=%d url_generation=%lld range_hint_generation=%lld seek_hints=%d",
             target, content, duration, static_cast<long long>(byte), static_cast<long long>(size), bias, entry.bound,
             entry.degraded, static_cast<long long>(entry.url_generation),
             static_cast<long long>(entry.range_hint_generation), entry.seek_hints);
    return 0;
}

// A forward tolerance rules the byte estimate out: 2 s before and 0 after qualifies, 2 s before
// and 0.5 s after goes to seek_windowed. The IO must also be able to seek, since both the probe
// and the rewind jump to a byte.
bool transport_byte_fast_applies(const OvraDemuxerContext* d, double before, double after) {
    const AVFormatContext* format = d->open.format;
    return before > 0.0 && after <= 0.0 && d->open.source_is_http && d->open.custom_io == kNoCustomIo && format->pb &&
           (format->pb->seekable & AVIO_SEEKABLE_NORMAL) && demuxer_format_contains(d, "mpegts");
}

int32_t seek_http_window(OvraDemuxerContext* d, const DemuxSeekIdentity& identity, double target, double before,
                         double after) {
    // Published before any check or IO, so a bound seek shows as pending while it runs, and an
    // early failure replaces that state.
    note_method(d, identity, OVRA_SEEK_METHOD_PENDING);
    if (!d->open.format) return seek_failed(d, identity);
    d->open.resume_packet_pos = -1;  // the reading resumes where the seek lands
    // A failed read from before the seek must not make the next read revive the Matroska reader at
    // the old place.
    d->open.read_failed = 0;
    // While a reported overrun stands, ovra_demuxer_read answers end of file without reading, so a
    // seek that left it set would land and still deliver nothing.
    d->open.packetless_overrun.store(0);
    // Taken before the first physical seek: admission compares the landing with this snapshot, and
    // one taken later would hide a change made during the seek.
    const SourceAccessRuntimeSnapshot entry = ovra_demuxer_source_access_runtime_snapshot(d);
    const bool tolerance = before > 0.0 || after > 0.0;
    const bool backward_mode = demuxer_should_use_video_stream_backward_seek(d);
    // The next read would return a retained packet ahead of the new landing, so it is dropped on
    // the paths that do not go through the ladder. Only a seek without tolerance in backward mode
    // leaves it for the ladder to deal with.
    if (tolerance || !backward_mode) drop_retained_landing_packet(d);
    clear_io_flags(d);
    if (transport_byte_fast_applies(d, before, after)) {
        bool fell_back = true;
        const int32_t rc = seek_transport_byte_fast(d, identity, entry, target, before, &fell_back);
        // A fallback has published no result, so the seek simply goes on. The byte path needs a
        // backward tolerance, so what follows it is seek_windowed with the original window.
        if (!fell_back) return rc;
    }
    if (!tolerance) {
        if (backward_mode) return finish_ladder(d, identity, entry, target);
        return seek_unbounded(d, identity, entry, target);
    }
    return seek_windowed(d, identity, entry, target, before, after);
}

// The SACD reader computes the virtual file's position for the time; the IO is put there with its
// buffer emptied, without an FFmpeg seek.
int32_t seek_sacd(OvraDemuxerContext* d, const DemuxSeekIdentity& identity, double target) {
    const SourceAccessRuntimeSnapshot entry = ovra_demuxer_source_access_runtime_snapshot(d);
    AVFormatContext* format = d->open.format;
    void* reader = d->open.custom_io_context;
    if (!format || !format->pb) {
        OVRA_LOG(kWarning, kTagDemuxer, "sacd seek failed to %.2fs: invalid context", target);
        return seek_failed(d, identity);
    }
    const bool dst = sacd::sacd_is_dst(reader) != 0;
    const int64_t position =
        dst ? sacd::sacd_seek_dst_audio(reader, target) : sacd::sacd_seek_raw_audio(reader, target);
    // A negative position is the reader's failure. It is caught before the IO is changed, so its
    // buffer and position stay as they were.
    if (position < 0) {
        OVRA_LOG(kWarning, kTagDemuxer, "sacd seek failed to %.2fs: %lld", target, static_cast<long long>(position));
        return seek_failed(d, identity);
    }
    AVIOContext* io = format->pb;
    io->eof_reached = 0;
    io->error = 0;
    // With both pointers at the start the buffer holds no unread bytes, so the next read has to
    // ask the reader. It also makes avio_tell report exactly the position set below, because
    // FFmpeg subtracts the unread bytes from pos.
    if (io->buffer) {
        io->buf_ptr = io->buffer;
        io->buf_end = io->buffer;
    }
    io->pos = position;
    // No av_seek_frame ran, so FFmpeg does not know that the position moved. The flush discards
    // packets and parser state from the old place, which would otherwise run into data from the
    // new one.
    avformat_flush(format);
    if (admit_landing(d, identity, entry, "seek_sacd", OVRA_SEEK_METHOD_SACD_VIRTUAL_AUDIO) != 0) return OVRA_ERR_STALE;
    if (dst) {
        OVRA_LOG(kInfo, kTagDemuxer, "sacd seek to %.2fs succeeded (virtual_pos=%lld, frame=%d)", target,
                 static_cast<long long>(position), sacd::sacd_get_dst_frame_index(reader));
    } else {
        OVRA_LOG(kInfo, kTagDemuxer, "sacd seek to %.2fs succeeded (virtual_pos=%lld)", target,
                 static_cast<long long>(position));
    }
    return 0;
}

// libbluray seeks the title by time; its landing is mapped to the clip it fell in.
int32_t seek_bluray(OvraDemuxerContext* d, const DemuxSeekIdentity& identity, double target) {
    const SourceAccessRuntimeSnapshot entry = ovra_demuxer_source_access_runtime_snapshot(d);
    auto* reader = static_cast<ovra::media::bluray::BlurayStreamContext*>(d->open.custom_io_context);
    AVFormatContext* format = d->open.format;
    const int32_t ret = ovra::media::bluray::bluray_seek(reader, format ? format->pb : nullptr, target);
    // The reader's own code is passed on unchanged, so a caller may see something other than
    // OVRA_ERR_FAILED here, although the method is published as failed.
    if (ret != 0) {
        note_method(d, identity, OVRA_SEEK_METHOD_FAILED);
        return ret;
    }
    avformat_flush(format);
    if (admit_source_access_result(d, &entry, "seek_bluray", OVRA_ADMIT_RANGE_HINT_AWARE) !=
        SourceAccessAdmission::kAccepted)
        return OVRA_ERR_STALE;
    // Noted here and not through admit_landing because the result matters: the landing is mapped
    // only if the method was recorded for a current identity. Otherwise the seek still returns 0,
    // without that mapping.
    if (identity.bound && ovra_demuxer_note_seek_method_if_current(d, OVRA_SEEK_METHOD_BLURAY_TITLE,
                                                                   identity.transaction_id, identity.seek_generation)) {
        ovra::media::bluray::bluray_emit_disc_seek_map_landing(reader, target);
    }
    return 0;
}

// Disc readers seek through their own reader.
int32_t seek_with_identity(OvraDemuxerContext* d, const DemuxSeekIdentity& identity, double target) {
    // A disc kind without a reader context, an ISO slice and plain IO all go on to
    // seek_http_window. The zero tolerances select the ladder or the unbounded seek there.
    note_method(d, identity, OVRA_SEEK_METHOD_PENDING);
    const int32_t kind = d->open.custom_io;
    if (kind == kSacdReader && d->open.custom_io_context) return seek_sacd(d, identity, target);
    if (kind == kBlurayReader && d->open.custom_io_context) return seek_bluray(d, identity, target);
    return seek_http_window(d, identity, target, 0.0, 0.0);
}

// Passing a null pointer to a %s format is undefined, so a missing reason gets a text before it
// reaches the log.
const char* reason_text(const char* reason) { return reason ? reason : "unspecified"; }

// A read the interrupt cut short leaves its HTTP connection open and stalled where it stopped,
// and FFmpeg serves a short forward seek by reading on through that connection, so a restore
// near it would wait on the dead answer. One seek straight to the input, to another byte than
// where it stands, ends that connection; the restore's own seeks then ask the server anew. The
// caller clears the IO's flags after it.
void leave_stalled_connection(OvraDemuxerContext* d) {
    AVIOContext* pb = d->open.format->pb;
    if (!d->open.source_is_http || d->open.custom_io != kNoCustomIo || !pb || !(pb->seekable & AVIO_SEEKABLE_NORMAL))
        return;
    const int direct = pb->direct;
    pb->direct = 1;  // avio_seek then always calls the input's own seek
    // The target only has to differ from the current position: standing at byte 5000 it is 0, and
    // standing at 0 it is 1. The result is not needed, because the restore seeks to its real
    // position afterwards.
    avio_seek(pb, pb->pos == 0 ? 1 : 0, SEEK_SET);
    // Left set, the flag would make later seeks bypass the buffer as well.
    pb->direct = direct;
}

}  // namespace
}  // namespace ovra::media

using namespace ovra::media;
using ovra::log::kTagDemuxer;

extern "C" {

// Takes the identity as it stands at the call, so this form has nothing to compare it with and
// does not refuse up front. A caller that must not run a superseded seek uses the
// expected-identity form.
int32_t ovra_demuxer_seek(OvraDemuxerContext* d, double target) {
    if (!d) return OVRA_ERR_FAILED;
    return seek_with_identity(d, capture_seek_identity(d), target);
}

int32_t ovra_demuxer_seek_with_expected_identity(OvraDemuxerContext* d, uint64_t transaction_id, uint64_t generation,
                                                 double target) {
    if (!d) return OVRA_ERR_FAILED;
    const DemuxSeekIdentity identity = identity_of(transaction_id, generation);
    // Refused before anything is published or moved, so a late caller cannot disturb the seek that
    // replaced it.
    if (!identity_is_current(d, identity)) return OVRA_ERR_STALE;
    return seek_with_identity(d, identity, target);
}

int32_t ovra_demuxer_seek_with_tolerance(OvraDemuxerContext* d, double target, double before, double after) {
    if (!d) return OVRA_ERR_FAILED;
    const DemuxSeekIdentity identity = capture_seek_identity(d);
    // Custom readers take no tolerance: the window is dropped and the seek goes to the target
    // alone.
    if (d->open.custom_io != kNoCustomIo) return seek_with_identity(d, identity, target);
    return seek_http_window(d, identity, target, before, after);
}

int32_t ovra_demuxer_seek_with_tolerance_expected_identity(OvraDemuxerContext* d, uint64_t transaction_id,
                                                           uint64_t generation, double target, double before,
                                                           double after) {
    if (!d) return OVRA_ERR_FAILED;
    // The identity is checked inside the call, so this branch needs no check of its own.
    if (d->open.custom_io != kNoCustomIo)
        return ovra_demuxer_seek_with_expected_identity(d, transaction_id, generation, target);
    const DemuxSeekIdentity identity = identity_of(transaction_id, generation);
    if (!identity_is_current(d, identity)) return OVRA_ERR_STALE;
    return seek_http_window(d, identity, target, before, after);
}

int32_t ovra_demuxer_restore_position_after_seek_failure(OvraDemuxerContext* d, const char* reason,
                                                         uint64_t transaction_id, uint64_t generation,
                                                         double position) {
    if (!d || !d->open.format) return OVRA_ERR_FAILED;
    reason = reason_text(reason);
    const DemuxSeekIdentity identity = identity_of(transaction_id, generation);
    if (!identity_is_current(d, identity)) {
        OVRA_LOG(kDebug, kTagDemuxer,
                 "seek failure restore skipped because seek was superseded reason=%s position=%.3f "
                 "expected_transaction_id=%" PRIu64 " expected_seek_generation=%" PRIu64,
                 reason_text(reason), position, transaction_id, generation);
        return OVRA_ERR_STALE;
    }
    const bool backward_mode = demuxer_should_use_video_stream_backward_seek(d);
    RemoteMatroskaAttempt& attempt = d->open.matroska_attempt;
    // Has to come before the drop below, since it relies on the retained packet still being marked
    // valid. That packet was read after a landing, so the demuxer may no longer stand where it did
    // before the attempt.
    if (d->open.retained_packet_valid && backward_mode) attempt.cursor_may_have_mutated = 1;
    drop_retained_landing_packet(d);
    AVFormatContext* format = d->open.format;
    leave_stalled_connection(d);
    clear_io_flags(d);
    d->open.resume_packet_pos = -1;
    d->open.read_failed = 0;
    d->open.packetless_overrun.store(0);
    const int32_t kind = d->open.custom_io;
    bool restored = false;
    // These kinds run a complete seek under the same identity, which publishes a method of its
    // own. The note at the end replaces it with the failed one.
    if (kind == kIsoSlice || kind == kSacdReader || kind == kBlurayReader) {
        restored = seek_with_identity(d, identity, position) == 0;
    } else {
        // The start of a remote Matroska file is exact by bytes; anything else by one time seek.
        if (position <= 0.0 && demuxer_can_seek_remote_matroska_byte_start(d)) {
            // Counts the physical moves of the rollback, not its successes. If the byte start
            // fails at position 0 in backward mode, the time seek below adds another and the count
            // rises by 2.
            ++attempt.rollback_primitive_count;
            restored = demuxer_seek_remote_matroska_byte_start(d, reason) >= 0;
        }
        if (!restored) {
            if (backward_mode) ++attempt.rollback_primitive_count;
            restored = demuxer_seek_global_time(d, reason, position) >= 0;
        }
    }
    const char* format_name = format->iformat ? format->iformat->name : "unknown";
    if (!restored) {
        OVRA_LOG(kWarning, kTagDemuxer,
                 "seek failure restore failed reason=%s position=%.3f source_http=%d custom_io=%d no_seek=%d format=%s",
                 reason_text(reason), position, d->open.source_is_http, kind,
                 format->pb && !(format->pb->seekable & AVIO_SEEKABLE_NORMAL) ? 1 : 0, format_name);
        // A failed restore for a superseded seek is reported as stale and publishes nothing, since
        // the newer seek now owns the outcome.
        if (!identity_is_current(d, identity)) return OVRA_ERR_STALE;
        note_method(d, identity, OVRA_SEEK_METHOD_FAILED);
        return OVRA_ERR_FAILED;
    }
    // The restore can take long enough for a new seek to begin. The demuxer has moved by then, but
    // the result is not reported as a restored position, because the newer seek decides where
    // reading goes on.
    if (!identity_is_current(d, identity)) {
        OVRA_LOG(kDebug, kTagDemuxer,
                 "seek failure restore result discarded because seek was superseded reason=%s position=%.3f "
                 "expected_transaction_id=%" PRIu64 " expected_seek_generation=%" PRIu64,
                 reason_text(reason), position, transaction_id, generation);
        return OVRA_ERR_STALE;
    }
    clear_io_flags(d);
    avformat_flush(format);
    // Makes the next read start from the restored position and not with a packet kept by a seek
    // during the restore.
    drop_retained_landing_packet(d);
    OVRA_LOG(kInfo, kTagDemuxer,
             "seek failure restored demuxer position reason=%s position=%.3f source_http=%d custom_io=%d format=%s",
             reason_text(reason), position, d->open.source_is_http, kind, format_name);
    // The 0 returned says only that the position is back. The method stays failed, because the
    // seek this identity asked for did not land.
    note_method(d, identity, OVRA_SEEK_METHOD_FAILED);
    return 0;
}

int32_t ovra_demuxer_restore_start_after_seek_failure(OvraDemuxerContext* d, const char* reason,
                                                      uint64_t transaction_id, uint64_t generation) {
    // Position 0.0 also meets the condition for the exact byte start of a remote Matroska file,
    // which is tried before the time seek.
    return ovra_demuxer_restore_position_after_seek_failure(d, reason, transaction_id, generation, 0.0);
}

}  // extern "C"
