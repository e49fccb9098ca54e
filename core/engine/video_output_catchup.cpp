#include "core/engine/video_output_catchup.h"

#include <mutex>

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

enum CatchupState : uint32_t { kNone = 0, kActive = 1, kCompleted = 2, kRetired = 3 };
constexpr int64_t kReachedSlackUs = 1'000;

// Lifecycle lock held: anything that makes a catch-up meaningless until it is armed again.
bool machinery_busy_locked(OvraPlayer* p) {
    const SeekRuntime& s = p->seek;
    const SeekRecovery& r = p->seek_recovery;
    const VideoTransition& t = s.video_transition;
    {
        Lock output(p->seek_output_lock);
        if (p->seek_admission_barriers > 0 || s.output_seek.pending) return true;
    }
    for (const auto& epoch : r.flush_epoch)
        if (epoch.load() != 0) return true;
    const bool seek_busy = s.published.present || s.queued.present || p->seek_requested.load() ||
                           p->seek_in_flight.load() || r.preroll_active.load() || r.video_flush_pending.load();
    const bool transition_busy = t.slot_state != 0 || t.deferred_reopen || t.reopen_epoch != 0 || t.reopen_required;
    const bool video_gone = p->video_suspended.load() || p->video_stream.load() < 0 || !p->video_working.load();
    const bool audio_gone = p->demuxer.open.audio_stream.load() < 0 || !p->audio_open.load() ||
                            p->lanes.audio.muted() || p->track_switch_running.load();
    return seek_busy || transition_busy || video_gone || audio_gone || p->abort_requested.load() ||
           p->state.load() != OVRA_STATE_PLAYING;
}

}  // namespace

int32_t catchup_invalid_reason_locked(OvraPlayer* p) {
    const VideoOutputCatchup& c = p->seek.catchup;
    if (c.state != kActive) return 0;
    if (c.epoch != static_cast<uint64_t>(p->seek_epoch.load())) return 4;
    const OvraVideoTsBinding current = ovra_video_ts_authority_capture_binding(p);
    if (ovra_video_ts_binding_matches(&c.binding, &current) != 1) return 3;
    const SeekRecovery& r = p->seek_recovery;
    const int64_t output_us = r.output_pts_us.load();
    if (c.epoch >= 1 && r.output_generation.load() == c.epoch - 1 && output_us != INT64_MIN &&
        output_us + kReachedSlackUs >= c.target_us)
        return 1;
    return machinery_busy_locked(p) ? 5 : 0;
}

void retire_catchup_locked(OvraPlayer* p, int32_t reason) {
    VideoOutputCatchup& c = p->seek.catchup;
    if (c.state != kActive) return;
    c.state = reason == 1 ? kCompleted : kRetired;
    c.reason = static_cast<uint32_t>(reason);
}

void clear_catchup_locked(OvraPlayer* p) {
    VideoOutputCatchup& c = p->seek.catchup;
    if (c.state == kActive)
        retire_catchup_locked(p, 5);
    else if (c.state == kNone)
        c = VideoOutputCatchup{};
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

}  // extern "C"
