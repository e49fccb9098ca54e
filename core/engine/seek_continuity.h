// Seek recovery continuity: whether playback has really resumed at a seek's new place, and the
// fence that keeps frames of the old place off the screen.
//
// Three small state machines in SeekRecovery (seek_records.h), all atomics so that the video
// thread tests them per frame:
//   - continuity: NONE -> PENDING (publication) -> FIRST_FRAME_DECODED (first accepted frame) ->
//     DECODER_ESTABLISHED (third frame) -> VISIBLE_CONFIRMED (the host presented a frame with the
//     prepared target accepted) -> DECODER_ESTABLISHED again when the host's display is lost;
//   - prepared target with the pre-seek frame fence: NONE -> PENDING (publication, fence armed
//     for the seek generation) -> ACCEPTED (first frame within the acceptance tolerance, fence
//     released);
//   - the audio clock realignment (seek_notes.cpp).
// Notes that change several fields take the lifecycle lock. Publication saves the facts into
// the operation and a failed operation puts them back.
//
// Seek generations: a frame's stamp is the epoch its packet was read under; the host sees the
// generation max(epoch, 1) - 1, and the host's notes speak in generations.
#pragma once

#include <cstdint>

#include "core/engine/player.h"

namespace ovra::engine {

inline constexpr double kMaxPtsSeconds = 9223372036854.775;

// The facts as they stand / put back as they were (lifecycle lock held).
OvraSeekContinuityFacts capture_continuity_facts(const OvraPlayer* player);
void restore_continuity_facts_locked(OvraPlayer* player, const OvraSeekContinuityFacts& facts);

// Publication (lifecycle lock held): a seek presenting video arms its prepared target for
// target_us and the continuity becomes PENDING; otherwise both are cleared.
void arm_continuity_for_publication_locked(OvraPlayer* player, const OvraSeekOperation& op);
// The prepared target of the landing (clamped into the medium), fence raised for the generation.
void note_prepared_target_pending(OvraPlayer* player, uint64_t seek_generation, double target);
// The audio clock realignment waits for the host's clock near target (lifecycle lock held;
// seek_notes.cpp).
void note_audio_clock_realign_pending_locked(OvraPlayer* player, uint64_t seek_generation, double target);

// The video thread's delivery gate for a decoded frame of `epoch` at `pts`: the epoch is the
// committed one, no seek is published, the fence passes, and the continuity rule lets it go.
// Sets the stale reason when it drops the frame.
bool accepts_video_delivery(OvraPlayer* player, uint64_t epoch, double pts);

// A late video frame of `epoch` at `final_time` matches the armed (not yet accepted) prepared
// target of its own or an older seek generation within the acceptance tolerance. Writes the
// target (NaN when none).
bool should_bypass_delay_drop_for_prepared_target_acceptance(OvraPlayer* player, uint64_t epoch, double final_time,
                                                             double* target);

// The video thread dropped a packet or frame the player moved past: reason 1 its seek epoch, 2 its
// queue serial (the other reasons are set by the gates above).
void note_stale_decoder_output_rejected(OvraPlayer* player, uint32_t reason);

// The host presented a frame: DECODER_ESTABLISHED becomes VISIBLE_CONFIRMED once the prepared
// target is accepted.
void note_presented_for_continuity(OvraPlayer* player);

// The newest delivered video frame (the catch-up reads it).
void note_video_output_frontier(OvraPlayer* player, uint64_t epoch, double pts);
// The visible frontier of a seek generation, seconds; NaN when none.
double visible_video_frontier(OvraPlayer* player, uint64_t seek_generation);
// Lifecycle lock held: neither frontier is known any more (a stop, a fatal error).
void forget_video_frontiers_locked(OvraPlayer* player);

}  // namespace ovra::engine
