// Seeking from the page: the blocking half of seek_playback_core and of
// seek_playback_core_chapter.
//
// A position seek is one transaction with the core: admission with a versioned request, the
// receipt checked against what was asked, the host's output reset for the new position (the old
// output's clock reports held back from before the admission until then), then
// the wait for that seek's own landing receipt (seek_landing.h). Only a landed seek answers
// the window's refreshed snapshot; every other end is a CommandError the page can act on.
//
// Threads: both run on the blocking pool, never on the main thread (a core seek in the Ready
// state runs on the admitting thread). Seeks and chapter jumps of one window run one at a time
// under its seek lock, in the order they were asked for: a request whose seek counter moved on
// while it waited answers the current snapshot without asking the core, so an older seek never
// moves playback away from a newer one's target. Lock order: seek lock, then CoreInner (briefly, never across a core
// call), then the callback context's locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/media_open.h"

namespace ovidra::coreovra {

// Microseconds of a seek position, rounded half away from zero and held inside the 64-bit range
// (a value at or past 2^63 µs is the largest one; a negative one or NaN is 0).
std::int64_t seek_target_us(double position);

// 350 ms for a remote transport stream the core seeks with a preroll; exact otherwise.
std::int64_t seek_tolerance_us(const FfiPlaybackCapabilityMatrix& matrix, bool remote);

// Drops the host's output of the old position (pictures, sound, cues, the last error) once the
// core has been asked to move to `position`, and lets the sound's clock reports go again;
// `event` becomes the snapshot's last event.
// `generation` is the admitted seek's generation when known: its cues may already have arrived and
// stay; without one every queued cue goes.
void reset_output_for_seek(CoreSession& session, double position, const std::string& event,
                           std::optional<std::int64_t> generation = std::nullopt);

SnapshotOrError seek_playback_core_blocking(const PlaybackCoreState& state, std::uint64_t request_id, double position);
SnapshotOrError seek_playback_core_chapter_blocking(const PlaybackCoreState& state, std::uint64_t request_id,
                                                    std::int32_t index);

}  // namespace ovidra::coreovra
