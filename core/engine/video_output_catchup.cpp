/*
 * Manages one record on the player that makes the video output drop decoded frames until a floor
 * time is reached. Arming derives the floor from the master time and the last output position and
 * gives the record a new revision. The drop decision, made per frame, also ends the record once
 * its epoch, binding, floor or budget no longer allows it. Arming, querying and retiring by
 * revision first check that an active record is still valid, and an ended record stays readable
 * until the next arming.
 */
#include "core/engine/video_output_catchup.h"

#include <algorithm>
#include <cmath>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

enum CatchupState : uint32_t { kNone = 0, kActive = 1, kCompleted = 2, kRetired = 3 };
constexpr int64_t kReachedSlackUs = 1'000;
// The largest signed 64-bit microsecond count, in seconds: a master time below it still fits after
// the conversion to microseconds.
constexpr double kMaxMasterSeconds = 9'223'372'036'854.775;

// Lifecycle lock held: the seek machinery or the player's run is in a state in which a catch-up
// means nothing until it is armed again.
bool machinery_busy_locked(OvraPlayer* p) {
    const SeekRuntime& s = p->seek;
    const SeekRecovery& r = p->seek_recovery;
    const VideoTransition& t = s.video_transition;
    {
        // The output lock is nested inside the lifecycle lock and dropped before the remaining
        // checks, which read atomics and lifecycle-guarded fields.
        Lock output(p->seek_output_lock);
        if (p->seek_admission_barriers > 0 || s.output_seek.pending) return true;
    }
    for (const auto& epoch : r.flush_epoch)
        if (epoch.load() != 0) return true;
    const bool seek_busy = s.published.present || s.queued.present || p->seek_requested.load() ||
                           p->seek_in_flight.load() || r.preroll_active.load() || r.video_flush_pending.load();
    const bool transition_busy = t.slot_state != 0 || t.deferred_reopen || t.reopen_epoch != 0 || t.reopen_required;
    return seek_busy || transition_busy || p->video_suspended.load() || p->abort_requested.load() ||
           p->state.load() != OVRA_STATE_PLAYING;
}

// The audio/video set-up a catch-up needs: video and audio decoding.
bool setup_gone(OvraPlayer* p) {
    const bool video_gone = p->video_stream.load() < 0 || !p->video_working.load();
    // Audio that is open but muted, or in the middle of a track switch, counts as gone as well.
    const bool audio_gone = p->demuxer.open.audio_stream.load() < 0 || !p->audio_open.load() ||
                            p->lanes.audio.muted() || p->track_switch_running.load();
    return video_gone || audio_gone;
}

double us_to_seconds(int64_t us) { return static_cast<double>(us) / 1e6; }

// FFmpeg gives an unknown average rate as 0/0, which av_q2d turns into NaN. catchup_max_drops
// treats that NaN and the 0.0 returned here alike and assumes 30.
double video_frame_rate(OvraPlayer* p) {
    const AVFormatContext* format = p->demuxer.open.format;
    const int32_t index = p->video_stream.load();
    if (!format || index < 0 || static_cast<unsigned>(index) >= format->nb_streams) return 0.0;
    return av_q2d(format->streams[index]->avg_frame_rate);
}

void end_owner_locked(OvraPlayer* p, int32_t reason) { retire_catchup_locked(p, reason); }

void fill_snapshot(const VideoOutputCatchup& c, OvraVideoOutputCatchupSnapshot* s) {
    *s = OvraVideoOutputCatchupSnapshot{};
    s->owner_revision = c.revision;
    // The generation is the epoch less one; the test keeps an unarmed record with epoch 0 from
    // wrapping to a huge generation.
    s->seek_generation = c.epoch > 1 ? c.epoch - 1 : 0;
    s->reason = c.reason >= 1 && c.reason <= 7 ? c.reason : 0;
    // NaN tells an empty record from one with a real floor at 0 seconds.
    s->applied_floor_seconds = c.state == kNone ? NAN : us_to_seconds(c.target_us);
    s->frames_dropped = c.dropped;
    s->max_drops = c.max_drops;
}

void fill_result(const VideoOutputCatchup& c, uint64_t generation, OvraVideoOutputCatchupResult* r) {
    r->owner_revision = c.revision;
    r->seek_generation = generation;
    r->origin_seconds = us_to_seconds(c.origin_us);
    r->requested_floor_seconds = us_to_seconds(c.requested_us);
    r->applied_floor_seconds = us_to_seconds(c.target_us);
    r->max_drops = c.max_drops;
}

// Lifecycle lock held: an armed owner that is no longer valid ends with its reason.
void revalidate_locked(OvraPlayer* p) {
    if (p->seek.catchup.state != kActive) return;
    if (const int32_t reason = catchup_invalid_reason_locked(p)) end_owner_locked(p, reason);
}

// Returns 1 for a new owner, 2 when the active one already covers the request, 3 when output is
// already at the floor, 4 when the warm-up policy is off or the set-up is gone, 5 under packet
// bypass, 6 for another generation, 7 without an output position in this generation, and 8 while
// the seek machinery is busy.
int32_t arm(OvraPlayer* p, int64_t generation, OvraVideoOutputCatchupResult* result, double master, double tolerance) {
    // Compressed packets go to the host undecoded: there is no output gate to drop frames at.
    if (p->dv.bypass_armed.load()) return 5;
    const SyncPolicy policy = ovra_make_sync_policy(p);
    const RemoteHdrMp4WarmupPolicy warmup = ovra_make_remote_hdr_mp4_warmup_policy(p, &policy);
    if (!warmup.enabled) return 4;
    const double warmup_seconds = warmup.carried_seconds;
    // The floor lies behind the master by the tolerance, at least 50 ms, and stops at 0: master
    // 12.0 with tolerance 0.02 gives 11,950,000 us, and master 0.03 gives 0.
    const int64_t requested = std::llround(std::max(master - std::max(tolerance, 0.05), 0.0) * 1e6);
    const double frame_rate = video_frame_rate(p);

    Lock lock(p->lifecycle_lock);
    const uint64_t current = p->current_seek_generation.load();
    // Filled in before the checks, so a caller refused for its generation learns the current one.
    result->seek_generation = current;
    if (static_cast<uint64_t>(generation) != current) return 6;
    if (machinery_busy_locked(p)) return 8;
    if (setup_gone(p)) return 4;

    VideoOutputCatchup& c = p->seek.catchup;
    const uint64_t epoch = static_cast<uint64_t>(p->seek_epoch.load());
    // An owner that went stale is ended first; otherwise the next test could hand it back as still
    // covering the request.
    revalidate_locked(p);
    if (c.state == kActive && c.epoch == epoch && c.target_us >= requested) {
        fill_result(c, current, result);
        return 2;
    }
    const SeekRecovery& r = p->seek_recovery;
    const int64_t origin = r.output_pts_us.load();
    // INT64_MIN means that nothing was output yet. A position from another generation lies on the
    // far side of a seek and cannot serve as origin.
    if (origin == INT64_MIN || r.output_generation.load() != current) return 7;
    if (!(origin + kReachedSlackUs <= requested)) {
        result->origin_seconds = us_to_seconds(origin);
        result->requested_floor_seconds = us_to_seconds(requested);
        return 3;
    }
    const double warmup_us = warmup_seconds * 1e6;
    // The floor is at most one warm-up length past the origin: from origin 10.0 s with 1.5 s of
    // warm-up, a request for 12.0 s is cut to 11.5 s, while 11.0 s stays. A warm-up under 1 us, or
    // a sum beyond the 64-bit range, leaves the request as it is.
    int64_t applied = requested;
    if (warmup_us >= 1.0 && static_cast<double>(origin) + warmup_us < static_cast<double>(INT64_MAX))
        applied = std::min(requested, origin + static_cast<int64_t>(std::llround(warmup_us)));

    if (c.state == kActive) end_owner_locked(p, 7);
    // Taken from the old record before it is reset, so revisions keep rising. Zero is skipped on a
    // wrap because the exports refuse it as an owner.
    const uint64_t revision = c.revision + 1 == 0 ? 1 : c.revision + 1;
    c = VideoOutputCatchup{};
    c.revision = revision;
    c.state = kActive;
    c.epoch = epoch;
    c.binding = ovra_video_ts_authority_capture_binding(p);
    c.origin_us = origin;
    c.requested_us = requested;
    c.target_us = applied;
    // The budget follows the warm-up length, not the distance from origin to floor.
    c.max_drops = catchup_max_drops(warmup_seconds, frame_rate);
    p->lanes.video.gate().refill_trace_budget();
    fill_result(c, current, result);
    // The message needs only locals and the caller's result, so the lock is not held while
    // logging.
    lock.unlock();
    OVRA_LOG(kWarning, log::kTagPlayer,
             "remote HDR MP4 video output catch-up armed: owner_rev=%llu seek_gen=%llu origin=%.3f requested=%.3f "
             "applied=%.3f max_drops=%d master=%.3f late_tol=%.3f",
             static_cast<unsigned long long>(result->owner_revision), static_cast<unsigned long long>(current),
             result->origin_seconds, result->requested_floor_seconds, result->applied_floor_seconds,
             static_cast<int>(result->max_drops), master, tolerance);
    return 1;
}

}  // namespace

// The order decides which reason is reported. Epoch and binding come first, so output from a
// replaced seek cannot complete the owner; the floor comes before the busy checks, so a floor that
// was reached still ends as completed while the player is already moving on.
int32_t catchup_invalid_reason_locked(OvraPlayer* p) {
    const VideoOutputCatchup& c = p->seek.catchup;
    if (c.state != kActive) return 0;
    if (c.epoch != static_cast<uint64_t>(p->seek_epoch.load())) return 4;
    const OvraVideoTsBinding current = ovra_video_ts_authority_capture_binding(p);
    if (ovra_video_ts_binding_matches(&c.binding, &current) != 1) return 3;
    const SeekRecovery& r = p->seek_recovery;
    const int64_t output_us = r.output_pts_us.load();
    // Output counts only from the record's own generation, with 1 ms of slack: a floor of 11.5 s
    // is reached by output at 11.499 s.
    if (c.epoch >= 1 && r.output_generation.load() == c.epoch - 1 && output_us != INT64_MIN &&
        output_us + kReachedSlackUs >= c.target_us)
        return 1;
    return machinery_busy_locked(p) || setup_gone(p) ? 5 : 0;
}

void retire_catchup_locked(OvraPlayer* p, int32_t reason) {
    VideoOutputCatchup& c = p->seek.catchup;
    // The first reason stands: a second call on an ended record changes nothing.
    if (c.state != kActive) return;
    c.state = reason == 1 ? kCompleted : kRetired;
    c.reason = static_cast<uint32_t>(reason);
}

void clear_catchup_locked(OvraPlayer* p) {
    VideoOutputCatchup& c = p->seek.catchup;
    // An ended record is left alone, so its owner can still read the reason and the next arming
    // continues from its revision.
    if (c.state == kActive)
        retire_catchup_locked(p, 5);
    else if (c.state == kNone)
        c = VideoOutputCatchup{};
}

// For example, 1.5 s at 24 frames per second is 36 frames and gives 38; 0.01 s at 24 rounds up to
// 1, is raised to 2 and gives 4; 10 s at 30 is 300 frames and gives 240.
uint32_t catchup_max_drops(double warmup_seconds, double frame_rate) {
    const double rate = std::isfinite(frame_rate) && frame_rate > 1.0 ? frame_rate : 30.0;
    const double n = warmup_seconds * rate;
    if (n >= 238.0) return 240;
    return static_cast<uint32_t>(std::min(std::max(std::ceil(n), 2.0), 238.0)) + 2;
}

bool ovra_should_drop_remote_hdr_mp4_video_output_catchup_frame_locked(OvraPlayer* p, uint64_t epoch,
                                                                       const OvraVideoTsBinding* binding,
                                                                       double final_time) {
    VideoOutputCatchup& c = p->seek.catchup;
    // A frame without a finite time cannot be compared with the floor, so it is delivered and
    // leaves the owner as it is.
    if (c.state != kActive || !std::isfinite(final_time)) return false;
    // The frame must belong to the record's epoch and to the player's current one. Either mismatch
    // ends the owner, and the frame is delivered.
    if (c.epoch != epoch || epoch != static_cast<uint64_t>(p->seek_epoch.load())) {
        end_owner_locked(p, 4);
        return false;
    }
    const OvraVideoTsBinding current = ovra_video_ts_authority_capture_binding(p);
    // Three bindings have to agree: the frame's, the one captured at arming and the player's
    // current one. A missing frame binding counts as a mismatch.
    if (!binding || ovra_video_ts_binding_matches(binding, &c.binding) != 1 ||
        ovra_video_ts_binding_matches(binding, &current) != 1) {
        end_owner_locked(p, 3);
        return false;
    }
    // Catches what the frame itself cannot show, such as earlier output that already reached the
    // floor or a seek being prepared.
    if (const int32_t reason = catchup_invalid_reason_locked(p)) {
        end_owner_locked(p, reason);
        return false;
    }
    // With a floor of 11.5 s, a frame at 11.498 s is dropped and one at 11.4995 s is delivered.
    if (final_time + 0.001 < us_to_seconds(c.target_us)) {
        if (++c.dropped >= c.max_drops) end_owner_locked(p, 2);
        return true;
    }
    end_owner_locked(p, 1);
    return false;
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

void ovra_retire_video_output_catchup_state(OvraPlayer* player, int32_t reason) {
    if (!player) return;
    Lock lock(player->lifecycle_lock);
    retire_catchup_locked(player, reason);
}

int32_t ovra_video_output_catchup_invalid_reason_locked(OvraPlayer* player) {
    return player ? catchup_invalid_reason_locked(player) : 5;
}

void ovra_clear_video_output_catchup_state(OvraPlayer* player) {
    if (!player) return;
    Lock lock(player->lifecycle_lock);
    clear_catchup_locked(player);
}

int32_t ovra_core_internal_arm_remote_file_like_video_output_catchup_floor(OvraPlayer* player, int64_t seek_generation,
                                                                           OvraVideoOutputCatchupResult* result,
                                                                           double master_seconds,
                                                                           double late_tolerance_seconds) {
    if (!player || !result) return 0;
    *result = OvraVideoOutputCatchupResult{0, 0, NAN, NAN, NAN, 0, {}};
    // The result was cleared above, so refused input leaves NaN times in it instead of the
    // caller's old values.
    if (seek_generation < 0 || !std::isfinite(master_seconds) || master_seconds < 0.0 ||
        master_seconds >= kMaxMasterSeconds || !std::isfinite(late_tolerance_seconds) || late_tolerance_seconds <= 0.0)
        return 0;
    return arm(player, seek_generation, result, master_seconds, late_tolerance_seconds);
}

int32_t ovra_core_internal_get_video_output_catchup_owner(OvraPlayer* player, uint64_t owner_revision,
                                                          int64_t seek_generation,
                                                          OvraVideoOutputCatchupSnapshot* snapshot) {
    if (!player || !snapshot || owner_revision == 0) return 0;
    Lock lock(player->lifecycle_lock);
    // A query can itself end the owner: a stale one is retired here and then reported as ended.
    revalidate_locked(player);
    const VideoOutputCatchup& c = player->seek.catchup;
    // Filled before the revision is compared, so a caller that gets 4 still sees which record is
    // current.
    fill_snapshot(c, snapshot);
    const uint64_t generation = c.epoch > 1 ? c.epoch - 1 : 0;
    if (c.revision != owner_revision || seek_generation < 0 || static_cast<uint64_t>(seek_generation) != generation)
        return 4;
    return c.state == kActive ? 1 : c.state == kCompleted ? 2 : 3;
}

int32_t ovra_core_internal_retire_video_output_catchup_owner(OvraPlayer* player, uint64_t owner_revision,
                                                             int64_t seek_generation) {
    if (!player || owner_revision == 0) return 0;
    Lock lock(player->lifecycle_lock);
    VideoOutputCatchup& c = player->seek.catchup;
    const uint64_t generation = c.epoch > 1 ? c.epoch - 1 : 0;
    if (c.revision != owner_revision || seek_generation < 0 || static_cast<uint64_t>(seek_generation) != generation)
        return 3;
    if (c.state != kActive) return 2;
    // An owner that is already invalid ends with that cause instead of reason 6, and the caller
    // gets 2, as for one that had ended earlier.
    if (const int32_t reason = catchup_invalid_reason_locked(player)) {
        end_owner_locked(player, reason);
        return 2;
    }
    end_owner_locked(player, 6);
    return 1;
}

}  // extern "C"
