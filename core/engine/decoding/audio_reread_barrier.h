// The audio re-read barrier (ovidra_core_test_barriers.h): an audio track switch of the armed
// player that reads its lane again waits after the switch, before its seek is asked for, until
// released or the player aborts. A test puts a seek of its own into that window with it.
//
// One barrier per process, in atomics; it holds one switch once; the wait polls every millisecond.
#pragma once

struct OvraPlayer;

namespace ovra::decoding {

// ovra_select_audio_track, between the switch and the seek that reads the lane again.
void wait_at_audio_reread_barrier(OvraPlayer* player);

}  // namespace ovra::decoding
