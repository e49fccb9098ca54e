// A Blu-ray title whose audio runs dry while its video goes on (a track that ends early, a clip
// without the selected stream). Two remedies, both on the read thread:
//   - depletion: once the first picture is out and no seek preroll holds output, an audio queue
//     of at most one packet is depleted. After 2 s of depletion, with at least 192 video packets
//     queued, a non-key video packet that does not fit the video queue at once is dropped, so the
//     reader moves on to where the audio may return instead of waiting on a slow video output;
//   - starvation, checked with the queue diagnostics (every 5 s): an empty audio queue beside more
//     than 64 queued video packets, outside a seek preroll, for more than 5 s, moves the clock to
//     the newest queued video time (else 1 s on), so frames held for an audio clock that no longer
//     moves go out;
//   - an emptied audio queue (a track switch flushed it) while the reader waits for room in a full
//     video queue: the wait is taken in slices, and while the selected audio's queue stays empty
//     the video queue takes packets up to its reserve, so the reader reaches the audio that the
//     clock, and with it the video output, waits for. This holds for every source.
//
// Thread: the read thread only; the records are its own.
#pragma once

#include <cstdint>

struct AVPacket;
struct OvraPlayer;

namespace ovra::engine {

struct BlurayAudioDepletion {
    int64_t audio_seen_us = 0;      // the last time the audio queue held, or was handed, a packet
    int64_t depleted_since_us = 0;  // 0: not depleted
    int32_t dropped = 0;            // non-key video packets dropped in this depletion
};

// Every packet read (of the stream `stream_index`), before it is routed.
void note_bluray_audio_depletion(OvraPlayer* player, BlurayAudioDepletion& depletion, int32_t stream_index,
                                 int64_t now_us);

// Queues a packet of the selected video stream, or drops it under a depletion (see above); takes
// it beyond the capacity while the selected audio starves.
void queue_video_packet(OvraPlayer* player, BlurayAudioDepletion& depletion, AVPacket* packet, uint64_t epoch,
                        int64_t now_us);

// With the queue diagnostics; `since_us` is the start of the starvation (0: none).
void check_bluray_audio_starvation(OvraPlayer* player, int64_t& since_us, int64_t now_us);

}  // namespace ovra::engine
