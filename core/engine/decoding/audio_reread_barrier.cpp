/*
 * Holds a thread of the armed player at one point until a test lets it go. The stage runs from
 * free through armed, entered and released back to free; the first three moves are
 * compare-exchanges, so one caller wins each, and the waiting thread frees the barrier itself.
 */
#include "core/engine/decoding/audio_reread_barrier.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "core/engine/player.h"
#include "core/include/ovidra_core_test_barriers.h"

namespace ovra::decoding {
namespace {

enum Stage : int { kFree, kArmed, kEntered, kReleased };

std::atomic<OvraPlayer*> barrier_player{nullptr};
std::atomic<int> barrier_stage{kFree};

}  // namespace

void wait_at_audio_reread_barrier(OvraPlayer* p) {
    int armed = kArmed;
    if (barrier_player.load() != p || !barrier_stage.compare_exchange_strong(armed, kEntered)) return;
    ovra_emit_playback_diagnostic(p, "ovra_test_audio_reread_barrier_entered", nullptr, 0);
    while (barrier_stage.load() != kReleased && !p->abort_requested.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Cleared before the stage turns free: in the other order a new arming could store its player
    // and lose it here.
    barrier_player.store(nullptr);
    barrier_stage.store(kFree);
}

}  // namespace ovra::decoding

using namespace ovra::decoding;

extern "C" {

int32_t ovra_test_set_audio_reread_barrier(OvraPlayer* player) {
    if (!player || barrier_stage.load() != kFree) return 0;
    barrier_player.store(player);
    int free_slot = kFree;
    return barrier_stage.compare_exchange_strong(free_slot, kArmed) ? 1 : 0;
}

int32_t ovra_test_release_audio_reread_barrier(OvraPlayer* player) {
    int entered = kEntered;
    if (!player || barrier_player.load() != player) return 0;
    return barrier_stage.compare_exchange_strong(entered, kReleased) ? 1 : 0;
}

}  // extern "C"
