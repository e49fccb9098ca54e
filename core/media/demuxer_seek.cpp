// Demuxer seeks bound to a seek identity, and the restore after a failed seek.
//
// Every physical seek runs for one identity (transaction id, seek generation): a seek for an
// identity that is no longer current is refused, and a result whose source access changed
// meanwhile is reported stale. The method that landed is published for the identity. Timestamp
// seeks land on the keyframe at or before the target (or inside the tolerance window); the
// engine's preroll holds back what decodes before the target.
#include <cinttypes>
#include <climits>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/media/log.h"
#include "core/media/remote_matroska.h"
#include "core/media/source_access.h"

namespace ovra::media {
namespace {

using log::kTagDemuxer;

enum SeekMethod : int32_t {
    kMethodPending = 1,
    kMethodTimestampUnbounded = 12,
    kMethodTimestampTolerance = 13,
    kMethodToleranceFallback = 14,
    kMethodFailed = 15,
};

int64_t to_us(double seconds) { return std::llround(seconds * 1e6); }

bool identity_is_current(const OvraDemuxerContext* d, const DemuxSeekIdentity& identity) {
    if (!identity.bound) return false;  // an unbound identity can never be proven current
    uint64_t id = 0, generation = 0;
    if (!current_seek_identity(d, &id, &generation)) return false;
    return id == identity.transaction_id && generation == identity.seek_generation;
}

DemuxSeekIdentity identity_of(uint64_t transaction_id, uint64_t generation) {
    return {static_cast<uint8_t>(transaction_id != 0 || generation != 0), transaction_id, generation};
}

void note_method(OvraDemuxerContext* d, const DemuxSeekIdentity& identity, int32_t method) {
    if (identity.bound)
        ovra_demuxer_note_seek_method_if_current(d, method, identity.transaction_id, identity.seek_generation);
}

void clear_io_flags(AVFormatContext* format) {
    if (!format || !format->pb) return;
    format->pb->eof_reached = 0;
    format->pb->error = 0;
}

void drop_retained_packet(OvraDemuxerContext* d) {
    DemuxerOpenState& s = d->open;
    if (s.retained_packet) av_packet_unref(s.retained_packet);
    s.retained_packet_valid = 0;
    s.retained_packet_snapshot = SourceAccessRuntimeSnapshot{};
}

const char* error_text(int error, char (&buffer)[128]) {
    av_strerror(error, buffer, sizeof buffer);
    return buffer;
}

// 0 admitted (the method is noted), else stale.
int32_t admit_landing(OvraDemuxerContext* d, const DemuxSeekIdentity& identity,
                      const SourceAccessRuntimeSnapshot& entry, const char* label, int32_t method) {
    if (admit_source_access_result(d, &entry, label, OVRA_ADMIT_RANGE_HINT_AWARE) != SourceAccessAdmission::kAccepted)
        return OVRA_ERR_STALE;
    note_method(d, identity, method);
    return 0;
}

int32_t seek_failed(OvraDemuxerContext* d, const DemuxSeekIdentity& identity) {
    note_method(d, identity, kMethodFailed);
    return OVRA_ERR_FAILED;
}

int32_t seek_unbounded(OvraDemuxerContext* d, const DemuxSeekIdentity& identity,
                       const SourceAccessRuntimeSnapshot& entry, double target) {
    AVFormatContext* format = d->open.format;
    const int rc = avformat_seek_file(format, -1, INT64_MIN, to_us(target), INT64_MAX, 0);
    if (rc < 0) {
        char text[128];
        OVRA_LOG(kWarning, kTagDemuxer,
                 "seek failed to %.2fs: %s (%d) source_context=%d source_degraded=%d url_generation=%lld "
                 "range_hint_generation=%lld",
                 target, error_text(rc, text), rc, entry.bound, entry.degraded,
                 static_cast<long long>(entry.url_generation), static_cast<long long>(entry.range_hint_generation));
        return seek_failed(d, identity);
    }
    if (admit_landing(d, identity, entry, "seek_unbounded", kMethodTimestampUnbounded) != 0) return OVRA_ERR_STALE;
    OVRA_LOG(kDebug, kTagDemuxer,
             "seek to %.2fs succeeded source_context=%d source_degraded=%d url_generation=%lld "
             "range_hint_generation=%lld",
             target, entry.bound, entry.degraded, static_cast<long long>(entry.url_generation),
             static_cast<long long>(entry.range_hint_generation));
    return 0;
}

int32_t seek_windowed(OvraDemuxerContext* d, const DemuxSeekIdentity& identity,
                      const SourceAccessRuntimeSnapshot& entry, double target, double before, double after) {
    AVFormatContext* format = d->open.format;
    const int64_t target_us = to_us(target);
    const int64_t before_us = to_us(std::max(before, 0.0));
    const int64_t after_us = to_us(std::max(after, 0.0));
    const int64_t min_ts = std::max<int64_t>(target_us - before_us, 0);
    const int64_t max_ts = target_us > INT64_MAX - after_us ? INT64_MAX : std::max(target_us + after_us, min_ts);
    int rc = avformat_seek_file(format, -1, min_ts, target_us, max_ts, 0);
    if (rc >= 0) {
        if (admit_landing(d, identity, entry, "seek_tolerance", kMethodTimestampTolerance) != 0) return OVRA_ERR_STALE;
        OVRA_LOG(kInfo, kTagDemuxer, "seek to %.2fs succeeded with tolerance -%.3fs/+%.3fs seek_hints=%d", target,
                 before, after, entry.seek_hints);
        return 0;
    }
    char text[128];
    OVRA_LOG(kWarning, kTagDemuxer, "seek failed to %.2fs with tolerance -%.3fs/+%.3fs: %s (%d), retry unbounded",
             target, before, after, error_text(rc, text), rc);
    rc = avformat_seek_file(format, -1, INT64_MIN, target_us, INT64_MAX, 0);
    if (rc < 0) {
        OVRA_LOG(kWarning, kTagDemuxer, "unbounded fallback seek failed to %.2fs: %s (%d)", target,
                 error_text(rc, text), rc);
        return seek_failed(d, identity);
    }
    if (admit_landing(d, identity, entry, "seek_tolerance_unbounded_fallback", kMethodToleranceFallback) != 0)
        return OVRA_ERR_STALE;
    OVRA_LOG(kInfo, kTagDemuxer, "seek to %.2fs succeeded with unbounded fallback after tolerance miss", target);
    return 0;
}

int32_t seek_http_window(OvraDemuxerContext* d, const DemuxSeekIdentity& identity, double target, double before,
                         double after) {
    note_method(d, identity, kMethodPending);
    if (!d->open.format) return seek_failed(d, identity);
    const SourceAccessRuntimeSnapshot entry = ovra_demuxer_source_access_runtime_snapshot(d);
    const bool tolerance = before > 0.0 || after > 0.0;
    if (tolerance || !demuxer_should_use_video_stream_backward_seek(d)) drop_retained_packet(d);
    clear_io_flags(d->open.format);
    // Remote Matroska without tolerance seeks by timestamp too; FFmpeg uses the Cues index.
    if (!tolerance) return seek_unbounded(d, identity, entry, target);
    return seek_windowed(d, identity, entry, target, before, after);
}

// Disc readers (SACD, Blu-ray) seek through their own reader, which this build does not have.
int32_t seek_with_identity(OvraDemuxerContext* d, const DemuxSeekIdentity& identity, double target) {
    note_method(d, identity, kMethodPending);
    const int32_t kind = d->open.custom_io;
    if ((kind == kSacdReader || kind == kBlurayReader) && d->open.custom_io_context) return seek_failed(d, identity);
    return seek_http_window(d, identity, target, 0.0, 0.0);
}

const char* reason_text(const char* reason) { return reason ? reason : "unspecified"; }

}  // namespace
}  // namespace ovra::media

using namespace ovra::media;
using ovra::log::kTagDemuxer;

extern "C" {

int32_t ovra_demuxer_seek(OvraDemuxerContext* d, double target) {
    if (!d) return OVRA_ERR_FAILED;
    return seek_with_identity(d, capture_seek_identity(d), target);
}

int32_t ovra_demuxer_seek_with_expected_identity(OvraDemuxerContext* d, uint64_t transaction_id, uint64_t generation,
                                                 double target) {
    if (!d) return OVRA_ERR_FAILED;
    const DemuxSeekIdentity identity = identity_of(transaction_id, generation);
    if (!identity_is_current(d, identity)) return OVRA_ERR_STALE;
    return seek_with_identity(d, identity, target);
}

int32_t ovra_demuxer_seek_with_tolerance(OvraDemuxerContext* d, double target, double before, double after) {
    if (!d) return OVRA_ERR_FAILED;
    const DemuxSeekIdentity identity = capture_seek_identity(d);
    if (d->open.custom_io != kNoCustomIo) return seek_with_identity(d, identity, target);
    return seek_http_window(d, identity, target, before, after);
}

int32_t ovra_demuxer_seek_with_tolerance_expected_identity(OvraDemuxerContext* d, uint64_t transaction_id,
                                                           uint64_t generation, double target, double before,
                                                           double after) {
    if (!d) return OVRA_ERR_FAILED;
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
    const DemuxSeekIdentity identity = identity_of(transaction_id, generation);
    if (!identity_is_current(d, identity)) {
        OVRA_LOG(kDebug, kTagDemuxer,
                 "seek failure restore skipped because seek was superseded reason=%s position=%.3f "
                 "expected_transaction_id=%" PRIu64 " expected_seek_generation=%" PRIu64,
                 reason_text(reason), position, transaction_id, generation);
        return OVRA_ERR_STALE;
    }
    drop_retained_packet(d);
    AVFormatContext* format = d->open.format;
    clear_io_flags(format);
    const int32_t kind = d->open.custom_io;
    bool restored = false;
    if (kind == kIsoSlice || kind == kSacdReader || kind == kBlurayReader) {
        restored = seek_with_identity(d, identity, position) == 0;
    } else {
        const int rc = avformat_seek_file(format, -1, INT64_MIN, to_us(position), INT64_MAX, 0);
        restored = rc >= 0;
        char text[128];
        if (!restored)
            OVRA_LOG(kWarning, kTagDemuxer, "global time seek failed to %.2fs reason=%s: %s (%d)", position,
                     reason_text(reason), error_text(rc, text), rc);
    }
    const char* format_name = format->iformat ? format->iformat->name : "unknown";
    if (!restored) {
        OVRA_LOG(kWarning, kTagDemuxer,
                 "seek failure restore failed reason=%s position=%.3f source_http=%d custom_io=%d no_seek=0 format=%s",
                 reason_text(reason), position, d->open.source_is_http, kind, format_name);
        if (!identity_is_current(d, identity)) return OVRA_ERR_STALE;
        note_method(d, identity, kMethodFailed);
        return OVRA_ERR_FAILED;
    }
    if (!identity_is_current(d, identity)) {
        OVRA_LOG(kDebug, kTagDemuxer,
                 "seek failure restore result discarded because seek was superseded reason=%s position=%.3f "
                 "expected_transaction_id=%" PRIu64 " expected_seek_generation=%" PRIu64,
                 reason_text(reason), position, transaction_id, generation);
        return OVRA_ERR_STALE;
    }
    clear_io_flags(format);
    avformat_flush(format);
    drop_retained_packet(d);
    OVRA_LOG(kInfo, kTagDemuxer,
             "seek failure restored demuxer position reason=%s position=%.3f source_http=%d custom_io=%d format=%s",
             reason_text(reason), position, d->open.source_is_http, kind, format_name);
    note_method(d, identity, kMethodFailed);
    return 0;
}

int32_t ovra_demuxer_restore_start_after_seek_failure(OvraDemuxerContext* d, const char* reason,
                                                      uint64_t transaction_id, uint64_t generation) {
    return ovra_demuxer_restore_position_after_seek_failure(d, reason, transaction_id, generation, 0.0);
}

}  // extern "C"
