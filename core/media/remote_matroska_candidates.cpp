// What the remote Matroska ladder keeps between its candidates: the Cues state and loaded index,
// the reset and preparation of the demuxer, the byte-ratio calibration, the candidate record,
// and the Cues preflight.
#include <cmath>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

#include "core/media/diagnostic_fields.h"
#include "core/media/log.h"
#include "core/media/remote_matroska.h"
#include "core/media/seek_deadline.h"
#include "core/media/seek_landing.h"
#include "core/media/source_access.h"

namespace ovra::media {
namespace {

using log::kTagDemuxer;

// cues_state_of reads this key and the test helpers below write it, so both sides have to use the
// same spelling.
constexpr const char* kCuesStateKey = "ovidra_matroska_cues_state";
// The position of a name is its CuesState value, for parsing as well as for printing. A new state
// therefore needs its name at the matching position and a higher loop bound in cues_state_of.
constexpr const char* kCuesStateNames[] = {"unknown", "deferred", "loaded", "invalid", "blocked", "ignored", "missing"};

// A missing format, key or value and a text outside the table all end as kUnknown, so callers need
// no separate error case. The value is compared exactly, so "Deferred" would not match "deferred".
CuesState cues_state_of(const AVFormatContext* format) {
    if (!format) return CuesState::kUnknown;
    const AVDictionaryEntry* entry = av_dict_get(format->metadata, kCuesStateKey, nullptr, 0);
    if (!entry || !entry->value) return CuesState::kUnknown;
    // Starts at 1 because "unknown" gives the same result as no match at all. The value "loaded"
    // matches at i = 2, which is kLoaded.
    for (int32_t i = 1; i < 7; ++i)
        if (std::strcmp(entry->value, kCuesStateNames[i]) == 0) return static_cast<CuesState>(i);
    return CuesState::kUnknown;
}

// Prefers the video stream and falls back to audio when the video index is out of range, so that
// an audio-only selection still has an index to look at. The caller has checked that the format is
// not null.
const AVStream* index_stream(const OvraDemuxerContext* d) {
    const AVFormatContext* format = d->open.format;
    const auto streams = static_cast<int>(format->nb_streams);
    const int video = d->open.video_stream;
    if (video >= 0 && video < streams) return format->streams[video];
    const int audio = d->open.audio_stream.load();
    if (audio >= 0 && audio < streams) return format->streams[audio];
    return nullptr;
}

// Runs the real metadata lookup on a throwaway format, so the test entry points exercise the same
// parsing as a seek does. A null `state` leaves the key out, which reads as kUnknown and gives
// false, as does a failed allocation.
bool deferred_cues(const char* state) {
    AVFormatContext* format = avformat_alloc_context();
    if (!format) return false;
    if (state) av_dict_set(&format->metadata, kCuesStateKey, state, 0);
    OvraDemuxerContext scratch;
    scratch.open.format = format;
    const bool deferred = demuxer_remote_matroska_cues_state(&scratch) == CuesState::kDeferred;
    // Detached before the format is freed, because `scratch` lives until the end of the function
    // and must not be left holding a pointer to freed memory.
    scratch.open.format = nullptr;
    avformat_free_context(format);
    return deferred;
}

}  // namespace

CuesState demuxer_remote_matroska_cues_state(const OvraDemuxerContext* d) {
    return d ? cues_state_of(d->open.format) : CuesState::kUnknown;
}

// Indexes the table directly, so `state` has to be one of the declared enumerators.
const char* cues_state_name(CuesState state) { return kCuesStateNames[static_cast<int32_t>(state)]; }

LoadedIndexSnapshot demuxer_remote_matroska_loaded_index_snapshot(const OvraDemuxerContext* d, double time) {
    LoadedIndexSnapshot snapshot;
    if (!d || !d->open.format || !std::isfinite(time)) return snapshot;
    const AVStream* stream = index_stream(d);
    if (!stream) return snapshot;
    const double tb = av_q2d(stream->time_base);
    if (!std::isfinite(tb) || tb <= 0.0) return snapshot;
    // The search and entry getters take a non-const stream although they are used here just to
    // look entries up.
    AVStream* st = const_cast<AVStream*>(stream);
    snapshot.entry_count = avformat_index_get_entries_count(st);
    if (snapshot.entry_count < 1) return snapshot;
    // The backward flag picks the entry at or before the tick. Without AVSEEK_FLAG_ANY the search
    // considers keyframes only, and it answers with a negative index when there is no such entry.
    const int index = av_index_search_timestamp(st, std::llround(time / tb), AVSEEK_FLAG_BACKWARD);
    if (index < 0 || index >= snapshot.entry_count) return snapshot;
    const AVIndexEntry* entry = avformat_index_get_entry(st, index);
    if (!entry) return snapshot;
    snapshot.backward_entry_valid = 1;
    // Tells a reader of the diagnostics that no later entry was loaded, so a large delta can mean
    // that the index ends there rather than that keyframes are sparse.
    snapshot.backward_entry_is_last = index == snapshot.entry_count - 1;
    snapshot.position = entry->pos;
    snapshot.timestamp = entry->timestamp;
    snapshot.seconds = tb * static_cast<double>(entry->timestamp);
    snapshot.delta_seconds = time - snapshot.seconds;
    return snapshot;
}

// Shared by the candidate record and the ladder plan so that both diagnostics carry the same keys.
// Their log lines spell the same names out in their format strings, so a rename has to be made
// there too.
void add_loaded_index_fields(DiagnosticFields& f, const LoadedIndexSnapshot& index) {
    f.integer("loaded_index_entry_count", index.entry_count);
    f.boolean("loaded_index_backward_entry_valid", index.backward_entry_valid);
    f.boolean("loaded_index_backward_entry_is_last", index.backward_entry_is_last);
    f.integer("loaded_index_backward_entry_pos", index.position);
    f.integer("loaded_index_backward_entry_timestamp", index.timestamp);
    f.real("loaded_index_backward_entry_seconds", index.seconds);
    f.real("loaded_index_backward_entry_delta_seconds", index.delta_seconds);
}

// The retained packet belongs to the old position and would otherwise be taken for the next
// candidate's landing. The flush discards what FFmpeg has buffered but does not move the IO; the
// flags are cleared on both sides of it so that the next read starts without an old error or end
// of file.
void demuxer_reset_remote_matroska_candidate_state(OvraDemuxerContext* d) {
    if (!d || !d->open.format) return;
    drop_retained_landing_packet(d);
    clear_io_flags(d);
    avformat_flush(d->open.format);
    clear_io_flags(d);
}

// The flag is raised before the reset, so a caller that gives up afterwards still knows that a
// rollback is due. The second check catches a stop that arrives during the reset: the result is
// false then too, but with the flag set and the buffers already flushed.
bool demuxer_prepare_remote_matroska_candidate_io(OvraDemuxerContext* d) {
    if (remote_matroska_should_stop(d)) return false;
    d->open.matroska_attempt.cursor_may_have_mutated = 1;
    demuxer_reset_remote_matroska_candidate_state(d);
    return !remote_matroska_should_stop(d);
}

// Moves the candidate back by the overshoot plus a margin. Example: requested 100, candidate 100,
// observed 110, windows 1.5 and 30: the step is 10.25 and the retry 89.75. If that lands at 104,
// the next step is 4.25 from 89.75, giving 85.5.
bool demuxer_remote_matroska_byte_ratio_retry_position(double* retry, double requested, double candidate,
                                                       double observed, double committable, double calibration) {
    *retry = NAN;
    // A NaN must be refused here, since each comparison below is false for it and it would pass
    // them all.
    for (double v : {requested, candidate, observed, committable, calibration})
        if (!std::isfinite(v)) return false;
    // The lower bound is exclusive and the upper one inclusive: a landing exactly at requested +
    // committable needs no retry, and one exactly at requested + calibration still gets it.
    if (observed <= requested + committable || observed > requested + calibration) return false;
    if (calibration < committable || committable < 0.0 || candidate < 0.0 || requested < 0.0) return false;
    // A quarter second of margin past the overshoot, and at least two seconds so that a small
    // overshoot still moves the byte estimate noticeably. An overshoot of 1.6 would give 1.85 and
    // is raised to 2.
    const double step = std::max(observed - requested + 0.25, 2.0);
    // Stops at the start of the media: candidate 1.5 with a step of 2 gives 0.
    const double position = candidate > step ? candidate - step : 0.0;
    // A candidate already at 0 cannot go earlier, so repeating it would spend budget on the same
    // place. `retry` is still NaN on this path.
    if (candidate - position < 0.001) return false;
    *retry = position;
    return true;
}

// Writes the same facts twice, as a log line and as a diagnostic event of the same name; the event
// adds the deadline, range IO, header and cluster scan figures. Call it before the next ladder
// run, which zeroes those attempt counters.
void demuxer_log_remote_matroska_validation_candidate(OvraDemuxerContext* d, const CandidateRecord& r) {
    // Looked up at the requested time, not at the candidate, so the records of one ladder describe
    // the index around the same point.
    const LoadedIndexSnapshot index = demuxer_remote_matroska_loaded_index_snapshot(d, r.requested);
    const double elapsed_ms = static_cast<double>(av_gettime_relative() - r.start_us) / 1000.0;
    // A budget below one microsecond is reported as -1, which keeps "no budget was granted" apart
    // from a very short one.
    const double budget_ms = r.budget_us < 1 ? -1.0 : static_cast<double>(r.budget_us) / 1000.0;
    const double reserve_ms = static_cast<double>(candidate_reserve_us(d, r.type)) / 1000.0;
    // The record may carry null texts; they are replaced here because they go into %s conversions
    // and text fields below.
    const char* type = r.type ? r.type : "unknown";
    const char* api = r.seek_api ? r.seek_api : "unknown";
    const char* reject = r.reject_reason ? r.reject_reason : "unspecified";
    const char* reason = r.reason ? r.reason : "unspecified";
    OVRA_LOG(kWarning, kTagDemuxer,
             "ovra_remote_matroska_seek_validation_candidate candidate_type=%s seek_api=%s requested=%.2fs "
             "candidate=%.2fs window_before=%.2fs seek_ret=%d probe_ret=%d elapsed_ms=%.2f candidate_budget_ms=%.2f "
             "candidate_deadline_expired=%d landing_reject_reason=%s loaded_index_entry_count=%d "
             "loaded_index_backward_entry_valid=%d loaded_index_backward_entry_is_last=%d "
             "loaded_index_backward_entry_pos=%lld loaded_index_backward_entry_timestamp=%lld "
             "loaded_index_backward_entry_seconds=%.3f loaded_index_backward_entry_delta_seconds=%.3f reason=%s",
             type, api, r.requested, r.candidate, r.window_before, r.seek_ret, r.probe_ret, elapsed_ms, budget_ms,
             r.deadline_expired ? 1 : 0, reject, index.entry_count, index.backward_entry_valid,
             index.backward_entry_is_last, static_cast<long long>(index.position),
             static_cast<long long>(index.timestamp), index.seconds, index.delta_seconds, reason);

    const RemoteMatroskaAttempt& a = d->open.matroska_attempt;
    const RemoteMatroskaHeader& h = d->open.matroska_header;
    DiagnosticFields f;
    f.text("candidate_type", type);
    f.text("seek_api", api);
    f.real("requested", r.requested);
    f.real("candidate", r.candidate);
    f.real("window_before", r.window_before);
    f.integer("seek_ret", r.seek_ret);
    f.integer("probe_ret", r.probe_ret);
    f.real("elapsed_ms", elapsed_ms);
    f.real("candidate_budget_ms", budget_ms);
    f.real("deadline_reserve_ms", reserve_ms);
    f.boolean("candidate_deadline_expired", r.deadline_expired);
    f.text("landing_reject_reason", reject);
    add_loaded_index_fields(f, index);
    f.text("reason", reason);
    f.real("deadline_remaining_ms", deadline_remaining_ms(d));
    f.integer("remote_io_range_request_count", a.range_request_count);
    f.integer("remote_io_range_retry_count", a.range_retry_count);
    f.integer("remote_io_range_failure_count", a.range_failure_count);
    f.real("remote_io_range_elapsed_ms", static_cast<double>(a.range_time_us) / 1000.0);
    f.integer("container_seek_head_count", h.seek_head_ids);
    f.integer("container_cues_count", h.cues_seek_entries);
    f.integer("container_cue_point_count", h.bb_bytes);
    f.integer("container_header_probe_bytes", h.bytes_read);
    f.integer("cluster_scan_count", a.cluster_scan_count);
    f.integer("cluster_scan_timeout_count", a.cluster_scan_timeout_count);
    f.real("cluster_scan_elapsed_ms", static_cast<double>(a.cluster_scan_time_us) / 1000.0);
    f.emit(d, "ovra_remote_matroska_seek_validation_candidate");
}

namespace {

// Holds the owner's source-access lock for a scope (nothing without an owner's link).
class SourceAccessGuard {
  public:
    explicit SourceAccessGuard(OvraDemuxerContext* d) : d_(d) { take(); }
    ~SourceAccessGuard() { release(); }
    SourceAccessGuard(const SourceAccessGuard&) = delete;
    SourceAccessGuard& operator=(const SourceAccessGuard&) = delete;
    // May be called early and again by the destructor: held_ makes the second call do nothing, so
    // the unlock callback runs once for each lock taken.
    void release() {
        if (held_) d_->source_access_lock(d_->owner, false);
        held_ = false;
    }

  private:
    // Without a lock callback held_ stays false, and the guard then has nothing to release.
    void take() {
        if (!d_->source_access_lock) return;
        d_->source_access_lock(d_->owner, true);
        held_ = true;
    }
    OvraDemuxerContext* d_;
    bool held_ = false;
};

// Passed to the comparison and to the reporting call alike, so a refusal is judged and reported
// under the same scope.
constexpr int32_t kAdmitSeekScope = 2;

// Takes a fresh snapshot and compares it with the one from the seek's entry; any non-zero
// admission counts as changed. Its callers hold the source-access guard while they ask.
bool source_changed(const OvraDemuxerContext* d, const SourceAccessRuntimeSnapshot& entry) {
    const SourceAccessRuntimeSnapshot current = ovra_demuxer_source_access_runtime_snapshot(d);
    return ovra_source_access_result_admission_from_snapshots(&entry, &current, kAdmitSeekScope) != 0;
}

// The direct restore: back to before_pos, proven by reading the position again (-7 otherwise).
int32_t seek_cursor_back(OvraDemuxerContext* d, AVIOContext* io, const MatroskaCuesPreflightRecord& record,
                         int saved_error, int saved_eof) {
    // Counted before the attempt, so failed restores show up in the count as well.
    ++d->open.matroska_attempt.exact_cursor_restore_count;
    clear_io_flags(d);
    // avio_seek returns the new offset or a negative error, so one inequality covers a failure and
    // a landing elsewhere.
    if (avio_seek(io, record.before_pos, SEEK_SET) != record.before_pos) return OVRA_ERR_FAILED;
    if (avio_seek(io, 0, SEEK_CUR) != record.before_pos) return OVRA_ERR_FAILED;
    // The seek itself changes the IO's end-of-file state, so the saved words go back last, and
    // only once the position is proven.
    io->error = saved_error;
    io->eof_reached = saved_eof;
    return 0;
}

}  // namespace

// Tries the cheap way first: when the demuxer has already put the cursor back, just the flags are
// restored. Otherwise one direct seek is made, and that needs an armed deadline so that it cannot
// run without a time limit. The source is compared before and after, under one hold of the lock.
int32_t demuxer_restore_remote_matroska_cues_preflight_cursor(OvraDemuxerContext* d,
                                                              const SourceAccessRuntimeSnapshot& entry,
                                                              const MatroskaCuesPreflightRecord& record,
                                                              int64_t captured, int saved_error, int saved_eof) {
    AVIOContext* io = d && d->open.format ? d->open.format->pb : nullptr;
    // The record is believed only if its position agrees with the one the caller captured itself
    // and its sequence is that of the latest preflight. A newer preflight raises the stored
    // sequence, so an older record can no longer move the cursor.
    if (!io || !d->owner || !record.cursor_may_have_mutated || !record.restore_permitted || record.before_pos < 0 ||
        record.before_pos != captured || record.sequence == 0 || record.sequence != d->open.cues_preflight_sequence)
        return OVRA_ERR_FAILED;
    SourceAccessGuard guard(d);
    if (source_changed(d, entry)) {
        guard.release();
        admit_source_access_result(d, &entry, "remote_matroska_cues_preflight_restore_admission", kAdmitSeekScope);
        return OVRA_ERR_STALE;
    }
    int32_t result = OVRA_ERR_FAILED;
    bool direct = false;
    // A seek by 0 from the current place reads the position without moving it.
    const int64_t position = avio_seek(io, 0, SEEK_CUR);
    if (record.restore_ret >= 0 && position == record.before_pos) {
        io->error = saved_error;
        io->eof_reached = saved_eof;
        result = 0;
    } else if (d->open.deadline_armed.load() && d->open.deadline_us.load() >= 1 && !remote_matroska_should_stop(d)) {
        // remote_matroska_should_stop also latches a deadline that has passed.
        direct = true;
        result = seek_cursor_back(d, io, record, saved_error, saved_eof);
    }
    // Checked again because even an exact restore is worthless if it was made on a source that has
    // changed in between; this result overrides `result`.
    if (source_changed(d, entry)) {
        guard.release();
        admit_source_access_result(d, &entry, "remote_matroska_cues_preflight_restore_completion", kAdmitSeekScope);
        return OVRA_ERR_STALE;
    }
    guard.release();
    OVRA_LOG(kInfo, kTagDemuxer,
             "remote Matroska Cues preflight cursor recovery sequence=%llu before_pos=%lld internal_restore=%d "
             "direct_restore=%d result=%d",
             static_cast<unsigned long long>(record.sequence), static_cast<long long>(record.before_pos),
             record.restore_ret, direct ? 1 : 0, result);
    return result;
}

// Needs a format with an IO, which the ladder checks first. The IO words are saved, the hook is
// run, and then either the flags are put back or the cursor recovery is called, depending on
// whether the record says the cursor may have moved.
CuesPreflight demuxer_run_remote_matroska_cues_preflight(OvraDemuxerContext* d,
                                                         const SourceAccessRuntimeSnapshot& entry) {
    AVIOContext* io = d->open.format->pb;
    CuesPreflight out;
    out.before = avio_seek(io, 0, SEEK_CUR);
    // Nothing has been touched yet, so `restored` keeps its default of true and the caller
    // attempts no recovery.
    if (out.before < 0) {
        out.result = OVRA_ERR_SEEK_IO;
        return out;
    }
    out.saved_eof = io->eof_reached;
    out.saved_error = io->error;
    uint64_t sequence = d->open.cues_preflight_sequence + 1;
    // The restore treats sequence 0 as no preflight, so a counter that wraps from its maximum to 0
    // goes on at 1.
    if (sequence <= 1) sequence = 1;
    d->open.cues_preflight_sequence = sequence;
    MatroskaCuesPreflightRecord& record = out.record;
    // Prefilled so that a hook which writes nothing is read as "cursor not moved", and so that the
    // restore would refuse the record for its negative position.
    record = MatroskaCuesPreflightRecord{sequence, -1, 0, 0, 0, 0, 0, 0};
    ++d->open.matroska_attempt.cues_preflight_count;
    clear_io_flags(d);
    const int32_t ret = d->open.cues_preflight_for_testing
                            ? d->open.cues_preflight_for_testing(d->open.format, &record, d->open.cues_preflight_opaque)
                            : avformat_ovidra_matroska_cues_preflight(d->open.format, &record);
    // Used when the hook reported success but the cursor could not be put back: the result must
    // then be negative, and this tells a plain IO failure from a changed source.
    int32_t fallback = OVRA_ERR_SEEK_IO;
    if (record.cursor_may_have_mutated == 0) {
        io->eof_reached = out.saved_eof;
        io->error = out.saved_error;
        out.restored = true;
    } else {
        const int32_t recovery = demuxer_restore_remote_matroska_cues_preflight_cursor(d, entry, record, out.before,
                                                                                       out.saved_error, out.saved_eof);
        out.restored = recovery == 0;
        if (recovery == OVRA_ERR_STALE) fallback = OVRA_ERR_CURSOR_STALE;
    }
    // A restored cursor with state 1 and a good parse is success even if the hook returned an
    // error, for instance from its own restore. In other cases the hook's return value stands.
    out.result = out.restored && record.state == 1 && record.parse_ret >= 0 ? 0 : ret;
    // Keeps the promise that a non-negative result means the cursor is back in place.
    if (!out.restored && out.result >= 0) out.result = fallback;
    out.restore_ret = record.restore_ret;
    uint8_t& mutated = d->open.matroska_attempt.cursor_may_have_mutated;
    // Can raise the flag but does not lower it: an earlier step may have moved the cursor, and a
    // clean preflight does not undo that.
    if (!mutated) mutated = record.cursor_may_have_mutated != 0 && !out.restored;
    OVRA_LOG(kInfo, kTagDemuxer,
             "remote Matroska Cues preflight sequence=%llu err=%d state=%d before_pos=%lld parse_ret=%d "
             "restore_ret=%d cursor_may_have_mutated=%d physical_timeline_restored=%d",
             static_cast<unsigned long long>(sequence), out.result, record.state,
             static_cast<long long>(record.before_pos), record.parse_ret, record.restore_ret,
             record.cursor_may_have_mutated ? 1 : 0, out.restored ? 1 : 0);
    return out;
}

}  // namespace ovra::media

using namespace ovra::media;

extern "C" {

// Clears the counters and the cursor flag together; a ladder run, in contrast, carries the flag
// over. The pointer comes back unchanged, null included.
OvraDemuxerContext* ovra_demuxer_reset_remote_matroska_seek_attempt_state(OvraDemuxerContext* d) {
    if (d) d->open.matroska_attempt = RemoteMatroskaAttempt{};
    return d;
}

// Reports that no preflight is available: an error with the cursor flag at 0, so the runner just
// puts the IO flags back and passes the error on. `sequence` is left as the runner set it.
int32_t avformat_ovidra_matroska_cues_preflight(AVFormatContext*, void* opaque) {
    if (!opaque) return OVRA_ERR_NOT_APPLICABLE;
    auto* record = static_cast<MatroskaCuesPreflightRecord*>(opaque);
    record->before_pos = -1;
    record->parse_ret = OVRA_ERR_NOT_IMPLEMENTED;
    record->restore_ret = 0;
    record->restore_permitted = 1;
    record->cursor_may_have_mutated = 0;
    record->state = 0;
    record->reserved = 0;
    return OVRA_ERR_NOT_IMPLEMENTED;
}

// A null script unbinds the hook and drops its opaque pointer with it. A null `cues_state` removes
// the metadata key, since av_dict_set deletes an entry when given a null value.
int32_t ovra_test_bind_remote_matroska_cues_preflight(OvraDemuxerContext* d, OvraMatroskaCuesPreflightScript script,
                                                      void* opaque, const char* cues_state) {
    if (!d || !d->open.format) return OVRA_ERR_INVALID;
    d->open.cues_preflight_for_testing = script;
    d->open.cues_preflight_opaque = script ? opaque : nullptr;
    if (av_dict_set(&d->open.format->metadata, kCuesStateKey, cues_state, 0) < 0) return OVRA_ERR_NO_MEMORY;
    return 0;
}

// Raises the seek-pending flag around one preparation to act out a stop that arrives before any
// IO. Returns 1 when the preparation refused, and 0 when it went through or there is no flag to
// raise.
int32_t ovra_test_remote_matroska_pre_io_stop_cleanup(OvraDemuxerContext* d) {
    if (!d || !d->seek_pending_flag) return 0;
    auto* flag = const_cast<std::atomic<uint8_t>*>(d->seek_pending_flag);
    const uint8_t old = flag->exchange(1);
    const bool mutated_before = d->open.matroska_attempt.cursor_may_have_mutated != 0;
    const bool prepared = demuxer_prepare_remote_matroska_candidate_io(d);
    // The same rule as in the byte-ratio candidate: a stop before any IO leaves the buffers alone
    // unless the cursor was already marked as moved.
    if (mutated_before || d->open.matroska_attempt.cursor_may_have_mutated) {
        d->open.matroska_attempt.cursor_may_have_mutated = 1;
        demuxer_reset_remote_matroska_candidate_state(d);
    }
    // The earlier value goes back, so a seek that was really pending stays pending.
    flag->store(old);
    return prepared ? 0 : 1;
}

void ovra_test_cleanup_failed_remote_matroska_candidate_state(OvraDemuxerContext* d, int32_t failed) {
    if (!d || !failed) return;
    d->open.matroska_attempt.cursor_may_have_mutated = 1;
    demuxer_reset_remote_matroska_candidate_state(d);
}

// The loaded index plays no part in the answer: this is the same check as the next function, and
// "deferred" is the one state that gives 1.
int32_t ovra_test_remote_matroska_cues_state_requires_hydration_with_loaded_index(const char* state) {
    return deferred_cues(state) ? 1 : 0;
}

int32_t ovra_test_remote_matroska_cues_state_requires_hydration(const char* state) {
    return deferred_cues(state) ? 1 : 0;
}

// Fixes the committable window at 1.5 seconds. With requested 100, candidate 100, landing 101.5 it
// returns 0 and NaN, because the landing is still inside that window.
int32_t ovra_test_remote_matroska_byte_ratio_retry_position(double* retry_out, double requested, double candidate,
                                                            double observed_landing, double calibration_window) {
    double retry = NAN;
    const bool found = demuxer_remote_matroska_byte_ratio_retry_position(&retry, requested, candidate, observed_landing,
                                                                         1.5, calibration_window);
    if (retry_out) *retry_out = retry;
    return found ? 1 : 0;
}

}  // extern "C"
