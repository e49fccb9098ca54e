// The open admission record: one open at a time per player, and how a teardown that begins
// meanwhile cancels it. Guarded by the player's admission lock and condition.
#pragma once

#include <cstdint>
#include <thread>

namespace ovra::engine {

struct OpenAdmission {
    uint64_t generation = 0;         // each open takes the next value, never 0
    uint64_t active_generation = 0;  // 0 = no open in flight
    int32_t phase = 0;               // 1 admitted, 2 committed
    std::thread::id owner{};
    bool in_progress = false;
    bool cancel_requested = false;              // a teardown began on another thread
    bool stop_requested_on_own_thread = false;  // a stop from a callback delivered during the open
};

}  // namespace ovra::engine
