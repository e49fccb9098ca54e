// CoreCallbackContext: the record through which libOvidraCore's callbacks reach the host, one per
// core session. Its address is the user data of every callback of the session's player, so it
// never moves while the player exists; the session frees it only after ovra_destroy returned.
//
// The callbacks (core_callbacks.h) only record what they are told, each group under its own lock,
// and return at once; the snapshot and the subtitle command read the groups on the page's behalf.
// Groups marked "per open" are cleared by reset_for_open before every core open. Locks are held
// only for a copy and never two at once by a callback; readers nest: the window's inner lock, then
// timing, then the session's own locks, then last_event.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/runtime/clock.h"
#include "common/runtime/heap_return.h"
#include "common/runtime/poisonable.h"
#include "core/include/ovidra_core.h"
#include "host/audio_output.h"
#include "host/seek_landing_records.h"
#include "host/fallback_frame.h"
#include "host/native_video_state.h"
#include "host/subtitle_cues.h"

namespace ovidra::coreovra {

struct CoreStatus {
  std::optional<double> download_speed_bps;
  std::optional<std::string> last_error;
  std::optional<std::int32_t> last_error_code;  // the OVRA_ERR_* code of last_error
  std::optional<float> buffering_progress;
  std::optional<std::int32_t> prepare_stage;
  std::optional<float> prepare_progress;
  std::optional<runtime::MonotonicTime> last_speed_sample_at;
};

struct CoreTiming {
  std::optional<std::uint64_t> source_resolve_ms;
  std::optional<std::uint64_t> core_open_ms;
  std::optional<std::uint64_t> startup_first_video_ms;
  std::optional<std::uint64_t> last_seek_latency_ms;
  std::optional<runtime::MonotonicTime> open_started_at;
  std::optional<runtime::MonotonicTime> seek_started_at;
  std::optional<runtime::MonotonicTime> buffering_started_at;
  std::uint64_t buffering_count = 0;
  std::uint64_t buffering_duration_ms = 0;
};

// Where wall-time pacing of fallback frames started: the frame time and the instant it was due.
struct FallbackPacing {
  double pts = 0.0;
  runtime::MonotonicTime instant{};
};

// Whole milliseconds of a duration, saturating; 0 for a negative one.
std::uint64_t whole_milliseconds(runtime::Duration duration);

struct CloudLeaseRefresh;  // cloud_lease.h

struct CoreCallbackContext {
  CoreCallbackContext(audio::AudioDevice& device, const runtime::Clock& clock);

  const runtime::Clock& clock;
  runtime::Sleeper* sleeper = &runtime::system_sleeper();                     // the fallback pacing's sleeps
  NativeVideoState native_video;                                              // the window's view slot
  runtime::Poisonable<double (*)(OvraPlayer*)> core_clock{nullptr};           // ovra_get_current_time, for pacing
  runtime::Poisonable<std::optional<PlaybackCoreVideoFrame>> fallback_frame;  // per open
  runtime::Poisonable<std::optional<FallbackPacing>> fallback_pacing;         // per open
  std::atomic<std::uint64_t> fallback_frame_sequence{0};                      // per open
  std::atomic<std::int64_t> fallback_frame_converted_at_ms{0};                // per open
  std::atomic<double> position_hint{0.0};                                     // per open
  runtime::Poisonable<std::optional<std::string>> last_event;                 // per open
  runtime::Poisonable<CoreStatus> status;                                     // per open
  runtime::Poisonable<SubtitleCueQueue> subtitle_events;                      // per open
  runtime::Poisonable<CoreTiming> timing;                                     // per open
  std::mutex seek_landing_mutex;
  SeekLanding seek_landing;  // per open, under seek_landing_mutex
  std::condition_variable seek_landing_changed;
  AudioOutput audio_output;
  std::atomic<bool> shutdown{false};
  std::atomic<bool> audio_disabled{false};
  // A preview instance's fallback pictures take the player window's colours (preview_frames_picture.h).
  std::atomic<bool> preview_colours{false};
  std::atomic<bool> first_video_frame{false};   // per open
  std::atomic<bool> native_video_frame{false};  // per open
  std::atomic<bool> first_audio_frame{false};   // per open
  // Called without a lock held once a burst of allocation has ended: a medium's first picture, a
  // seek's first picture, the session's end. Any thread; must return at once.
  void (*allocation_burst_ended)() = [] { runtime::request_heap_return(); };
  // A cloud session's lease refresh; set before its one open, read only afterwards.
  std::shared_ptr<CloudLeaseRefresh> cloud_lease;

  void reset_for_open();
  void mark_open_started(runtime::MonotonicTime started_at, std::optional<std::uint64_t> source_resolve_ms);
  void record_open_timing(runtime::Duration core_open);
  // The first picture of an open or of a seek ends its burst (allocation_burst_ended).
  void mark_first_video_frame();
  // A seek's start, from which the snapshot measures its latency.
  void mark_seek_started();
  // Drops the kept fallback frame and the last frame's timing anchor (the old position's).
  void reset_video_frames();
  void clear_subtitle_events();
};

}  // namespace ovidra::coreovra
