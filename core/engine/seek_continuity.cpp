/*
 * Follows a seek's video from publication to the host's display and decides which decoded frames
 * may go out. Publication arms a target and a fence. Each frame then passes a gate that compares
 * its epoch with the committed one and with the fence, and a frame that gets through drives the
 * continuity state and is measured against the target. The host's notes finish the sequence by
 * confirming the picture as visible or taking that back. The state lives in the atomics of
 * SeekRecovery, and compare-exchange moves let the video thread and host threads race without one
 * transition happening twice.
 */
#include "core/engine/seek_continuity.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/engine/transport_audio_debt.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// These numbers leave the engine through the exported getters, and
// ovra_note_video_output_invalidated writes 4 and 3 as literals, so renumbering has to cover both
// places.
enum Continuity : uint32_t { kNone = 0, kPending = 1, kFirstFrame = 2, kEstablished = 3, kVisible = 4 };
enum Prepared : uint32_t { kPreparedNone = 0, kPreparedPending = 1, kPreparedAccepted = 2 };

// Zero is a real media time, so an unknown time needs a value outside the usable range. The seek
// execution code stores the same INT64_MIN for its realignment times.
constexpr int64_t kUnset = INT64_MIN;
constexpr int64_t kTransitionLogIntervalUs = 200'000;
constexpr int64_t kFrontierBackstepUs = 1'000;
constexpr double kDefaultAcceptance = 1.5;

double seconds_or_nan(int64_t us) { return us == kUnset ? NAN : static_cast<double>(us) / 1e6; }
// The bound keeps the product within int64_t, where llround is defined. Negative times are
// converted too; only a non-finite or oversized value becomes kUnset.
int64_t to_us_or_unset(double seconds) {
    return std::isfinite(seconds) && std::fabs(seconds) < kMaxPtsSeconds ? std::llround(seconds * 1e6) : kUnset;
}
bool usable_pts(double pts) { return std::isfinite(pts) && !(pts < 0.0) && pts < kMaxPtsSeconds; }

// At most one transition line per interval.
bool transition_log_due(SeekRecovery& r) {
    const int64_t now = monotonic_us();
    int64_t last = r.continuity_log_us.load();
    // A stored 0 means nothing was logged since the seek began, so the line is due at once. With a
    // last line at 1,000,000 us, a call at 1,150,000 is refused and one at 1,200,000 is due. The
    // exchange lets one of two racing threads win, and a true answer uses up the interval, so ask
    // only when about to log.
    return (last == 0 || now - last >= kTransitionLogIntervalUs) &&
           r.continuity_log_us.compare_exchange_strong(last, now);
}

void note_prepared_target_accepted(OvraPlayer* p, double observed) {
    SeekRecovery& r = p->seek_recovery;
    uint32_t pending = kPreparedPending;
    // Only the move out of PENDING releases the fence, so a call without an armed target, or after
    // acceptance, changes nothing.
    if (!r.prepared_state.compare_exchange_strong(pending, kPreparedAccepted)) return;
    r.fence_armed.store(0);
    OVRA_LOG(kInfo, log::kTagPlayer,
             "prepared_target: PENDING -> ACCEPTED target_pts=%.3f observed_pts=%.3f pre_seek_frame_fence=released "
             "fence_gen=%lld",
             seconds_or_nan(r.prepared_target_us.load()), observed, static_cast<long long>(r.fence_generation.load()));
}

// The continuity rule for a frame the fence let through: false drops it.
bool continuity_frame_emitted(OvraPlayer* p, double pts) {
    SeekRecovery& r = p->seek_recovery;
    const uint32_t state = r.continuity_state.load();
    // NONE, DECODER_ESTABLISHED and VISIBLE_CONFIRMED let frames pass uncounted; the count matters
    // only until the third frame.
    if (state != kPending && state != kFirstFrame) return true;
    const uint32_t counted = r.continuity_frames.fetch_add(1);
    if (state == kFirstFrame) {
        uint32_t first = kFirstFrame;
        // fetch_add answers the count before this frame: 0 for the first, 1 for the second, 2 for
        // the third, which establishes the decoder.
        if (counted >= 2 && r.continuity_state.compare_exchange_strong(first, kEstablished))
            OVRA_LOG(kInfo, log::kTagPlayer,
                     "seek_recovery_continuity: FIRST_FRAME_DECODED -> DECODER_ESTABLISHED first_pts=%.3f "
                     "current_pts=%.3f frames=%d (decoder-level only; visible continuity 由 Bridge 侧判)",
                     seconds_or_nan(r.first_pts_us.load()), pts, static_cast<int>(counted + 1));
        return true;
    }
    const int64_t target_us = r.prepared_target_us.load();
    // Without a pending target, or with a pts that is not finite, there is nothing to measure, and
    // the frame is taken as the first one.
    if (r.prepared_state.load() == kPreparedPending && target_us != kUnset && std::isfinite(pts)) {
        const double target = static_cast<double>(target_us) / 1e6;
        const double tolerance = ovra_compute_prepared_target_acceptance_tolerance_seconds(p);
        // With a target of 10.0 s and the default 1.5 s, a frame at 8.5 s is accepted and one at
        // 8.4 s is dropped.
        if (std::fabs(pts - target) > tolerance) {
            // Takes back the count made above, so that dropped frames do not bring the decoder
            // closer to its third frame.
            r.continuity_frames.fetch_sub(1);
            r.stale_reason.store(3);
            OVRA_LOG(kDebug, log::kTagPlayer,
                     "seek_recovery_continuity: first-frame pts=%.3f out of preparedTarget=%.3f "
                     "acceptance_tolerance=%.3f baseline=%.3f transport_active=%d -> PRE_SEEK_PREPARED_TARGET stale, "
                     "state stays PENDING",
                     pts, target, tolerance, kDefaultAcceptance, p->seek_recovery.fast_seek.load());
            return false;
        }
    }
    // Stored before the state moves, so that a thread which sees FIRST_FRAME_DECODED also finds
    // this seek's first time.
    r.first_pts_us.store(to_us_or_unset(pts));
    uint32_t pending = kPending;
    if (r.continuity_state.compare_exchange_strong(pending, kFirstFrame))
        OVRA_LOG(kInfo, log::kTagPlayer,
                 "seek_recovery_continuity: PENDING -> FIRST_FRAME_DECODED first_pts=%.3f frames=%d", pts,
                 static_cast<int>(counted + 1));
    note_prepared_target_accepted(p, pts);
    return true;
}

// A seek starts the continuity over: nothing counted, no first frame, the next transition logged.
void restart_continuity(SeekRecovery& r, uint32_t state) {
    // The state goes last: a frame that already sees the new PENDING is then not counted on top of
    // the old seek's total.
    r.continuity_frames.store(0);
    r.first_pts_us.store(kUnset);
    r.continuity_log_us.store(0);
    r.continuity_state.store(state);
}

// The media workers wait for what the host shows (visible audio backpressure).
void wake_media_workers(OvraPlayer* p) {
    // Notifying under the worker lock means a worker that has just tested its condition under that
    // lock cannot miss the wake. Both callers release the lifecycle lock first.
    Lock worker(p->worker_lock);
    p->worker_cond.notify_all();
}

// Lifecycle lock held. The range runs from publication through applying, so it also covers an
// operation the read thread has already taken and is still seeking for.
bool operation_published_locked(const OvraPlayer* p) {
    const SeekSlot& s = p->seek.published;
    return s.present && s.op.phase >= OvraSeekPhase::kPublished && s.op.phase <= OvraSeekPhase::kApplying;
}

}  // namespace

namespace {

// Pairs each continuity fact of the player with its field in the carried record.
template <typename Recovery, typename Facts, typename Pair>
void each_continuity_fact(Recovery& r, Facts& f, Pair pair) {
    // Capture and restore share this one list, so a fact left out is neither saved nor put back.
    // The stale reason, the log time and the visible and output frontiers are not part of it.
    pair(r.continuity_state, f.continuity_state);
    pair(r.continuity_frames, f.continuity_frames);
    pair(r.first_pts_us, f.first_pts_us);
    pair(r.prepared_state, f.prepared_state);
    pair(r.prepared_target_us, f.prepared_target_us);
    pair(r.prepared_generation, f.prepared_generation);
    pair(r.fence_armed, f.fence_armed);
    pair(r.fence_generation, f.fence_generation);
    pair(r.realign_state, f.realign_state);
    pair(r.realign_target_us, f.realign_target_us);
    pair(r.realign_observed_us, f.realign_observed_us);
    pair(r.realign_generation, f.realign_generation);
}

}  // namespace

OvraSeekContinuityFacts capture_continuity_facts(const OvraPlayer* p) {
    OvraSeekContinuityFacts f;
    each_continuity_fact(p->seek_recovery, f, [](const auto& fact, auto& field) { field = fact.load(); });
    return f;
}

// A failed seek calls this before its slot is handed on. In the reverse order, the old facts would
// overwrite those armed for a queued seek published next.
void restore_continuity_facts_locked(OvraPlayer* p, const OvraSeekContinuityFacts& f) {
    each_continuity_fact(p->seek_recovery, f, [](auto& fact, const auto& field) { fact.store(field); });
}

void arm_continuity_for_publication_locked(OvraPlayer* p, const OvraSeekOperation& op) {
    SeekRecovery& r = p->seek_recovery;
    // Bit 1 of the mask is the video lane, 2 audio and 4 subtitles.
    if (op.presentation_mask & 1) {
        restart_continuity(r, kPending);
        // This is the requested target. When the seek is applied, the target is armed again with
        // the landing, which can differ: 125 s asked of a 120 s medium normally lands at 119.999
        // s.
        note_prepared_target_pending(p, op.seek_generation, static_cast<double>(op.target_us) / 1e6);
    } else {
        restart_continuity(r, kNone);
        r.prepared_state.store(kPreparedNone);
        r.prepared_target_us.store(kUnset);
        r.prepared_generation.store(0);
        r.fence_armed.store(0);
        r.fence_generation.store(0);
    }
    r.stale_reason.store(0);
}

// Leaves the continuity state and frame count alone, so arming again at the landing does not
// restart them. Acceptance of an earlier target is overwritten by PENDING.
void note_prepared_target_pending(OvraPlayer* p, uint64_t seek_generation, double target) {
    SeekRecovery& r = p->seek_recovery;
    r.prepared_target_us.store(to_us_or_unset(target));
    r.prepared_generation.store(seek_generation);
    r.prepared_state.store(kPreparedPending);
    r.fence_generation.store(seek_generation);
    // Generation 0 belongs to playback before any seek, so there are no older frames to hold back.
    r.fence_armed.store(seek_generation != 0 ? 1 : 0);
    OVRA_LOG(kInfo, log::kTagPlayer,
             "prepared_target: NONE|ACCEPTED -> PENDING target_pts=%.3f seek_gen=%llu pre_seek_frame_fence=%s", target,
             static_cast<unsigned long long>(seek_generation), seek_generation != 0 ? "armed" : "released");
}

bool accepts_video_delivery(OvraPlayer* p, uint64_t epoch, double pts) {
    bool published = false;
    {
        // The lock covers only the look at the slot; the tolerance computation and the logging
        // below run without it.
        Lock lock(p->lifecycle_lock);
        published = operation_published_locked(p);
    }
    SeekRecovery& r = p->seek_recovery;
    const uint64_t fence = r.fence_generation.load();
    // An epoch is its generation plus one. For a seek of generation 5, a frame of epoch 5 is
    // fenced (5 >= 5), while one of epoch 6 passes (5 < 6).
    const bool fenced = r.fence_armed.load() && fence >= std::max<uint64_t>(epoch, 1);
    // The continuity rule comes last because it counts the frame; a frame refused here must not
    // advance it.
    if (!p->abort_requested.load() && !published && epoch == static_cast<uint64_t>(p->seek_epoch.load()) && !fenced)
        return continuity_frame_emitted(p, pts);
    // Reason 1 is set for an abort, a published seek, a wrong epoch and the fence alike, although
    // the log line speaks of the fence.
    r.stale_reason.store(1);
    OVRA_LOG(kDebug, log::kTagPlayer,
             "pre_seek_frame_fence: rejected stale frame source=%lld gen=%llu fence_gen=%llu pts=%.3f",
             static_cast<long long>(p->source_id.load()), static_cast<unsigned long long>(epoch),
             static_cast<unsigned long long>(fence), pts);
    return false;
}

bool should_bypass_delay_drop_for_prepared_target_acceptance(OvraPlayer* p, uint64_t epoch, double final_time,
                                                             double* target) {
    // Only reads the state: a true answer neither accepts the target nor releases the fence. The
    // target is written before the checks, so the caller has it on a false answer too.
    const SeekRecovery& r = p->seek_recovery;
    *target = seconds_or_nan(r.prepared_target_us.load());
    const uint64_t generation = r.prepared_generation.load();
    // Turns the epoch into its generation without wrapping below zero: 6 gives 5, and both 1 and 0
    // give 0.
    const uint64_t frame_generation = epoch > 1 ? epoch - 1 : 0;
    if (!std::isfinite(final_time) || !std::isfinite(*target) || r.prepared_state.load() != kPreparedPending)
        return false;
    // A target of generation 5 can be met by frames of generation 5 or later, not by one of
    // generation 4 that merely has a similar time.
    if (generation == 0 || generation > frame_generation) return false;
    return std::fabs(final_time - *target) <= ovra_compute_prepared_target_acceptance_tolerance_seconds(p);
}

void note_presented_for_continuity(OvraPlayer* p) {
    SeekRecovery& r = p->seek_recovery;
    if (r.prepared_state.load() != kPreparedAccepted) return;
    uint32_t established = kEstablished;
    // The exchange is tested first, so a presentation that changes nothing does not use up the log
    // interval. The state moves even when the line is suppressed.
    if (!r.continuity_state.compare_exchange_strong(established, kVisible) || !transition_log_due(r)) return;
    OVRA_LOG(kInfo, log::kTagPlayer,
             "seek_recovery_continuity: DECODER_ESTABLISHED -> VISIBLE_CONFIRMED prepared_target=%.3f seek_gen=%llu",
             seconds_or_nan(r.prepared_target_us.load()),
             static_cast<unsigned long long>(r.prepared_generation.load()));
}

void note_video_output_frontier(OvraPlayer* p, uint64_t epoch, double pts) {
    SeekRecovery& r = p->seek_recovery;
    // Unlike the visible frontier, this one may move backwards, and an unusable pts clears it.
    r.output_pts_us.store(to_us_or_unset(pts));
    r.output_generation.store(epoch > 1 ? epoch - 1 : 0);
}

double visible_video_frontier(OvraPlayer* p, uint64_t seek_generation) {
    const SeekRecovery& r = p->seek_recovery;
    // A frontier left from another seek answers NaN, so positions on two timelines are not
    // compared.
    if (r.visible_generation.load() != seek_generation) return NAN;
    return seconds_or_nan(r.visible_pts_us.load());
}

void forget_video_frontiers_locked(OvraPlayer* p) {
    SeekRecovery& r = p->seek_recovery;
    // The unset time is what makes the frontier unknown: generation 0 alone would still match
    // playback before the first seek.
    r.visible_pts_us.store(kUnset);
    r.visible_generation.store(0);
    r.output_pts_us.store(kUnset);
    r.output_generation.store(0);
}

void note_stale_decoder_output_rejected(OvraPlayer* player, uint32_t reason) {
    player->seek_recovery.stale_reason.store(reason);
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

void ovra_note_video_output_presented(OvraPlayer* player) {
    if (!player) return;
    player->last_video_output_us.store(monotonic_us());
    note_presented_for_continuity(player);
}

void ovra_note_visible_video_frontier(OvraPlayer* player, int64_t seek_generation, double pts) {
    // Checking the pts first keeps the llround below in range and leaves the stored frontier
    // untouched by a bad value.
    if (!player || !usable_pts(pts)) return;
    SeekRecovery& r = player->seek_recovery;
    {
        // Applying a seek changes the current generation under this lock, so the check and the two
        // stores below belong to the same seek.
        Lock lock(player->lifecycle_lock);
        const uint64_t current = player->current_seek_generation.load();
        const int64_t stored_us = r.visible_pts_us.load();
        const uint64_t stored_generation = r.visible_generation.load();
        // The sign is tested before the cast, which would turn -1 into a huge generation.
        if (seek_generation < 0 || static_cast<uint64_t>(seek_generation) != current) {
            OVRA_LOG(kInfo, ovra::log::kTagPlayer,
                     "ovra_visible_video_frontier_stale_generation_rejected visible_pts=%.3f "
                     "incoming_seek_generation=%lld current_seek_generation=%lld stored_seek_generation=%lld "
                     "stored_pts=%.3f",
                     pts, static_cast<long long>(seek_generation), static_cast<long long>(current),
                     static_cast<long long>(stored_generation), seconds_or_nan(stored_us));
            return;
        }
        const int64_t us = std::llround(pts * 1e6);
        // Within one generation a step back of up to 1 ms is accepted: after 5,000,000 us,
        // 4,999,000 is stored and 4,998,999 ignored. A newer generation may start anywhere, as a
        // backward seek requires.
        const bool backwards = stored_us != kUnset && static_cast<uint64_t>(seek_generation) <= stored_generation &&
                               us < stored_us - kFrontierBackstepUs;
        if (backwards) return;
        r.visible_pts_us.store(us);
        r.visible_generation.store(current);
    }
    wake_media_workers(player);
}

void ovra_note_video_output_invalidated(OvraPlayer* player) {
    if (!player) return;
    SeekRecovery& r = player->seek_recovery;
    {
        Lock lock(player->lifecycle_lock);
        r.visible_pts_us.store(kUnset);
        r.visible_generation.store(0);
        // Audio paced against the picture that was shown goes unpaced until a new owner arms,
        // unless a transport audio debt of this seek governs the owner.
        ovra::decoding::AudioBackpressure& backpressure = player->lanes.backpressure;
        bool blocking = false;
        // The disarm is given the committed generation, so epoch 6 passes 5, and epochs 0 and 1
        // both pass 0. Only the return value decides here; blocking just receives the output. The
        // wait start is cleared in either case.
        if (!transport_audio_debt_wait_state_for_current_seek(player, &blocking))
            backpressure.disarm(std::max<int64_t>(player->seek_epoch.load(), 1) - 1);
        backpressure.clear_wait_start();
        // Only VISIBLE_CONFIRMED steps back, to DECODER_ESTABLISHED: the decoder is still running,
        // and the next presented frame can confirm visibility again.
        uint32_t visible = 4;
        if (r.continuity_state.compare_exchange_strong(visible, 3) && transition_log_due(r))
            OVRA_LOG(kInfo, ovra::log::kTagPlayer,
                     "seek_recovery_continuity: VISIBLE_CONFIRMED -> DECODER_ESTABLISHED display observation "
                     "invalidated");
        r.stale_reason.store(5);
    }
    wake_media_workers(player);
}

void ovra_note_seek_recovery_continuity_seek_initiated(OvraPlayer* player) {
    if (!player) return;
    Lock lock(player->lifecycle_lock);
    // Restarts only the continuity; the prepared target and the fence stay as they were until
    // publication arms them.
    restart_continuity(player->seek_recovery, kPending);
}

uint32_t ovra_get_seek_recovery_continuity_state(OvraPlayer* player) {
    return player ? player->seek_recovery.continuity_state.load() : 0;
}

uint8_t ovra_get_pre_seek_frame_fence_state(OvraPlayer* player, uint64_t* fence_generation) {
    if (fence_generation) *fence_generation = 0;
    if (!player) return 0;
    if (fence_generation) *fence_generation = player->seek_recovery.fence_generation.load();
    return player->seek_recovery.fence_armed.load();
}

uint32_t ovra_get_last_stale_decoder_output_rejected_reason(OvraPlayer* player) {
    return player ? player->seek_recovery.stale_reason.load() : 0;
}

// This is more than a query: an accepted frame can count towards continuity and a refused one sets
// the stale reason, so asking twice about a frame can count it twice. Without a player nothing is
// held back.
int64_t ovra_pre_seek_frame_fence_allows_video_output(OvraPlayer* player, int64_t frame_seek_generation, double pts) {
    if (!player) return 1;
    if (frame_seek_generation < 0) return 0;
    // The gate works in epochs, so the host's generation 5 is passed as epoch 6.
    return accepts_video_delivery(player, static_cast<uint64_t>(frame_seek_generation) + 1, pts) ? 1 : 0;
}

uint32_t ovra_get_prepared_target_acceptance_state(OvraPlayer* player, double* target, uint64_t* seek_generation) {
    // The outputs get their empty values before the player is checked, so a null player still
    // leaves them defined.
    if (target) *target = NAN;
    if (seek_generation) *seek_generation = 0;
    if (!player) return 0;
    const SeekRecovery& r = player->seek_recovery;
    if (target) *target = seconds_or_nan(r.prepared_target_us.load());
    if (seek_generation) *seek_generation = r.prepared_generation.load();
    return r.prepared_state.load();
}

double ovra_compute_prepared_target_acceptance_tolerance_seconds(OvraPlayer* player) {
    if (!player) return kDefaultAcceptance;
    const double tolerance = static_cast<double>(player->seek_recovery.tolerance_us.load()) / 1e6;
    // Applying a seek without a preroll stores a tolerance of 0, which leads to this default.
    if (!(tolerance > 0.0)) return kDefaultAcceptance;
    // The first term matches the warm-up a fast seek reads before its target, and 6 s are added. A
    // tolerance of 0.5 s gives 2.5 + 6 = 8.5 s; 0.1 s is raised to 0.75 and gives 6.75 s; 2 s is
    // capped at 5 and gives 11 s.
    const double widened = std::clamp(tolerance * 5.0, 0.75, 5.0) + 6.0;
    // A fast seek gets the wide window on any profile; otherwise only a generic MPEG-TS source
    // does, and the rest keep 1.5 s.
    if (player->seek_recovery.fast_seek.load()) return widened;
    if (ovra_resolve_playback_profile(&player->demuxer) == OVRA_PROFILE_GENERIC_MPEGTS) return std::min(widened, 12.0);
    return kDefaultAcceptance;
}

}  // extern "C"
