// Teardown ownership and the internal stop shared by ovra_stop, ovra_destroy and the
// finalizer thread.
#pragma once

#include "core/engine/player.h"

namespace ovra::engine {

enum class TeardownClaim : int {
    owned = 0,
    finished_elsewhere = 1,  // another thread's teardown ran and has finished
    already_own = 5,
    refused = 6              // null player, or destroy requested and not the finalizer
};

TeardownClaim begin_teardown(OvraPlayer* player, bool finalizer);
void finish_owned_teardown(OvraPlayer* player);
// Aborts and resets the runtime and commits Stopped; ends the owned teardown.
void stop_with_owned_teardown(OvraPlayer* player);
// Own the teardown and, when owned, stop with it.
void stop_internal(OvraPlayer* player);

}  // namespace ovra::engine
