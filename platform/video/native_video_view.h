// NativeVideoView: the picture of one player window, fed by the player core's video thread.
//
// Frames pass a seek-generation gate, wait (at most 8 held) in a pending queue, go to the queued
// sample renderer on the render queue and, once the timebase passes their time, count as presented
// and are reported to the core. Every 16 ms the timebase is steered to the core's clock: snapped
// when 0.18..0.5 s apart, nudged by at most 1.2 % beyond 14 ms, run at the clock's measured pace
// within 6 ms, frozen after three ticks of a stalled clock.
//
// After detach_clock() nothing of the detached player is shown or reported again: frames of that
// player are refused until it is attached again, frames of any other player are refused while a
// clock is attached, and a frame that passed the gate before the detach is dropped when it comes to
// be queued. Without a clock the producer never waits for room: a full queue drops the frame. Nor
// does it while a seek is being admitted (begin_seek_admission .. end_seek_admission): the core
// admits a seek only once the frame callback in flight has returned, and a producer waiting for
// room in a held view (paused) would wait until playback resumed.
//
// Compressed Dolby Vision profile 5 packets (accept_compressed_packet) take the same gate, queues
// and timebase as samples of a 'dvh1' description holding the packet's "hvcC" and "dvcC" records,
// rebuilt whenever the packet's configuration generation changes; the renderer decodes them (base
// layer only) on the environment's decode queue. Up to 12 items are held for them. Each new seek generation admits packets again
// only from a keyframe; a seek keeps the description, a media transition or a detach drops it.
//
// Threads: accept_frame() and accept_compressed_packet() on the producer's thread (they may block there); the settings on any
// thread (carried out on the main thread); everything else on any thread, carried out on the
// render queue as each method says. Locks: the pending lock is never held while calling the
// renderer or a core callback. Lifetime: made by make(); tasks hold it weakly; shutdown() is
// idempotent and never waits.
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/runtime/clock.h"
#include "platform/video/ovidra_native_video.h"
#include "platform/video/presenter.h"
#include "platform/video/sample_renderer.h"
#include "platform/video/serial_queue.h"
#include "platform/video/timebase.h"

namespace ovidra::video {

struct NativeVideoEnvironment {
  std::shared_ptr<SerialQueue> render_queue;
  std::shared_ptr<SerialQueue> main_thread;
  const runtime::Clock* clock = nullptr;  // the timebase's host clock and the frame-rate window's wall clock
  std::shared_ptr<Presenter> presenter;
  std::shared_ptr<SerialQueue> decode_queue;  // where compressed samples are decoded; the render queue when null
};

class NativeVideoView : public std::enable_shared_from_this<NativeVideoView> {
 public:
  static constexpr std::size_t kFrameCapacity = 8;
  static constexpr std::size_t kCompressedCapacity = 12;
  static constexpr std::int64_t kNoGeneration = INT64_MIN;

  static std::shared_ptr<NativeVideoView> make(NativeVideoEnvironment environment, ovra_native_player_fn presented,
                                               ovra_native_player_fn invalidated);
  ~NativeVideoView();
  NativeVideoView(const NativeVideoView&) = delete;
  NativeVideoView& operator=(const NativeVideoView&) = delete;

  // Render queue (synchronously): may frames of this generation be accepted.
  bool prepare_for_producer_seek_generation(std::int64_t generation);
  int32_t accept_frame(const FfiVideoFrame* frame, void* player);
  // 1 accepted (or dropped: stale generation, detached meanwhile), 0 refused while waiting for a
  // keyframe, -1 failure (bad packet or records, view stopped, sample not made).
  int32_t accept_compressed_packet(const FfiCompressedVideoPacket* packet, void* player);

  void attach_clock(ovra_native_clock_fn clock, void* player, ovra_native_player_fn presented,
                    ovra_native_frontier_fn frontier, ovra_native_player_fn color_resolved,
                    ovra_native_player_fn color_unresolved);
  void detach_clock();
  // One tick of the clock timer (render queue).
  void align_timebase();
  bool copy_stats(ovra_native_video_stats* stats) const;

  void prepare_for_seek();
  // Around the core's admission of a seek: a producer waiting for room gives up (its frame, of the
  // old position, is dropped) and none waits until the last admission ended. Nested calls count.
  void begin_seek_admission();
  void end_seek_admission();
  void prepare_for_media_transition();
  void hold_presentation();
  void resume_presentation_at(double time);
  void set_playback_rate(double rate);
  bool is_accepting_frames() const { return accepting_.load(); }
  void shutdown();

  void set_video_gravity_mode(int mode);
  void set_color_adjustments(double brightness, double contrast, double saturation, double hue_degrees);
  void set_native_visible(bool visible);
  // The view's rectangle in its container, already computed from the page's one.
  void set_frame(const Rect& frame);
  // A PNG data URL of the picture on screen; nothing when there is none or the view shut down.
  std::optional<std::string> copy_current_frame_data_url();

  QueuedSampleRenderer& renderer_for_testing() { return *renderer_; }
  const Timebase& timebase_for_testing() const { return *timebase_; }
  Timebase& timebase_for_testing() { return *timebase_; }
  Ref<FormatDescription> compressed_format_for_testing() const {
    std::lock_guard lock(compressed_mutex_);
    return compressed_format_description_;
  }
  std::size_t waiting_producers_for_testing() const {
    std::lock_guard lock(pending_mutex_);
    return waiting_producers_;
  }

 private:
  struct PendingFrame {
    Ref<SampleBuffer> sample;
    double pts = 0;
    std::int64_t generation = 0;
    void* player = nullptr;
  };
  struct Admission {
    bool admitted = false;
    std::uint64_t epoch = 0;
    std::int64_t producer_generation = kNoGeneration;
  };

  NativeVideoView(NativeVideoEnvironment environment, ovra_native_player_fn presented,
                  ovra_native_player_fn invalidated);
  void on_render_queue(const std::function<void()>& step);
  void on_main_thread(std::function<void()> step);
  template <typename Step>
  void async_on_render_queue(Step step);

  Admission admit(std::int64_t generation, void* player);
  bool prepare_for_producer_seek_generation_on_queue(std::int64_t generation);
  std::size_t held_locked() const { return pending_.size() + awaiting_.size(); }
  bool must_wait_locked(std::uint64_t epoch, std::size_t capacity = kFrameCapacity) const;
  // Builds the description for the packet's records unless the current one is of its
  // configuration generation; false when the records do not describe profile 5 with RPU and base
  // layer, or the description cannot be made. Under the compressed lock.
  bool ensure_compressed_format_locked(const FfiCompressedVideoPacket& packet);
  // Drops the description (media transition, detach, shutdown).
  void reset_compressed_lane();
  void note_color(void* player, bool resolved) const;
  void clear_frames();
  void start_media_data_request_if_needed();
  void drain_pending_frames();
  void log_renderer_status();
  void start_after_restart(bool read_clock);
  void watch_for_the_clock_moving();
  void check_whether_the_clock_moved();
  void steer_timebase(double core_time);
  // Where the clock stands now by its freshest reading of the last ticks: it moves in steps (the
  // sound output reports as it plays, about every buffer), so one reading may be a step old.
  double freshest_clock(double core_time);
  double nominal_rate() const;  // the playback rate at the core's clock's measured pace
  // Fits the line of the clock's freshest readings; once it spans long enough its slope is the pace.
  void learn_pace(double fresh);
  void forget_pace();  // a new clock, or one whose pace may have changed
  void record_presented(std::vector<PendingFrame> presented);
  void reset_presentation_window();
  void release_hardware_picture(const FfiVideoFrame& frame) const;
  void log_once(std::atomic<bool>& flag, const char* format, ...) const;

  NativeVideoEnvironment env_;
  std::shared_ptr<Timebase> timebase_;
  std::shared_ptr<QueuedSampleRenderer> renderer_;

  mutable std::mutex pending_mutex_;
  std::condition_variable pending_condition_;
  std::deque<PendingFrame> pending_;
  std::vector<PendingFrame> awaiting_;
  std::uint64_t epoch_ = 0;      // grows at every detach and media transition
  bool clock_attached_ = false;  // under the pending lock: producers wait for room only with a clock
  std::size_t waiting_producers_ = 0;
  std::size_t seek_admissions_ = 0;  // under the pending lock: producers do not wait for room meanwhile

  // The compressed lane: written by the producer (description, keyframe gate) and by the render
  // queue (seek, transition, detach, shutdown), always under this lock, never held while waiting.
  mutable std::mutex compressed_mutex_;
  Ref<FormatDescription> compressed_format_description_;
  std::uint64_t compressed_config_generation_ = 0;  // 0: none
  std::int64_t compressed_producer_seek_generation_ = kNoGeneration;
  bool compressed_awaiting_keyframe_ = false;
  std::atomic<bool> compressed_lane_used_{false};

  std::atomic<bool> accepting_{true};
  std::atomic<bool> shutdown_started_{false};

  // Render queue only.
  bool media_data_request_active_ = false;
  std::int64_t display_generation_ = kNoGeneration;
  std::int64_t producer_generation_ = kNoGeneration;
  ovra_native_clock_fn clock_function_ = nullptr;
  void* clock_player_ = nullptr;
  void* refused_player_ = nullptr;  // the last detached player, until attached again
  std::unique_ptr<QueueTimer> clock_timer_;
  std::unique_ptr<QueueTimer> watch_timer_;  // fine reads of a clock the picture waits to move
  double last_core_time_ = 0;
  bool presentation_held_ = false;  // paused by the user (hold_presentation)
  double landing_pts_ = NAN;        // a seek's landing picture held for the sound
  int landing_ticks_ = 0;
  std::int32_t clock_stall_ticks_ = 0;
  double playback_rate_ = 1.0;
  double rate_bias_ = 0;  // how much faster the core's clock runs than the host's, measured
  bool pace_known_ = false;
  double pace_span_ = 0;  // seconds of the line the pace was measured over
  // Least squares of what the freshest reading gained on the playback rate (y, from origin) against
  // the host clock (x, from began).
  struct PaceLine {
    runtime::MonotonicTime began;
    double origin = 0;
    double rate = 0;  // the playback rate it runs at
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
  };
  PaceLine pace_line_;
  // The last ticks' clock readings, with when they were read, for the freshest reading.
  struct ClockReading {
    double time = 0;
    runtime::MonotonicTime at;
  };
  std::array<ClockReading, 8> clock_readings_{};
  std::size_t clock_reading_count_ = 0;  // valid readings, the newest at clock_reading_next_ - 1
  std::size_t clock_reading_next_ = 0;
  int settling_ticks_ = 1 << 30;  // moved ticks since the timebase last started (none yet: settled)
  RendererStatus last_renderer_status_ = RendererStatus::kUnknown;
  bool has_renderer_status_ = false;
  double presentation_window_started_at_ = 0;
  double last_presentation_wall_time_ = 0;
  std::uint64_t presentation_window_frame_count_ = 0;
  Ref<PixelBuffer> latest_presented_pixel_buffer_;

  std::atomic<ovra_native_player_fn> note_presented_;
  std::atomic<ovra_native_player_fn> note_invalidated_;
  std::atomic<ovra_native_frontier_fn> note_frontier_{nullptr};
  std::atomic<ovra_native_player_fn> note_color_resolved_{nullptr};
  std::atomic<ovra_native_player_fn> note_color_unresolved_{nullptr};

  mutable std::atomic<bool> logged_first_accepted_{false};
  mutable std::atomic<bool> logged_first_enqueued_{false};
  mutable std::atomic<bool> logged_stale_generation_{false};
  mutable std::atomic<bool> logged_capacity_race_{false};
  mutable std::atomic<bool> logged_sample_failure_{false};

  std::atomic<std::uint64_t> accepted_frames_{0};
  std::atomic<std::uint64_t> presented_frames_{0};
  std::atomic<std::uint64_t> dropped_frames_{0};
  std::atomic<std::uint64_t> renderer_failures_{0};
  std::atomic<double> presented_fps_{0};
  std::atomic<bool> has_presented_fps_{false};
  std::atomic<double> last_av_drift_{0};
  std::atomic<bool> has_av_drift_{false};
};

}  // namespace ovidra::video
