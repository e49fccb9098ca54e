// The read thread's half of the Blu-ray clip-boundary audio remap: a title's next clip may carry
// the playing audio track on another PID, which FFmpeg shows as another stream. A candidate is
// an unselected audio stream of the same codec, channel count and sample rate and the same
// language (or either has none); never while the user chose the track; at most one remap per 5 s.
//
// Two ways lead to the remap (ovra_commit_bluray_clip_boundary_audio_remap):
//   - the audio queue has run dry for more than 2 s while a candidate's packets arrive: the lane
//     follows it and the packet is queued;
//   - a candidate's packets arrive while the old stream's audio is still queued (the reader runs
//     ahead of playback): they are held, at most the audio queue's capacity (the oldest go
//     first), and once the audio queue is empty and the held packets cover at least 1 s, the
//     lane follows the candidate, the held packets queued in their order. A packet of the
//     selected stream from after the held ones in the source ends the hold (the old stream
//     still plays; the old stream's last frame, which the demuxer hands out late when the
//     source ends, has no position and does not); so does a seek (the epoch moved on). At the title's end the read thread waits for the audio queue
//     to empty before the drain, then follows likewise.
//
// Thread: the read thread only; the watch and its held packets are its own.
#pragma once

#include <cstdint>
#include <deque>

struct AVPacket;
struct OvraPlayer;

namespace ovra::engine {

struct BlurayAudioFollow {
    BlurayAudioFollow() = default;
    ~BlurayAudioFollow();
    BlurayAudioFollow(const BlurayAudioFollow&) = delete;
    BlurayAudioFollow& operator=(const BlurayAudioFollow&) = delete;

    int64_t last_remap_us = 0;
    int64_t unselected_since_us = 0;  // 0: no note
    // The hold: packets of `held_stream`, read under `held_epoch` while `held_from` was selected.
    std::deque<AVPacket*> held;
    int32_t held_stream = -1;
    int32_t held_from = -1;
    uint64_t held_epoch = 0;
    // The last candidate verdict (the language test reads the playlist, so it is kept).
    int32_t judged_stream = -1;
    int32_t judged_against = -1;
    bool judged_candidate = false;
};

// A packet of no selected stream of a libbluray title. true: it was queued or held (consumed).
bool follow_bluray_audio_clip_boundary(OvraPlayer* player, BlurayAudioFollow& follow, AVPacket* packet, uint64_t epoch,
                                       int64_t now_us);

// A packet of the selected audio stream was read: the held packets were no clip boundary.
void note_selected_bluray_audio_packet(BlurayAudioFollow& follow, const AVPacket* packet);

// The title's end under `epoch`, before the drain: with packets held, waits until the audio
// queue is empty (an abort, a seek or 5 s without progress outside a pause give up and drop
// them), then follows the held stream.
void follow_bluray_audio_at_title_end(OvraPlayer* player, BlurayAudioFollow& follow, uint64_t epoch);

}  // namespace ovra::engine
