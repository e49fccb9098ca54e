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
//
// A medium without working audio has nothing to move an audio clock, so the clock runs on the
// monotonic clock instead (the system master): from the first picture of a run (a play, a seek),
// held while paused or buffering, restarted from a late picture when the video stalled, and at
// the end running on only to the end of the last picture. A host clock (external) always wins.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "core/include/ovidra_core_runtime.h"

struct OvraPlayer;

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
    // System master (no audio): audio_clock_us is where the run stood at system_since_us, a
    // monotonic time; the run is read under system_sequence (odd while a writer, holding the
    // mutex, changes it) and never passes system_end_us.
    std::atomic<uint8_t> system_master{0};
    std::atomic<uint8_t> system_mode{0};  // SystemRun
    std::atomic<uint32_t> system_sequence{0};
    std::atomic<int64_t> system_since_us{0};
    std::atomic<int64_t> system_end_us{INT64_MAX};
};

namespace ovra::engine {

// What the system master does now.
enum class SystemRun : uint8_t {
    kIdle = 0,         // holds until playback starts
    kArmed = 1,        // the next picture starts the run at its time
    kRunning = 2,      // moves with the monotonic clock at the playback rate
    kPaused = 3,       // holds; runs on from here when playback resumes
    kPausedArmed = 4,  // holds; armed again when playback resumes
};

void sync_destroy(OvraSyncClock* clock);
// The master for the medium about to play: the system clock when no audio drives the clock.
void sync_choose_system_master(OvraSyncClock* clock, bool on);
// The system master follows the player's state (OVRA_STATE_*): it runs only while Playing.
void sync_follow_state(OvraSyncClock* clock, uint32_t new_state);
// The system master meets a picture about to go to the host (decoded, or a compressed packet the
// host decodes): the first of a run starts it at the picture's time, a stalled one restarts it.
void sync_note_picture(OvraSyncClock* clock, double pts);
// The system master stops at `seconds` (the end of the last picture) once it gets there.
void sync_run_until(OvraSyncClock* clock, double seconds);

// The player's side (sync_clock_master.cpp). At every state change: entering Playing chooses the
// master from the medium (the system clock unless an audio stream is selected and its decoder
// open), then the system master follows the state.
void follow_state_with_clock(OvraPlayer* player, uint32_t new_state);
// A drained medium on the system master: its clock runs on to the end of the last picture shown.
void run_clock_to_video_tail(OvraPlayer* player);
// Rate in micro-units from a rate already clamped by the caller, rounded to nearest.
void sync_set_rate(OvraSyncClock* clock, double rate);

}  // namespace ovra::engine
