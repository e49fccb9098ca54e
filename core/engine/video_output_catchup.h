// The video output catch-up record's validity: an armed catch-up (VideoOutputCatchup in
// seek_records.h) stays valid only while its epoch and video binding are current, the video has
// not yet reached its target, and nothing in the seek machinery or the audio/video set-up moved.
//
// Reasons (also the retire reasons): 0 valid (or none active), 1 target reached, 3 binding
// changed, 4 epoch changed, 5 the seek machinery is busy, the set-up changed or the record was
// cleared. Every function here expects the lifecycle lock held; it takes the seek output-lease
// lock (a leaf) for the callback counts.
#pragma once

#include <cstdint>

#include "core/engine/player.h"

namespace ovra::engine {

int32_t catchup_invalid_reason_locked(OvraPlayer* player);
// An active catch-up ends: completed for reason 1, retired for any other.
void retire_catchup_locked(OvraPlayer* player, int32_t reason);
// An active catch-up is retired with reason 5; an empty record is zeroed; an ended one stays.
void clear_catchup_locked(OvraPlayer* player);

}  // namespace ovra::engine
