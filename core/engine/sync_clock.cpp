/*
 * Keeps the playback time in microseconds and turns each picture's pts into the delay before it is
 * shown. The time is either a stored audio position or, when the system master drives, a base
 * position plus the monotonic time elapsed since, scaled by the rate. Both share audio_clock_us,
 * so a change of master leaves the last stored position in place. Changes to a run go through
 * change_run or change_run_locked, which hold the mutex and bracket the stores with a sequence
 * number, while readers retry instead of locking. ovra_sync_init must come first because it
 * creates the mutex, and sync_destroy ends its life.
 */
#include "core/engine/sync_clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/include/ovidra_core.h"
#include "core/include/ovidra_core_media.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

constexpr double kDefaultSyncThreshold = 0.04;
constexpr double kDefaultAheadThreshold = 0.15;
constexpr double kDefaultSkipThreshold = 0.5;

// A zero, negative or NaN value selects the fallback, so a threshold cannot be switched off by
// setting it to 0.
double threshold_or(double value, double fallback) { return value > 0.0 ? value : fallback; }

// A picture this far behind the running system clock means the video stalled (a slow read, a
// decoder catching up): the clock starts again from it rather than dropping every picture.
constexpr double kStallSeconds = 1.0;

double seconds(int64_t us) { return static_cast<double>(us) / 1000000.0; }

int64_t monotonic_now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One consistent reading of the system master's run.
struct Run {
    SystemRun mode;
    int64_t base_us;
    int64_t since_us;
    int64_t end_us;
    int64_t rate;
};

// The five loads are separate, so the result is consistent only under the mutex or inside the
// sequence check of read_run.
Run load_run(const OvraSyncClock* clock) {
    return Run{static_cast<SystemRun>(clock->system_mode.load()), clock->audio_clock_us.load(),
               clock->system_since_us.load(), clock->system_end_us.load(), clock->rate.load()};
}

// Lock-free read: an odd sequence means that a change is under way, and a sequence that differs
// after the loads means that one happened in between. Either way the reading is thrown away and
// tried again, so a writer must keep the odd phase short.
Run read_run(const OvraSyncClock* clock) {
    for (;;) {
        const uint32_t sequence = clock->system_sequence.load();
        if (sequence & 1u) continue;  // a writer holds it for a few stores
        const Run run = load_run(clock);
        if (clock->system_sequence.load() == sequence) return run;
    }
}

// Only a running clock moves. With a base of 10 s, 2 s elapsed and a rate of 1,500,000, it stands
// at 13 s. Elapsed time is floored at 0 because now_us may have been read before a writer stored a
// later since_us.
int64_t position_us(const Run& run, int64_t now_us) {
    if (run.mode != SystemRun::kRunning) return run.base_us;
    const double elapsed = static_cast<double>(std::max<int64_t>(now_us - run.since_us, 0));
    const auto moved = static_cast<int64_t>(elapsed * static_cast<double>(run.rate) / 1000000.0);
    // The end limits the movement but never pulls the position below its base, even when end_us
    // lies before it.
    return std::min(run.base_us + moved, std::max(run.end_us, run.base_us));
}

bool system_clock_drives(const OvraSyncClock* clock) {
    return clock->system_master.load() && !clock->external_clock.load();
}

// Changes the run; the caller holds the clock mutex. The sequence brackets the stores so that
// readers see all of them or none.
template <typename Change>
void change_run_locked(OvraSyncClock* clock, Change change) {
    // Makes the sequence odd until the second increment below. The mutex is what keeps two writers
    // apart; without it, two overlapping increments would make the sequence look even in the
    // middle of a change.
    clock->system_sequence.fetch_add(1);
    const int64_t now = monotonic_now_us();
    Run run = load_run(clock);
    change(run, now);
    clock->system_mode.store(static_cast<uint8_t>(run.mode));
    clock->audio_clock_us.store(run.base_us);
    clock->system_since_us.store(run.since_us);
    clock->system_end_us.store(run.end_us);
    clock->rate.store(run.rate);
    clock->system_sequence.fetch_add(1);
}

class ClockLock {
  public:
    explicit ClockLock(OvraSyncClock* clock) : clock_(clock) { pthread_mutex_lock(&clock_->mutex); }
    ~ClockLock() { pthread_mutex_unlock(&clock_->mutex); }
    ClockLock(const ClockLock&) = delete;
    ClockLock& operator=(const ClockLock&) = delete;

  private:
    OvraSyncClock* clock_;
};

template <typename Change>
void change_run(OvraSyncClock* clock, Change change) {
    ClockLock lock(clock);
    change_run_locked(clock, change);
}

// Holds the run where it is now.
void hold(Run& run, int64_t now, SystemRun mode) {
    run.base_us = position_us(run, now);
    run.mode = mode;
}

// A seek's preroll picture never takes the clock back before the target.
void note_picture(OvraSyncClock* clock, double pts) {
    // The bound keeps the conversion inside int64_t: 9.0e12 s is 9.0e18 us, just under the limit
    // of about 9.22e18.
    if (!std::isfinite(pts) || std::fabs(pts) > 9.0e12) return;
    const auto pts_us = static_cast<int64_t>(pts * 1000000.0);
    const auto mode = static_cast<SystemRun>(clock->system_mode.load());
    if (mode == SystemRun::kArmed) {
        change_run(clock, [&](Run& run, int64_t now) {
            if (run.mode != SystemRun::kArmed) return;
            // With the base at a seek target of 10.0 s, a picture at 9.6 s starts the run at 10.0
            // and one at 10.2 s starts it at 10.2.
            run.base_us = std::max(run.base_us, pts_us);
            run.since_us = now;
            run.mode = SystemRun::kRunning;
        });
    } else if (mode == SystemRun::kRunning) {
        const int64_t stall_us = static_cast<int64_t>(kStallSeconds * 1000000.0);
        // With the clock at 12.0 s, a picture at 11.2 s changes nothing, while one at 10.9 s is
        // more than a second late and restarts the clock at 10.9.
        if (pts_us >= position_us(read_run(clock), monotonic_now_us()) - stall_us) return;
        int64_t was_us = -1;
        change_run(clock, [&](Run& run, int64_t now) {
            if (run.mode != SystemRun::kRunning || pts_us >= position_us(run, now) - stall_us) return;
            was_us = position_us(run, now);
            run.base_us = pts_us;
            run.since_us = now;
        });
        if (was_us >= 0)
            OVRA_LOG(kInfo, ovra::log::kTagSync, "system clock restarted at a stalled picture: %.3fs (was %.3fs)", pts,
                     seconds(was_us));
    }
}

// Priority inheritance lets a low-priority holder of the mutex run at the priority of a thread
// waiting for it. If the attribute is refused, it is rebuilt from scratch so that the mutex gets
// default settings.
void create_clock_mutex(OvraSyncClock* clock) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    const int err = pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    if (err != 0) {
        OVRA_LOG(kWarning, ovra::log::kTagSync,
                 "PTHREAD_PRIO_INHERIT not supported (err=%d), clock_mutex uses default protocol", err);
        pthread_mutexattr_destroy(&attr);
        pthread_mutexattr_init(&attr);
    }
    pthread_mutex_init(&clock->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    clock->mutex_ready = true;
}

}  // namespace

// mutex_ready makes a second call harmless and lets a later ovra_sync_init create the mutex again.
void sync_destroy(OvraSyncClock* clock) {
    if (!clock || !clock->mutex_ready) return;
    pthread_mutex_destroy(&clock->mutex);
    clock->mutex_ready = false;
}

void sync_set_rate(OvraSyncClock* clock, double rate) {
    const int64_t micro = std::llround(rate * 1000000.0);
    if (!clock->system_master.load()) {
        clock->rate.store(micro);
        return;
    }
    change_run(clock, [&](Run& run, int64_t now) {
        // The position reached so far is fixed at the old rate first; otherwise the new rate would
        // apply to the whole time since since_us and the clock would jump. After 4 s at normal
        // speed, a switch to 2x would move it from 4 s to 8 s.
        run.base_us = position_us(run, now);
        run.since_us = now;
        run.rate = micro;
    });
}

void sync_choose_system_master(OvraSyncClock* clock, bool on) {
    if (!clock || clock->system_master.load() == (on ? 1 : 0)) return;
    {
        // The mode and the master flag change under one lock, so a decode update, which takes the
        // same mutex, cannot see one without the other.
        ClockLock lock(clock);
        change_run_locked(clock, [&](Run& run, int64_t now) {
            run.mode = SystemRun::kIdle;
            run.since_us = now;
            // Forgets the end of the previous medium, which would otherwise stop the new run
            // there.
            run.end_us = INT64_MAX;
        });
        clock->system_master.store(on ? 1 : 0);
    }
    OVRA_LOG(kInfo, ovra::log::kTagSync, "clock master: %s", on ? "system (no audio)" : "audio");
}

// Does nothing while audio is the master. Entering Playing resumes a paused run from its position,
// but an idle or paused-armed one only becomes armed and waits for a picture.
void sync_follow_state(OvraSyncClock* clock, uint32_t new_state) {
    if (!clock || !clock->system_master.load()) return;
    change_run(clock, [&](Run& run, int64_t now) {
        switch (new_state) {
            case OVRA_STATE_PLAYING:
                if (run.mode == SystemRun::kPaused) {
                    run.mode = SystemRun::kRunning;
                    // The time spent paused must not count as elapsed, so the run is measured from
                    // now.
                    run.since_us = now;
                } else if (run.mode != SystemRun::kRunning) {
                    run.mode = SystemRun::kArmed;
                }
                break;
            case OVRA_STATE_PAUSED:
            case OVRA_STATE_BUFFERING:
                // A run that has just been held is now kPaused, so the next test cannot match it
                // as well. An armed run has no position to hold and only remembers to arm again.
                if (run.mode == SystemRun::kRunning) hold(run, now, SystemRun::kPaused);
                if (run.mode == SystemRun::kArmed) run.mode = SystemRun::kPausedArmed;
                break;
            case OVRA_STATE_COMPLETED:
                // Running on to the end of the last picture, when the drain said where that is.
                if (run.end_us == INT64_MAX) hold(run, now, SystemRun::kIdle);
                break;
            default:
                hold(run, now, SystemRun::kIdle);
                break;
        }
    });
}

void sync_note_picture(OvraSyncClock* clock, double pts) {
    if (clock && system_clock_drives(clock)) note_picture(clock, pts);
}

void sync_run_until(OvraSyncClock* clock, double secs) {
    if (!clock || !clock->system_master.load() || !std::isfinite(secs)) return;
    change_run(clock, [&](Run& run, int64_t now) {
        // An end already passed becomes the current position, so the clock stops where it is
        // instead of stepping back.
        run.end_us = std::max(static_cast<int64_t>(secs * 1000000.0), position_us(run, now));
    });
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

// Can be called again on a clock in use: the values return to their defaults, but an existing
// mutex is kept, since initialising a live mutex again is undefined.
void ovra_sync_init(OvraSyncClock* clock) {
    if (!clock) return;
    clock->audio_clock_us.store(0);
    clock->rate.store(1000000);
    clock->frame_duration_us.store(33333);
    clock->external_clock.store(0);
    clock->audio_output_active.store(0);
    clock->system_master.store(0);
    clock->system_mode.store(static_cast<uint8_t>(SystemRun::kIdle));
    clock->system_end_us.store(INT64_MAX);
    if (!clock->mutex_ready) create_clock_mutex(clock);
}

void ovra_sync_set_external_clock(OvraSyncClock* clock, int32_t on) {
    if (clock) clock->external_clock.store(on ? 1 : 0);
}

void ovra_sync_set_audio_output_active(OvraSyncClock* clock, int32_t on) {
    if (clock) clock->audio_output_active.store(on ? 1 : 0);
}

void ovra_sync_reset(OvraSyncClock* clock) {
    if (!clock) return;
    if (clock->system_master.load()) {
        // A seek or a stop: a running clock waits for the first picture at the new position.
        change_run(clock, [](Run& run, int64_t) {
            run.base_us = 0;
            run.end_us = INT64_MAX;
            if (run.mode == SystemRun::kRunning) run.mode = SystemRun::kArmed;
        });
    } else {
        clock->audio_clock_us.store(0);
    }
    // A stored duration under 1 ms goes back to 33,333 us, about 30 pictures a second.
    if (clock->frame_duration_us.load() < 1000) clock->frame_duration_us.store(33333);
    if (!clock->audio_output_active.load()) clock->external_clock.store(0);
}

void ovra_sync_update_audio_clock(OvraSyncClock* clock, double secs) {
    if (!clock) return;
    const auto us = static_cast<int64_t>(secs * 1000000.0);
    if (!clock->system_master.load()) {
        clock->audio_clock_us.store(us);
        return;
    }
    // The base and its time move together, so a running clock continues from the new position
    // without adding time that elapsed before the update.
    change_run(clock, [&](Run& run, int64_t now) {
        run.base_us = us;
        run.since_us = now;
    });
}

void ovra_sync_push_external_audio_clock(OvraSyncClock* clock, double secs) {
    if (!clock) return;
    const auto us = static_cast<int64_t>(secs * 1000000.0);
    // The flag and the position are stored under one lock. A decode update tests the flag under
    // the same lock, so it runs entirely before this push or is refused after it.
    ClockLock lock(clock);
    clock->external_clock.store(1);
    if (!clock->system_master.load()) {
        clock->audio_clock_us.store(us);
        return;
    }
    change_run_locked(clock, [&](Run& run, int64_t now) {
        run.base_us = us;
        run.since_us = now;
    });
}

// Returns 1 when the decoded position was taken and 0 when a host clock is in charge or the clock
// is null.
int32_t ovra_sync_update_audio_clock_from_decode(OvraSyncClock* clock, double secs) {
    if (!clock) return 0;
    ClockLock lock(clock);
    const bool stored = clock->external_clock.load() == 0;
    if (!stored) return 0;
    // Sound that starts flowing later (a track turned on) takes the clock from the system master.
    if (clock->system_master.load()) {
        // The run has to go idle before the master flag falls, so that no running mode is left
        // behind for the next time the system master is chosen.
        change_run_locked(clock, [](Run& run, int64_t) { run.mode = SystemRun::kIdle; });
        clock->system_master.store(0);
    }
    clock->audio_clock_us.store(static_cast<int64_t>(secs * 1000000.0));
    return 1;
}

double ovra_sync_get_audio_clock(OvraSyncClock* clock) {
    if (!clock) return 0.0;
    if (!system_clock_drives(clock)) return seconds(clock->audio_clock_us.load());
    return seconds(position_us(read_run(clock), monotonic_now_us()));
}

double ovra_sync_compute_video_delay(OvraSyncClock* clock, const SyncPolicy* policy, double pts) {
    if (!clock) return 0.0;
    // Must come before the clock is read below: the first picture of an armed run sets the clock
    // to its own time and so finds a difference near 0 instead of a large lead.
    sync_note_picture(clock, pts);
    // The policy's sync, ahead and skip thresholds sit at bytes 368, 376 and 384.
    const double sync = threshold_or(policy ? policy->d368 : 0.0, kDefaultSyncThreshold);
    const double ahead = threshold_or(policy ? policy->d376 : 0.0, kDefaultAheadThreshold);
    const double skip = threshold_or(policy ? policy->d384 : 0.0, kDefaultSkipThreshold);

    double diff = pts - ovra_sync_get_audio_clock(clock);
    const double rate = static_cast<double>(clock->rate.load()) / 1000000.0;
    // The difference is in media time and the delay in real time: at 2x, a lead of 0.4 s passes in
    // 0.2 s.
    if (rate > 0.0 && rate != 1.0) diff /= rate;
    const double frame = seconds(clock->frame_duration_us.load());

    // Stays one frame for a lead between the sync and ahead thresholds, 0.1 s with the defaults
    // for example, and for a NaN pts, which fails every comparison below.
    double delay = frame;
    if (std::fabs(diff) < sync) {
        delay = frame;
    } else if (diff > ahead) {
        delay = diff;
        OVRA_LOG(kDebug, ovra::log::kTagSync, "video ahead: %.3fs, delay=%.3fs", diff, diff);
    } else if (diff < -skip) {
        delay = 0.0;
        OVRA_LOG(kDebug, ovra::log::kTagSync, "video behind: %.3fs, skip frame", diff);
    } else if (diff <= -sync) {  // a lag of exactly the sync threshold is already behind
        // The further behind, the shorter the delay: with default thresholds, a lag of 0.2 s gives
        // a ratio of 0.6, so a frame of 0.033 s waits 0.02 s. The floor of 0.1 keeps the delay
        // above 0, which would mean a drop.
        const double ratio = 1.0 - std::fabs(diff) / skip;
        delay = frame * std::fmax(ratio, 0.1);
        OVRA_LOG(kDebug, ovra::log::kTagSync, "video behind: %.3fs, ratio=%.2f delay=%.4fs", diff, ratio, delay);
    }
    return std::fmin(std::fmax(delay, 0.0), 1.0);
}

void ovra_sync_set_frame_duration(OvraSyncClock* clock, double secs) {
    // The positive form of the range test also rejects NaN. A rejected value leaves the previous
    // duration in force.
    if (!clock || !(secs > 0.001 && secs < 1.0)) return;
    clock->frame_duration_us.store(std::llround(secs * 1000000.0));
}

}  // extern "C"
