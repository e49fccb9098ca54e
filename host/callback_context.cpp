/*
 * Records playback milestones and clears per-open state for one core session. The groups are
 * locked one at a time, and a group whose lock reports poisoned is skipped and keeps its content.
 * An open runs reset_for_open first and mark_open_started after it, because the reset wipes the
 * timing record. The first picture then turns the stored open or seek start into a latency.
 */
#include "host/callback_context.h"

#include <limits>

namespace ovidra::coreovra {

// Rounds down: 1.9 ms gives 1 and anything under one millisecond gives 0. The sign check comes
// first because a negative count cast to unsigned would become a huge number.
std::uint64_t whole_milliseconds(runtime::Duration duration) {
  if (duration.count() < 0) return 0;
  return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

CoreCallbackContext::CoreCallbackContext(audio::AudioDevice& device, const runtime::Clock& clock_in)
    : clock(clock_in), audio_output(device, clock_in) {}

// Leaves shutdown, audio_disabled, preview_colours and cloud_lease as they are, since those belong
// to the session and not to one open.
void CoreCallbackContext::reset_for_open() {
  first_video_frame.store(false, std::memory_order_release);
  native_video_frame.store(false, std::memory_order_release);
  first_audio_frame.store(false, std::memory_order_release);
  position_hint.store(0.0, std::memory_order_release);
  fallback_frame_sequence.store(0, std::memory_order_release);
  fallback_frame_converted_at_ms.store(0, std::memory_order_release);
  if (auto pacing = fallback_pacing.lock(); !pacing.poisoned()) pacing->reset();
  if (auto frame = fallback_frame.lock(); !frame.poisoned()) frame->reset();
  if (auto event = last_event.lock(); !event.poisoned()) event->reset();
  if (auto stored = status.lock(); !stored.poisoned()) *stored = CoreStatus{};
  if (auto cues = subtitle_events.lock(); !cues.poisoned()) cues->clear();
  if (auto stored = timing.lock(); !stored.poisoned()) *stored = CoreTiming{};
  std::lock_guard lock(seek_landing_mutex);
  seek_landing = SeekLanding{};
}

void CoreCallbackContext::mark_open_started(runtime::MonotonicTime started_at,
                                            std::optional<std::uint64_t> source_resolve_ms) {
  auto stored = timing.lock();
  if (stored.poisoned()) return;
  stored->open_started_at = started_at;
  stored->source_resolve_ms = source_resolve_ms;
}

void CoreCallbackContext::record_open_timing(runtime::Duration core_open) {
  auto stored = timing.lock();
  if (!stored.poisoned()) stored->core_open_ms = whole_milliseconds(core_open);
}

// The startup time is written only while it is empty, and the seek start is taken out by the
// exchange, so later pictures change nothing until another seek is marked. With an open at 1000 ms
// and a picture at 1450 ms, startup_first_video_ms becomes 450. One picture can settle both
// values.
void CoreCallbackContext::mark_first_video_frame() {
  // Read before the lock, so waiting for it does not lengthen the latency.
  const runtime::MonotonicTime now = clock.monotonic_now();
  bool burst_ended = false;
  {
    auto stored = timing.lock();
    if (stored.poisoned()) return;
    if (!stored->startup_first_video_ms && stored->open_started_at) {
      stored->startup_first_video_ms = whole_milliseconds(now - *stored->open_started_at);
      burst_ended = true;
    }
    const std::optional<runtime::MonotonicTime> seek_started = std::exchange(stored->seek_started_at, std::nullopt);
    if (seek_started) {
      stored->last_seek_latency_ms = whole_milliseconds(now - *seek_started);
      burst_ended = true;
    }
  }
  // Called after the inner block has released the timing lock, as allocation_burst_ended requires.
  if (burst_ended) allocation_burst_ended();
}

// A second seek before a picture arrives overwrites the first start, so the latency counts from
// the latest seek.
void CoreCallbackContext::mark_seek_started() {
  const runtime::MonotonicTime now = clock.monotonic_now();
  auto stored = timing.lock();
  if (!stored.poisoned()) stored->seek_started_at = now;
}

void CoreCallbackContext::reset_video_frames() {
  if (auto pacing = fallback_pacing.lock(); !pacing.poisoned()) pacing->reset();
  if (auto frame = fallback_frame.lock(); !frame.poisoned()) frame->reset();
}

void CoreCallbackContext::clear_subtitle_events() {
  auto cues = subtitle_events.lock();
  if (!cues.poisoned()) cues->clear();
}

}  // namespace ovidra::coreovra
