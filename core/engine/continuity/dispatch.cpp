// Callback dispatch frames: the host pushes a caller-owned frame on a per-thread stack for the
// length of one video or audio callback, so that a token can only be captured on the thread and
// inside the callback that delivers the frame. Thread-local, so no lock.
#include <climits>
#include <cstring>

#include "core/engine/continuity/coordinator.h"

namespace {

thread_local ContinuityVideoDispatchFrame* s_current_video_dispatch = nullptr;
thread_local ContinuityAudioDispatchFrame* s_current_audio_dispatch = nullptr;

template <typename Frame>
void push(Frame* frame, Frame** top, OvraPlayer* player, int64_t pts_us) {
    std::memset(frame, 0, sizeof *frame);
    frame->previous = *top;
    frame->player = player;
    frame->pts_us = pts_us;
    frame->active = 1;
    *top = frame;
}

// A frame that is not on top stays as it is: ending it would cut the frames above it loose.
template <typename Frame>
void pop(Frame* frame, Frame** top) {
    if (!frame || !frame->active || *top != frame) return;
    *top = frame->previous;
    std::memset(frame, 0, sizeof *frame);
}

}  // namespace

namespace ovra::engine::continuity {

ContinuityVideoDispatchFrame* current_video_dispatch() { return s_current_video_dispatch; }
ContinuityAudioDispatchFrame* current_audio_dispatch() { return s_current_audio_dispatch; }

}  // namespace ovra::engine::continuity

extern "C" {

int32_t ovra_playback_continuity_begin_video_callback_dispatch(ContinuityVideoDispatchFrame* frame, OvraPlayer* player,
                                                               int64_t pts_us, uint64_t frame_identity) {
    if (!frame || !player || pts_us == INT64_MIN || frame_identity == 0 || frame->active) return 0;
    push(frame, &s_current_video_dispatch, player, pts_us);
    frame->frame_identity = frame_identity;
    return 1;
}

void ovra_playback_continuity_end_video_callback_dispatch(ContinuityVideoDispatchFrame* frame) {
    pop(frame, &s_current_video_dispatch);
}

int32_t ovra_playback_continuity_begin_audio_callback_dispatch(ContinuityAudioDispatchFrame* frame, OvraPlayer* player,
                                                               int64_t pts_us, uint64_t sample_count,
                                                               uint64_t audio_identity) {
    if (!frame || !player || pts_us == INT64_MIN || sample_count == 0 || audio_identity == 0 || frame->active) return 0;
    push(frame, &s_current_audio_dispatch, player, pts_us);
    frame->sample_count = sample_count;
    frame->audio_identity = audio_identity;
    return 1;
}

void ovra_playback_continuity_end_audio_callback_dispatch(ContinuityAudioDispatchFrame* frame) {
    pop(frame, &s_current_audio_dispatch);
}

}  // extern "C"
