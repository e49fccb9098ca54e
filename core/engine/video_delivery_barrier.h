// The video delivery barrier (ovidra_core_test_barriers.h): the first frame of an armed player
// and seek generation waits at the video lane's hand-over to the host, before its output time is
// recorded and before the host's video callback, until released or the player aborts. A test
// holds with it a Playing player that has shown nothing of its current generation yet.
//
// One barrier per process, in atomics updated by compare-and-swap, so that it holds one frame
// once; the wait polls every millisecond.
#pragma once

#include <cstdint>

struct OvraPlayer;

namespace ovra::engine {

// The video lane, before a frame of seek generation `generation` is handed over.
void wait_at_video_delivery_barrier(OvraPlayer* player, uint64_t generation);

}  // namespace ovra::engine
