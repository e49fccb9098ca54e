// Player state changes: one commit at a time, delivered to the state callback in commit order.
//
// commit_state_dispatch applies the transition guard, stores the new state, bumps the state
// generation and opens a dispatch frame; finish_state_dispatch then calls the state callback
// outside every lock and releases the dispatch. While one thread delivers a state change,
// other threads' commits wait; the delivering thread may commit again from inside its own
// callback (the nested change is dispatched inside it). Committing the current state again
// succeeds without a callback.
//
// Lock order of a guarded commit: admission, lifecycle, state (and registry with the
// operation flag). An unguarded commit takes only the state lock.
#pragma once

#include <cstdint>

#include "core/engine/player.h"

namespace ovra::engine {

// All fields optional (zero = not checked), except that the error reservation is always
// compared: the slot must hold expected_error_token (0 = no reservation held).
struct StateGuard {
    uint32_t allowed_from_mask = 0;  // bit n: allowed only from state n
    bool require_generation = false;
    uint64_t expected_generation = 0;
    uint64_t expected_error_token = 0;
    bool refuse_while_seek_busy = false;
    bool require_seek_epoch = false;
    int64_t expected_seek_epoch = 0;
    bool require_seek_generation = false;
    uint64_t expected_seek_generation = 0;
};

struct StateDispatch {
    bool armed = false;
    bool frame_open = false;
    OvraPlayer* player = nullptr;
    uint32_t new_state = 0;
    OvraCallbackDispatchFrame frame{};
};

// 1 committed (or already in that state), 0 refused. Call finish only after 1.
int commit_state_dispatch(OvraPlayer* player, uint32_t new_state, bool operation_guard, const StateGuard* guard,
                          StateDispatch* dispatch);
void finish_state_dispatch(StateDispatch* dispatch);

// Commit and deliver. Non-zero when committed or already current.
int set_state_internal(OvraPlayer* player, uint32_t new_state, bool operation_guard, const StateGuard* guard);

// The state and its generation, read together under the state lock.
struct StateReading {
    uint32_t state = 0;
    uint64_t generation = 0;
};
StateReading read_state(OvraPlayer* player);

// A guard that commits only from the read state, unchanged since, while the error reservation
// holds what it holds at this call.
StateGuard guard_from_reading(const OvraPlayer* player, const StateReading& reading);

}  // namespace ovra::engine
