// SyncClock: the player's playback clock, an audio clock in microseconds.
//
// The audio decode thread moves it to each delivered frame's pts until the host reports what
// its audio output really plays (ovra_update_audio_clock); from then on the clock is
// "external" and only host reports (and the read thread's pushes) move it. A reset keeps the
// external mode only while the host's audio output is active.
//
// Every field is atomic, so readers never lock; the clock mutex only serialises the two
// conditional writers (host push and decode update), so a decode update can never overwrite
// a host position once the external flag is set. The video output gate asks
// ovra_sync_compute_video_delay for each frame: 0 means drop, anything else deliver.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "core/include/ovidra_core_runtime.h"

struct OvraSyncClock {
    std::atomic<int64_t> audio_clock_us{0};
    std::atomic<int64_t> rate{1000000};  // playback rate x 1,000,000
    std::atomic<int64_t> frame_duration_us{33333};
    std::atomic<uint8_t> external_clock{0};
    std::atomic<uint8_t> audio_output_active{0};
    // Accepted jump window of the decode-driven clock, seconds.
    double jump_window_back = -2.0;
    double jump_window_forward = 5.0;
    pthread_mutex_t mutex;  // priority inheritance where the platform has it
    bool mutex_ready = false;
};

namespace ovra::engine {

void sync_destroy(OvraSyncClock* clock);
// Rate in micro-units from a rate already clamped by the caller, rounded to nearest.
void sync_set_rate(OvraSyncClock* clock, double rate);

}  // namespace ovra::engine
