// Delivery of the compressed Dolby Vision lane's decisions to the host (slot 13 or a fatal
// error), called with no player lock held from any thread.
#pragma once

#include <cstdint>

#include "core/engine/dolby_vision/compressed_dv_lane.h"

namespace ovra::engine {

// Delivers (action, reason, generation) when the lane still holds exactly that triple: actions
// 2 and 5 call slot 13 (flag 1 for a switch to Metal) or fail the player with -9 without it;
// action 4 fails the player with -9 unless it aborts or is stopped. 1, 3, 0 generation: nothing.
void ovra_deliver_compressed_dv_internal_action(OvraPlayer* player, uint32_t action, uint32_t reason,
                                                uint64_t generation);

// A presentation failure of the untyped bypass: counted, told to the host through slot 13
// ("recover" for the first two, "fallback" after); ignored for a typed session.
void ovra_note_compressed_lane_presentation_failure(OvraPlayer* player, const char* failure);

namespace dv {
// The text an action's reason travels as.
const char* action_reason_text(uint32_t reason);
}  // namespace dv

}  // namespace ovra::engine
