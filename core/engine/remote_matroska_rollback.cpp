// The rollback of a remote Matroska seek that failed after it may have moved the cursor: back to
// where playback was, under the source-access lock, only on the source the seek started on and
// only while the seek's deadlines leave room for IO and no newer seek owns the demuxer.
#include <mutex>

extern "C" {
#include <libavutil/time.h>
}

#include "core/engine/seek_engine.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// Any admission result other than 0 counts as a change. stale_source passes the same
// range-hint-aware mode, so the test and the report judge the source by one rule.
bool source_changed(const OvraPlayer* p, const SourceAccessRuntimeSnapshot& expected) {
    const SourceAccessRuntimeSnapshot current = ovra_demuxer_source_access_runtime_snapshot(&p->demuxer);
    return ovra_source_access_result_admission_from_snapshots(&expected, &current, OVRA_ADMIT_RANGE_HINT_AWARE) != 0;
}

// The source changed under the rollback: the result is dropped and the change reported.
int32_t stale_source(OvraPlayer* p, Lock& lock, const SourceAccessRuntimeSnapshot& expected,
                     const char* operation) NO_THREAD_SAFETY_ANALYSIS {
    // The lock is released before the demuxer is asked to admit the result. It is the caller's own
    // lock object, passed by reference, so the caller's return does not unlock a second time.
    lock.unlock();
    ovra_demuxer_admit_source_access_result(&p->demuxer, &expected, operation, OVRA_ADMIT_RANGE_HINT_AWARE);
    return OVRA_ERR_STALE;
}

// Two deadlines must both leave time, each on its own clock: the demuxer's, which must be armed,
// against av_gettime_relative, and the seek's against monotonic_us.
bool io_window_open(OvraPlayer* p, int64_t deadline_us) {
    OvraDemuxerContext* d = &p->demuxer;
    if (!d->open.deadline_armed.load() || ovra_demuxer_blocking_io_deadline_expired_at(d, av_gettime_relative()))
        return false;
    // A deadline of 0 or less means no window, not unlimited time. With deadline_us at 5000000 the
    // window is open at 4999999 and shut at 5000000.
    return deadline_us >= 1 && deadline_us > monotonic_us() && !p->abort_requested.load();
}

}  // namespace

bool newer_seek_pending(const OvraPlayer* p) { return p->seek_recovery.commit_pending.load() != 0; }

// *attempted is written unconditionally, so it must not be null. It separates two kinds of stale
// result: false means the restore was not started, true means the source changed while it ran.
int32_t restore_remote_matroska_position_if_source_current(OvraPlayer* p, const SourceAccessRuntimeSnapshot& expected,
                                                           const char* reason, uint64_t transaction_id,
                                                           uint64_t seek_generation, int64_t deadline_us,
                                                           bool* attempted, double position) {
    *attempted = false;
    // Held across the restore and its IO, so the window is checked before that call.
    Lock lock(p->source_access_lock);
    if (source_changed(p, expected))
        return stale_source(p, lock, expected, "remote_matroska_seek_failure_rollback_admission");
    if (io_window_open(p, deadline_us)) {
        // Tested after the window: with the window shut, the result is a plain failure even if a
        // newer seek is pending.
        if (newer_seek_pending(p)) return OVRA_ERR_STALE;
        *attempted = true;
        const int32_t restored = ovra_demuxer_restore_position_after_seek_failure(&p->demuxer, reason, transaction_id,
                                                                                  seek_generation, position);
        // The source is compared again because the restore may take time; even a successful
        // restore is dropped if the source changed meanwhile.
        if (source_changed(p, expected))
            return stale_source(p, lock, expected, "remote_matroska_seek_failure_rollback_completion");
        return restored;
    }
    lock.unlock();
    OVRA_LOG(kWarning, log::kTagPlayer, "remote Matroska rollback skipped before physical I/O reason=%s err=%d",
             reason ? reason : "unspecified", OVRA_ERR_FAILED);
    return OVRA_ERR_FAILED;
}

}  // namespace ovra::engine

extern "C" {

int32_t ovra_test_restore_remote_matroska_position_if_source_current(OvraPlayer* player,
                                                                     const OvraSourceAccessSnapshot* expected,
                                                                     uint64_t transaction_id, uint64_t seek_generation,
                                                                     int64_t deadline_us, uint8_t* rollback_attempted,
                                                                     double rollback_seconds) {
    // Cleared before the argument check, so an invalid call also reports that nothing was
    // attempted.
    if (rollback_attempted) *rollback_attempted = 0;
    if (!player || !expected) return OVRA_ERR_INVALID;
    bool attempted = false;
    const int32_t result = ovra::engine::restore_remote_matroska_position_if_source_current(
        player, *expected, "test_remote_matroska_rollback_source_access_admission", transaction_id, seek_generation,
        deadline_us, &attempted, rollback_seconds);
    if (rollback_attempted) *rollback_attempted = attempted ? 1 : 0;
    return result;
}

}  // extern "C"
