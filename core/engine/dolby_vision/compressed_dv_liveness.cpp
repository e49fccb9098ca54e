// The buffering decision's view of the System-A leg: pictures the host shows itself count as
// recent video while the lane's visible continuity holds.
#include "core/engine/buffering.h"
#include "core/engine/player.h"
#include "core/media/log.h"

namespace ovra::engine {

// Returns true only when the queue level makes the answer matter and a fresh snapshot calls the
// leg recent. The two early exits leave *taken unwritten, so the caller must initialise it; a
// snapshot that is not recent is still handed back.
bool system_a_pictures_recent(OvraPlayer* p, int32_t vq, int32_t low, int32_t resume,
                              FfiSystemAVisibleLivenessSnapshot* taken) {
    if (!p->dv.bypass_armed.load()) return false;
    const uint32_t state = p->state.load();
    // With low 5 and resume 20, a queue of 12 stops here while playing but goes on while
    // buffering. Skipping the snapshot otherwise spares a trip through state_lock.
    if (!((state == OVRA_STATE_PLAYING && vq < low) || (state == OVRA_STATE_BUFFERING && vq < resume))) return false;
    const int64_t generation = dv::current_seek_generation(p);
    const FfiSystemAVisibleLivenessSnapshot s = ovra_buffering_system_a_visible_liveness_snapshot(p, generation);
    *taken = s;
    if (!s.recent) return false;
    dv::DvRuntime& dv = p->dv;
    // Logs once for each new pair of seek generation and anchor generation, because this decision
    // may be asked again and again while one anchor holds.
    if (s.seek_generation != dv.liveness_logged_generation ||
        s.continuity_anchor_generation != dv.liveness_logged_anchor) {
        dv.liveness_logged_generation = s.seek_generation;
        dv.liveness_logged_anchor = s.continuity_anchor_generation;
        OVRA_LOG(kInfo, ovra::log::kTagPlayer,
                 "ovra_buffering_system_a_visible_continuity_preserved seek_generation=%lld continuity_generation=%llu "
                 "progress_age_us=%lld recent_window_us=%lld vq=%d low_watermark=%d resume_watermark=%d state=%d",
                 static_cast<long long>(s.seek_generation),
                 static_cast<unsigned long long>(s.continuity_anchor_generation),
                 static_cast<long long>(s.anchor_age_us), static_cast<long long>(s.hold_window_us), vq, low, resume,
                 static_cast<int>(state));
    }
    return true;
}

}  // namespace ovra::engine

extern "C" {

int32_t ovra_buffering_system_a_visible_continuity_is_recent(int64_t seek_generation, int32_t query_result,
                                                             const FfiCompressedDvVisibleContinuity* c) {
    // Both the return code and the filled struct must say 2, so a half-filled answer cannot pass.
    // The bound is inclusive: with a hold of 500000, an age of 500000 passes and 500001 fails.
    if (query_result != 2 || seek_generation < 0 || !c) return 0;
    return c->state == 2 && c->visible == 1 && c->current_seek_generation == seek_generation &&
                   c->continuity_anchor_generation != 0 && c->hold_us > 0 && c->anchor_age_us >= 0 &&
                   c->anchor_age_us <= c->hold_us
               ? 1
               : 0;
}

FfiSystemAVisibleLivenessSnapshot ovra_buffering_system_a_visible_liveness_snapshot(OvraPlayer* player,
                                                                                    int64_t seek_generation) {
    FfiSystemAVisibleLivenessSnapshot s{};
    s.seek_generation = seek_generation;
    // The largest age stands for no anchor at all, so a refused snapshot reads as older than a
    // hold window.
    s.anchor_age_us = INT64_MAX;
    if (!player || seek_generation < 0) return s;
    FfiCompressedDvVisibleContinuity c{};
    const int32_t result = ovra_core_internal_get_compressed_dv_visible_continuity(player, seek_generation, &c);
    // Carries the generation the query found, not the one asked for, so the caller can see a
    // mismatch.
    s.seek_generation = c.current_seek_generation;
    s.continuity_anchor_generation = c.continuity_anchor_generation;
    s.anchor_age_us = c.anchor_age_us;
    s.hold_window_us = c.hold_us;
    // The generation is read a second time because the query has released its lock by now; a seek
    // landing in between must not leave an old verdict counted as recent.
    s.recent = ovra_buffering_system_a_visible_continuity_is_recent(seek_generation, result, &c) == 1 &&
               seek_generation == ovra::engine::dv::current_seek_generation(player);
    return s;
}

}  // extern "C"
