// What an open builds and what undoes it: the decoders of the medium, the packet budget, the
// preparation progress, and the discard of a candidate that did not reach Ready.
#pragma once

#include <cstdint>

struct OvraPlayer;

namespace ovra::engine {

// At creation: the demuxer's links to its player (flags, identity, bridges), the same for every
// open; set once, so that a seek reading them on another thread never races an open.
void link_demuxer(OvraPlayer* player);
// Audio and subtitle decoders of the selected streams (a failure leaves that lane off).
void open_audio_and_subtitles(OvraPlayer* player);
// The per-player source id: a counter that skips 0.
uint64_t next_source_id(OvraPlayer* player);
// Closes decoders and demuxer, clears the media information, selections and the context.
void discard_open_candidate(OvraPlayer* player);
// Megabytes for the packet queues of the medium just opened.
int32_t runtime_packet_queue_budget_mb(OvraPlayer* player);
// Slot 5, progress clamped to 0..1.
void fire_prepare_progress(OvraPlayer* player, int32_t stage, float progress);

}  // namespace ovra::engine
