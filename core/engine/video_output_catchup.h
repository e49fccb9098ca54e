// The video output catch-up owner (VideoOutputCatchup in seek_records.h): a floor time armed for
// a remote HDR MP4 below which the video lane's output drops decoded frames, a bounded number of
// them, so that video lagging the audio master after a seek catches up without another seek. The
// arming party names it by its revision to query or retire it (the exports in
// video_output_catchup.cpp).
//
// An armed owner stays valid only while its epoch and video binding are current, the video has
// not yet reached its floor, and nothing in the seek machinery or the audio/video set-up moved.
// Reasons an owner ends with: 1 floor reached (state completed), 2 drop budget used up, 3 binding
// changed, 4 epoch changed, 5 the seek machinery is busy, the set-up changed or the record was
// cleared, 6 retired by its owner, 7 superseded by a newer arming (state ended for all but 1).
// Every function here expects the lifecycle lock held; it takes the seek output-lease lock (a
// leaf) for the deferred seek.
#pragma once

#include <cstdint>

#include "core/engine/player.h"

namespace ovra::engine {

int32_t catchup_invalid_reason_locked(OvraPlayer* player);
// An active catch-up ends: completed for reason 1, retired for any other.
void retire_catchup_locked(OvraPlayer* player, int32_t reason);
// An active catch-up is retired with reason 5; an empty record is zeroed; an ended one stays.
void clear_catchup_locked(OvraPlayer* player);

// The drop budget of a floor armed with `warmup_seconds` of warm-up at `frame_rate` (30 when not
// above 1): n = warm-up x rate frames; 240 from n >= 238, else min(max(ceil(n), 2), 238) + 2.
uint32_t catchup_max_drops(double warmup_seconds, double frame_rate);
// The output gate's question for a frame of epoch about to be delivered at final_time (seconds),
// under a presentation lease: true when it lies more than 1 ms below the armed floor and must be
// dropped. Every drop counts; the one that reaches the maximum ends the owner (2) and is dropped
// too; a frame at or above the floor ends it (1) and is delivered.
bool ovra_should_drop_remote_hdr_mp4_video_output_catchup_frame_locked(OvraPlayer* player, uint64_t epoch,
                                                                       const OvraVideoTsBinding* binding,
                                                                       double final_time);

}  // namespace ovra::engine
