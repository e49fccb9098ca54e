#include "core/engine/sync_clock.h"

#include <cmath>

#include "core/include/ovidra_core_media.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

constexpr double kDefaultSyncThreshold = 0.04;
constexpr double kDefaultAheadThreshold = 0.15;
constexpr double kDefaultSkipThreshold = 0.5;

double threshold_or(double value, double fallback) { return value > 0.0 ? value : fallback; }

double seconds(int64_t us) { return static_cast<double>(us) / 1000000.0; }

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

void sync_destroy(OvraSyncClock* clock) {
    if (!clock || !clock->mutex_ready) return;
    pthread_mutex_destroy(&clock->mutex);
    clock->mutex_ready = false;
}

void sync_set_rate(OvraSyncClock* clock, double rate) { clock->rate.store(std::llround(rate * 1000000.0)); }

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

void ovra_sync_init(OvraSyncClock* clock) {
    if (!clock) return;
    clock->audio_clock_us.store(0);
    clock->rate.store(1000000);
    clock->frame_duration_us.store(33333);
    clock->external_clock.store(0);
    clock->audio_output_active.store(0);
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
    clock->audio_clock_us.store(0);
    if (clock->frame_duration_us.load() < 1000) clock->frame_duration_us.store(33333);
    if (!clock->audio_output_active.load()) clock->external_clock.store(0);
}

void ovra_sync_update_audio_clock(OvraSyncClock* clock, double secs) {
    if (clock) clock->audio_clock_us.store(static_cast<int64_t>(secs * 1000000.0));
}

void ovra_sync_push_external_audio_clock(OvraSyncClock* clock, double secs) {
    if (!clock) return;
    pthread_mutex_lock(&clock->mutex);
    clock->external_clock.store(1);
    clock->audio_clock_us.store(static_cast<int64_t>(secs * 1000000.0));
    pthread_mutex_unlock(&clock->mutex);
}

int32_t ovra_sync_update_audio_clock_from_decode(OvraSyncClock* clock, double secs) {
    if (!clock) return 0;
    pthread_mutex_lock(&clock->mutex);
    const bool stored = clock->external_clock.load() == 0;
    if (stored) clock->audio_clock_us.store(static_cast<int64_t>(secs * 1000000.0));
    pthread_mutex_unlock(&clock->mutex);
    return stored ? 1 : 0;
}

double ovra_sync_get_audio_clock(OvraSyncClock* clock) { return clock ? seconds(clock->audio_clock_us.load()) : 0.0; }

double ovra_sync_compute_video_delay(OvraSyncClock* clock, const SyncPolicy* policy, double pts) {
    if (!clock) return 0.0;
    // The policy's sync, ahead and skip thresholds sit at bytes 368, 376 and 384.
    const double sync = threshold_or(policy ? policy->d368 : 0.0, kDefaultSyncThreshold);
    const double ahead = threshold_or(policy ? policy->d376 : 0.0, kDefaultAheadThreshold);
    const double skip = threshold_or(policy ? policy->d384 : 0.0, kDefaultSkipThreshold);

    double diff = pts - ovra_sync_get_audio_clock(clock);
    const double rate = static_cast<double>(clock->rate.load()) / 1000000.0;
    if (rate > 0.0 && rate != 1.0) diff /= rate;
    const double frame = seconds(clock->frame_duration_us.load());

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
        const double ratio = 1.0 - std::fabs(diff) / skip;
        delay = frame * std::fmax(ratio, 0.1);
        OVRA_LOG(kDebug, ovra::log::kTagSync, "video behind: %.3fs, ratio=%.2f delay=%.4fs", diff, ratio, delay);
    }
    return std::fmin(std::fmax(delay, 0.0), 1.0);
}

void ovra_sync_set_frame_duration(OvraSyncClock* clock, double secs) {
    if (!clock || !(secs > 0.001 && secs < 1.0)) return;
    clock->frame_duration_us.store(std::llround(secs * 1000000.0));
}

}  // extern "C"
