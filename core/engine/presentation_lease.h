// The gates between the decode lanes and the seek machinery: presentation leases, output
// callbacks and the seeks deferred from inside them.
//
// A presentation lease is the lifecycle lock, held while a lane corrects a frame's timestamp
// against the committed seek epoch (and the video binding): no seek can be published meanwhile.
// It is never held across a host callback. An output callback is bracketed by a token instead:
// the token counts the callback in flight (the seek admission barrier waits for the count to
// reach 0, and no callback begins while a barrier is held) and sits on the calling thread's
// chain of open callbacks, so that a seek asked for from inside the callback is deferred rather
// than waiting for itself; the deferred seek runs once the last callback has ended.
//
// Threads: any thread; the lanes call these from their decode threads. Tokens belong to the
// thread that opened them. Lock order: lifecycle lock (the lease), then the seek output-lease
// lock (a leaf).
#pragma once

#include <chrono>
#include <cstdint>

#include "core/engine/player.h"

namespace ovra::engine {

// Waits while a seek operation is published or being applied; true when the epoch is then the
// committed one and no abort is requested.
bool wait_for_presentation_lane(OvraPlayer* player, uint64_t epoch);

// true with the lifecycle lock held until end_presentation_lease: no abort, no active seek
// operation, the committed epoch and (when given) the current video binding.
bool begin_presentation_lease(OvraPlayer* player, uint64_t epoch, const OvraVideoTsBinding* binding)
    TRY_ACQUIRE(true, player->lifecycle_lock);
void end_presentation_lease(OvraPlayer* player) RELEASE(player->lifecycle_lock);
// Takes and at once ends a lease: whether output for the epoch may proceed now.
bool presentation_allows_output(OvraPlayer* player, uint64_t epoch);

// true with *token set (non-zero) when the callback may run: no abort, no admission barrier, no
// deferred seek, no seek requested, the committed epoch and (when given) the current binding.
bool begin_output_callback(OvraPlayer* player, uint64_t epoch, const OvraVideoTsBinding* binding, uint64_t* token);
// Ends the callback of a token this thread opened (in any order); 0 and unknown tokens do nothing.
void end_output_callback(OvraPlayer* player, uint64_t token);
// Waits at most `slice` while a seek admission holds the output gate shut (an admission barrier
// or a deferred seek); false at once when it does not. An abort or a requested seek ends the wait
// early; the caller looks at its own conditions between slices.
bool wait_for_output_gate(OvraPlayer* player, std::chrono::milliseconds slice);
// Whether this thread is inside any output callback (of any player).
bool inside_output_callback();
// A receipt-less seek from inside an output callback: true when it was recorded to run after
// the callbacks (this thread is inside one of this player's, or the player has some in flight).
bool defer_seek_from_output_callback(OvraPlayer* player, double target, double tolerance);
// Runs the deferred seek once no output callback of the player is in flight.
void dispatch_deferred_output_seek(OvraPlayer* player);

// The seek admission barrier: waits out running output callbacks; while one is held no new
// callback begins.
void enter_admission_barrier(OvraPlayer* player);
void leave_admission_barrier(OvraPlayer* player);

}  // namespace ovra::engine
