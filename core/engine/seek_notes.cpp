// Host notes and getters of the seek machinery: the audio clock realignment after a seek and
// the current seek generation (the continuity notes are seek_continuity.cpp).
#include <cmath>
#include <mutex>

#include "core/engine/player.h"
#include "core/engine/seek_continuity.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// Largest distance in seconds, on either side, between the observed audio and the anchor; exactly
// 1.5 is still accepted.
constexpr double kRealignAcceptance = 1.5;
// INT64_MAX microseconds expressed in seconds: a larger time multiplied by 1e6 would not fit the
// int64 fields.
constexpr double kMaxSeconds = 9223372036854.775;

// INT64_MIN marks a time that is not set, so the host gets NaN instead of a huge negative number.
double seconds_or_nan(int64_t us) { return us == INT64_MIN ? NAN : static_cast<double>(us) / 1e6; }

}  // namespace

// Starts a new wait and drops the earlier observation; the caller holds the lifecycle lock. The
// state is stored last, so a reader without the lock that sees it turn pending finds the new
// target and generation.
void note_audio_clock_realign_pending_locked(OvraPlayer* player, uint64_t seek_generation, double target) {
    SeekRecovery& r = player->seek_recovery;
    // A target that is not finite or does not fit still becomes pending, but as INT64_MIN, which
    // the observed note refuses.
    const bool usable = std::isfinite(target) && std::fabs(target) < kMaxSeconds;
    r.realign_target_us.store(usable ? std::llround(target * 1e6) : INT64_MIN);
    r.realign_observed_us.store(INT64_MIN);
    r.realign_generation.store(seek_generation);
    r.realign_state.store(1);
    OVRA_LOG(kInfo, log::kTagPlayer, "audio_clock_realign: NONE|ACCEPTED -> PENDING target_pts=%.3f seek_gen=%llu",
             target, static_cast<unsigned long long>(seek_generation));
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

int32_t ovra_note_audio_clock_realign_observed(OvraPlayer* player, double observed) {
    if (!player || !std::isfinite(observed)) return 0;
    Lock lock(player->lifecycle_lock);
    SeekRecovery& r = player->seek_recovery;
    // Only a pending wait with a usable target can be answered, and only while its generation is
    // current: a wait overtaken by a newer seek is left alone.
    const uint64_t generation = r.realign_generation.load();
    const int64_t target_us = r.realign_target_us.load();
    if (r.realign_state.load() != 1 || target_us == INT64_MIN || generation < 1 ||
        generation != player->current_seek_generation.load())
        return 0;
    const double target = static_cast<double>(target_us) / 1e6;
    // Once the first frame of the landing was accepted, the audio must come back near it.
    const int64_t first_us = r.first_pts_us.load();
    const uint32_t prepared = r.prepared_state.load();
    // With target 100.0 and an accepted first frame at 96.0, audio at 96.4 is 0.4 off the anchor
    // and passes; measured from the target it would be 3.6 off and refused.
    const double anchor = prepared == 2 && first_us != INT64_MIN ? static_cast<double>(first_us) / 1e6 : target;
    if (std::fabs(observed - anchor) > kRealignAcceptance) {
        OVRA_LOG(kDebug, ovra::log::kTagPlayer,
                 "audio_clock_realign: observed pts=%.3f off anchor=%.3f requested=%.3f delta=%.3f "
                 "acceptance_tolerance=%.3f prepared_target_state=%d -> keep PENDING",
                 observed, anchor, target, observed - anchor, kRealignAcceptance, static_cast<int>(prepared));
        // The state stays pending, so a later observation can still be accepted.
        return 0;
    }
    r.realign_observed_us.store(std::llround(observed * 1e6));
    r.realign_state.store(2);
    OVRA_LOG(kInfo, ovra::log::kTagPlayer,
             "audio_clock_realign: PENDING -> ACCEPTED target_pts=%.3f anchor_pts=%.3f observed_pts=%.3f "
             "seek_gen=%llu",
             target, anchor, observed, static_cast<unsigned long long>(generation));
    return 1;
}

void ovra_note_audio_clock_realign_pending(OvraPlayer* player, uint64_t seek_generation, double target) {
    if (!player) return;
    Lock lock(player->lifecycle_lock);
    note_audio_clock_realign_pending_locked(player, seek_generation, target);
}

uint64_t ovra_get_current_seek_generation(OvraPlayer* player) {
    return player ? player->current_seek_generation.load() : 0;
}

uint32_t ovra_get_audio_clock_realign_state(OvraPlayer* player, double* target, double* observed,
                                            uint64_t* generation) {
    // Set before the player check, so a null player also leaves defined values in the outputs.
    if (target) *target = NAN;
    if (observed) *observed = NAN;
    if (generation) *generation = 0;
    if (!player) return 0;
    Lock lock(player->lifecycle_lock);
    const SeekRecovery& r = player->seek_recovery;
    if (target) *target = seconds_or_nan(r.realign_target_us.load());
    if (observed) *observed = seconds_or_nan(r.realign_observed_us.load());
    if (generation) *generation = r.realign_generation.load();
    return r.realign_state.load();
}

}  // extern "C"
