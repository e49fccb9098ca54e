/*
 * Turns per-frame reports from the video lane into player state: the furthest end time delivered,
 * the latest candidate for an empty tail, and a count of terminal frames. Each note first drops a
 * report whose arguments or binding are out of date, then takes the worker lock and checks the
 * epoch there, because a seek may commit in between. A candidate is judged against the applied
 * seek, which is copied under the lifecycle lock and used after that lock is released. The C entry
 * points reject null pointers and epochs below 1, then forward.
 */
#include "core/engine/video_content_notes.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/engine/media_workers.h"
#include "core/engine/seek_continuity.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

bool binding_current(OvraPlayer* p, const OvraVideoTsBinding& binding) {
    const OvraVideoTsBinding current = ovra_video_ts_authority_capture_binding(p);
    return ovra_video_ts_binding_matches(&binding, &current) == 1;
}

bool committed(const OvraPlayer* p, uint64_t epoch) { return static_cast<uint64_t>(p->seek_epoch.load()) == epoch; }

// Lifecycle lock held: the applied seek whose frames `epoch` holds back.
bool landing_of_locked(const OvraPlayer* p, uint64_t epoch, OvraSeekOperation* out) {
    const SeekRuntime& s = p->seek;
    // With a newer seek published or queued, the landing is about to be replaced and must not be
    // judged any more.
    if (s.published.present || s.queued.present || !s.landing_video.present) return false;
    const OvraSeekOperation& op = s.landing_video.op;
    if (op.phase != OvraSeekPhase::kApplied || op.error != 0) return false;
    if (static_cast<uint64_t>(op.seek_epoch) != epoch) return false;
    *out = op;
    return true;
}

bool within_end(int64_t at_us, int64_t duration_us) { return std::llabs(at_us - duration_us) <= kAtEndToleranceUs; }

}  // namespace

void note_video_content_delivered(OvraPlayer* p, uint64_t epoch, const OvraVideoTsBinding& binding, double pts,
                                  double duration) {
    if (epoch < 1 || !std::isfinite(pts) || pts < 0.0 || pts >= kMaxPtsSeconds) return;
    if (binding.committed_seek_epoch != epoch || !binding_current(p, binding)) return;
    // A frame without a usable duration still counts, with its tail ending at its start: pts 10.0
    // with duration 0.04 gives 10.04, with NaN it gives 10.0.
    const bool has_duration = std::isfinite(duration) && duration > 0.0 && pts + duration < kMaxPtsSeconds;
    const double end = has_duration ? pts + duration : pts;
    std::unique_lock<RankedMutex> lock(p->worker_lock);
    // The generation runs one behind the epoch, and epoch - 1 cannot wrap because epochs below 1
    // returned above. Both are read under the lock, as a seek may have moved them since the
    // binding check.
    if (static_cast<uint64_t>(p->seek_epoch.load()) != epoch || p->current_seek_generation.load() != epoch - 1) return;
    DeliveredTail& tail = p->video_tail;
    // Within the binding the tail only grows; a new decoder's first frame starts it again.
    if (tail.valid && tail.epoch == epoch && ovra_video_ts_binding_matches(&tail.binding, &binding) == 1 &&
        tail.end > end)
        return;
    tail = DeliveredTail{true, epoch, end, binding};
}

void note_video_empty_tail_candidate(OvraPlayer* p, uint64_t epoch, const OvraVideoTsBinding& binding, double pts,
                                     double duration) {
    if (!std::isfinite(pts) || pts < 0.0 || pts >= kMaxPtsSeconds) return;
    if (!std::isfinite(duration) || duration <= 0.0 || pts + duration >= kMaxPtsSeconds) return;
    OvraSeekOperation op;
    {
        Lock lifecycle(p->lifecycle_lock);
        if (!landing_of_locked(p, epoch, &op)) return;
    }
    const double expected = expected_video_tail(p);
    if (op.seek_generation == 0 || op.applied_us <= 0 || op.source_id != binding.source_id) return;
    if (!binding_current(p, binding)) return;

    const int64_t pts_us = std::llround(pts * 1e6);
    const int64_t duration_us = std::llround(duration * 1e6);
    // A landing inside a frame's span leaves that frame, held back, as the picture at the landing:
    // when it is the last one, nothing is left to present either.
    const bool inside_frame = pts_us < op.applied_us && op.applied_us < pts_us + duration_us;
    // Both bounds of the span are strict: for a frame from 9.96 s lasting 0.04 s, a landing at
    // 9.98 s is inside, while one at 9.96 s or 10.0 s is not.
    if (op.at_end == 0 && !inside_frame) return;
    Lock worker(p->worker_lock);
    if (!committed(p, epoch)) return;
    // The candidate is stored before the end is confirmed, so it may describe a frame that fails
    // the checks below. A later held-back frame overwrites it.
    p->empty_tail_candidate = EmptyTailCandidate{true,        p->terminal_video_frames, op.operation_id, epoch, pts_us,
                                                 duration_us, pts_us + duration_us};
    // Both the requested and the applied position must lie near a known duration; op.at_end alone
    // does not confirm the tail.
    const bool at_end = op.duration_us >= 1 && op.target_us >= op.duration_us - kAtEndToleranceUs &&
                        within_end(op.applied_us, op.duration_us);
    if (!at_end && !inside_frame) return;
    if (!std::isfinite(expected) || expected < 1e-6) return;
    const int64_t tail_us = std::llround(expected * 1e6);
    // One millisecond of slack absorbs rounding: with an expected tail of 10.000 s, a frame ending
    // at 9.999 s confirms it and one ending at 9.998 s does not.
    if (pts_us + duration_us + 1000 < tail_us) return;
    p->seek_recovery.empty_tail_epoch.store(epoch);
}

void note_video_terminal_frame(OvraPlayer* p, uint64_t epoch, const OvraVideoTsBinding& binding) {
    if (!binding_current(p, binding)) return;
    Lock worker(p->worker_lock);
    if (!committed(p, epoch)) return;
    // The count skips 0 when it wraps, so it is nonzero after any terminal frame.
    if (++p->terminal_video_frames == 0) p->terminal_video_frames = 1;
    p->empty_tail_candidate.valid = false;
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

void ovra_note_video_content_delivered(OvraPlayer* player, int64_t epoch, const OvraVideoTsBinding* binding, double pts,
                                       double duration) {
    if (!player || !binding || epoch < 1) return;
    note_video_content_delivered(player, static_cast<uint64_t>(epoch), *binding, pts, duration);
}

void ovra_note_video_empty_tail_seek_candidate(OvraPlayer* player, int64_t epoch, const OvraVideoTsBinding* binding,
                                               double pts, double duration) {
    if (!player || !binding || epoch < 1) return;
    note_video_empty_tail_candidate(player, static_cast<uint64_t>(epoch), *binding, pts, duration);
}

void ovra_note_video_terminal_decoded_frame(OvraPlayer* player, int64_t epoch, const OvraVideoTsBinding* binding) {
    if (!player || !binding || epoch < 1) return;
    note_video_terminal_frame(player, static_cast<uint64_t>(epoch), *binding);
}

}  // extern "C"
