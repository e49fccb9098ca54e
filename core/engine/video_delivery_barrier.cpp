/*
 * Holds one thread at a chosen player and seek generation until another thread releases it or the
 * player aborts. Arming clears the entered and released values and sets the player before it
 * publishes the armed value, which is what the waiter looks at first. The waiter reports its
 * entry, polls, then disarms so that the barrier can be armed again. A release is accepted only
 * after the entry.
 */
#include "core/engine/video_delivery_barrier.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "core/engine/player.h"
#include "core/include/ovidra_core_test_barriers.h"

namespace ovra::engine {
namespace {

// Generation + 1, so that generation 0 can be armed; 0 when nothing is armed.
std::atomic<OvraPlayer*> barrier_player{nullptr};
std::atomic<uint64_t> barrier_armed{0};
std::atomic<uint64_t> barrier_entered{0};
std::atomic<uint64_t> barrier_released{0};

}  // namespace

void wait_at_video_delivery_barrier(OvraPlayer* p, uint64_t generation) {
    uint64_t armed = generation + 1;
    // The last test lets further frames of the same generation pass once one has entered.
    if (barrier_armed.load() != armed || barrier_player.load() != p || barrier_entered.load() == armed) return;
    barrier_entered.store(armed);
    ovra_emit_playback_diagnostic(p, "ovra_test_video_delivery_barrier_entered", nullptr, 0);
    while (barrier_released.load() != armed && !p->abort_requested.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The player is cleared while the slot still counts as armed, so this store cannot wipe the
    // player of a later arming.
    barrier_player.store(nullptr);
    barrier_armed.compare_exchange_strong(armed, 0);
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

int32_t ovra_test_set_video_delivery_barrier(OvraPlayer* player, uint64_t seek_generation) {
    // UINT64_MAX + 1 would wrap to 0, the value for unarmed.
    if (!player || seek_generation == UINT64_MAX) return 0;
    uint64_t free_slot = 0;
    if (barrier_armed.load() != 0) return 0;
    barrier_entered.store(0);
    barrier_released.store(0);
    barrier_player.store(player);
    if (!barrier_armed.compare_exchange_strong(free_slot, seek_generation + 1)) return 0;
    return 1;
}

int32_t ovra_test_release_video_delivery_barrier(OvraPlayer* player, uint64_t seek_generation) {
    if (!player || seek_generation == UINT64_MAX || barrier_player.load() != player) return 0;
    if (barrier_entered.load() != seek_generation + 1) return 0;
    barrier_released.store(seek_generation + 1);
    return 1;
}

}  // extern "C"
