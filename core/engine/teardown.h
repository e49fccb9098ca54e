// Teardown ownership and the internal stop shared by ovra_stop, ovra_destroy, the finalizer
// thread and the end of an open.
//
// One teardown at a time: the first caller owns it, later callers wait for it to end (except
// the thread of the open or Ready-state seek that teardown waits for). The owner cancels the
// seeks in flight first: their receipts say cancelled, never failed. A
// teardown that begins while an open is in flight cancels the open (abort published) and
// waits for it to end, except on the open's own thread (a callback delivered during the
// open), where the open performs the stop itself when it ends.
#pragma once

#include "core/engine/player.h"

namespace ovra::engine {

enum class TeardownClaim : int {
    kOwned = 0,
    kFinishedElsewhere = 1,   // another thread's teardown ran and has finished
    kOpenOnOwnThread = 2,     // kOwned, but the open of this thread performs the stop
    kWouldWaitForItself = 4,  // another thread's teardown waits for this thread's open or seek
    kAlreadyOwn = 5,
    kRefused = 6  // null player, or destroy requested and not the finalizer
};

TeardownClaim begin_teardown(OvraPlayer* player, bool finalizer);
void finish_owned_teardown(OvraPlayer* player);
// Aborts and joins the workers, closes decoders and demuxer, resets the runtime and commits
// Stopped; ends the owned teardown.
void stop_with_owned_teardown(OvraPlayer* player);
// Own the teardown and, when owned, stop with it. Asked for from a Ready-state seek's own
// callback, the stop is left to that seek, which runs it when it ends.
void stop_internal(OvraPlayer* player);

}  // namespace ovra::engine
