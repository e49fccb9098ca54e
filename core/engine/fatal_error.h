// Publication of an error whose reservation the caller already holds (fatal_error.cpp):
// moves the player to Error while the slot still holds the token, publishes the abort, ends
// a running drain, wakes the read thread, aborts the queues and delivers the error callback.
#pragma once

#include <cstdint>

struct OvraPlayer;

namespace ovra::engine {

void publish_reserved_error(OvraPlayer* player, int32_t code, const char* message, uint64_t token);
// Lifecycle lock held.
void publish_abort_owned(OvraPlayer* player);
// Lifecycle lock held: what governs the visible output goes back to its start (a teardown or a
// failure): an active video output catch-up is retired, the visible and delivered video
// frontiers forgotten, the audio backpressure owner unarmed.
void reset_visible_av_governance_locked(OvraPlayer* player);

}  // namespace ovra::engine
