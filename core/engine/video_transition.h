// The typed video transition and the per-lane flush handshake between the seek machinery and
// the decode threads.
//
// A landed seek (or a non-seek command) publishes what each decoder must do before its next
// packet: every flushing lane gets its pending flush epoch, and the video lane also gets the
// typed transition (flush in place or reopen, with the video binding it belongs to). Each
// decode thread begins its lane's flush from its own thread, flushes (or reopens) its decoder
// and completes it; a flush of a newer seek stays pending. A mode-4 reopen that finds the slot
// taken waits as the deferred reopen and is published when the slot is free.
//
// Guards: the slot and the reopen bookkeeping (VideoTransition in seek_records.h) are under the
// lifecycle lock; the pending epochs and flags are atomics the lanes read per packet.
#pragma once

#include <cstdint>

#include "core/engine/player.h"

namespace ovra::engine {

// Lifecycle lock held, at a seek's landing: the video lane's typed transition for `epoch`.
void publish_seek_video_transition_locked(OvraPlayer* player, uint64_t epoch, bool reopen);
// Lifecycle lock held: a non-seek flush or reopen (action 1 or 2, mode 3 or 4). true when it
// was published or deferred.
bool ovra_publish_nonseek_video_flush_command_locked(OvraPlayer* player, const OvraVideoFlushCommand& command,
                                                     bool steady_wait, bool reset_output);

// true with *command filled when the lane must flush now (the command says whether to reopen
// and, for mode 3, whether the steady-state keyframe wait follows). The video lane takes the
// lifecycle lock here; the audio and subtitle lanes (which ask under their decoder lock) none.
bool begin_lane_flush(OvraPlayer* player, uint32_t lane, uint64_t epoch, OvraVideoFlushCommand* command,
                      bool* steady_wait);

// The video lane's binding: the authority's binding of the decoder generation whose frames it
// delivers. Every authority commit hands it over: with the typed transition (resolved when the
// lane takes it), through the lane's own resolutions, or as a rebind below.
//
// Lifecycle lock held, after a seek's commit gave `binding`: the transition this seek
// published (video_flushed) carries it; without one the decoder runs on and the lane is rebound.
void hand_seek_binding_to_video_lane_locked(OvraPlayer* player, bool video_flushed, const OvraVideoTsBinding& binding);
// Lifecycle lock held: the authority moved to `binding` with no transition for the lane. A
// transition still waiting to be taken moves with it; otherwise the lane takes the binding
// before its next packet.
void rebind_video_lane_locked(OvraPlayer* player, const OvraVideoTsBinding& binding);
// The video lane before a packet, under one hold of the lifecycle lock: true when it took a
// flush (complete it after flushing), resolved against `packet` (the first of the decoder
// generation): *stale when the transition was overtaken (the decoder is left alone), else
// *binding is the one its frames carry from now on. false: no flush; *binding takes a waiting
// rebind.
bool begin_video_lane_flush(OvraPlayer* player, uint64_t epoch, const AVPacket* packet, OvraVideoFlushCommand* command,
                            bool* steady_wait, bool* stale, OvraVideoTsBinding* binding);
// A non-seek command that resets the output: no seek preroll, no post-seek grace frames (the
// drop-bypass budget), no pre-seek frame fence.
void reset_output_for_command(OvraPlayer* player);
// Clears the lane's pending flush when it is still the one begun.
void complete_lane_flush(OvraPlayer* player, uint32_t lane, const OvraVideoFlushCommand& command);

// The seek preroll waits for video: the video lane is active, or a video flush or reopen is
// pending and the video thread runs.
bool seek_preroll_needs_video(OvraPlayer* player);

}  // namespace ovra::engine
