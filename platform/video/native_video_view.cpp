#include "platform/video/native_video_view.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "platform/video/frame_capture.h"
#include "platform/video/frame_layouts.h"
#include "platform/video/sample_from_frame.h"

namespace ovidra::video {
namespace {

constexpr QueueDuration kClockTick = std::chrono::milliseconds(16);
constexpr QueueDuration kClockLeeway = std::chrono::milliseconds(3);
// Waiting for the clock to move, it is read this often: noticed on the tick alone, the picture
// came up to a tick after the sound (the clock itself moves in steps of 10-20 ms on top).
constexpr QueueDuration kClockWatch = std::chrono::milliseconds(1);
constexpr double kClockMoved = 0.0005;
constexpr int kStallTicksToFreeze = 3;
constexpr double kSnapWhenStopped = 0.5;
constexpr double kResyncAbove = 0.18;
constexpr double kNudgeAbove = 0.014;
constexpr double kNominalWithin = 0.006;
constexpr double kNudgeGain = 0.08;
constexpr double kNudgeLimit = 0.012;
constexpr double kNudgeRateStep = 0.0008;
// The core's clock runs at the audio device's pace, which is not quite the host clock's: the
// nudge alone would leave an offset that grows with the difference (0.5 % slower stood at 60 ms).
// The pace is measured (a least-squares line through the clock's freshest readings since its line
// began) and the nominal rate runs at it. Learnt from the offset instead (an integrator), it swung
// the picture ±10..20 ms around the sound with periods of tens of seconds: the band where nothing
// changes held the rate while the learnt bias moved on, and inside the nominal band nothing damped it.
constexpr double kPaceWindow = 2.0;           // seconds of a clock's line before its pace counts
constexpr double kPaceTrusted = 20.0;         // a new line this long replaces the pace of a longer one
constexpr double kPaceUncertainty = 0.00006;  // the standard error of a pace that counts
// Within the nominal band the rate also wins back what offset is left, over this many seconds, and
// is set whenever that target moved by more than kNominalTrimStep. (Set only when 0.0005 off, a pace
// measured less than that off the rate's drifted the picture to the band's edge and a nudge brought
// it back, for ever: a 6..14 ms cycle.)
constexpr double kNominalTrimSeconds = 40.0;
constexpr double kNominalTrimStep = 0.00005;
// After a start the clock's readings are too few to say how old the one it started from was: for
// as many ticks as they take to fill, the timebase is set to the freshest again, and, while the
// clock's pace is not known yet, until it is (or kLearningTicks passed).
constexpr int kSettlingTicks = 8;
constexpr int kLearningTicks = 375;       // 6 s
constexpr double kFreshClockJump = 0.05;  // a clock reading this far off the last one's line is a jump
constexpr double kPresentedAhead = 0.002;
constexpr double kLandingAhead = 0.001;  // a held landing picture's timebase stands this much before it
constexpr int kLandingTicks = 30;        // about half a second
constexpr double kPresentationGap = 0.5;
constexpr double kFpsWindow = 0.75;

double wall_seconds(const runtime::Clock& clock) {
  return std::chrono::duration<double>(clock.wall_now().time_since_epoch()).count();
}

double clamped_rate(double rate) { return std::isfinite(rate) ? std::clamp(rate, 0.5, 4.0) : 1.0; }

}  // namespace

std::shared_ptr<NativeVideoView> NativeVideoView::make(NativeVideoEnvironment environment,
                                                       ovra_native_player_fn presented,
                                                       ovra_native_player_fn invalidated) {
  return std::shared_ptr<NativeVideoView>(new NativeVideoView(std::move(environment), presented, invalidated));
}

NativeVideoView::NativeVideoView(NativeVideoEnvironment environment, ovra_native_player_fn presented,
                                 ovra_native_player_fn invalidated)
    : env_(std::move(environment)),
      timebase_(std::make_shared<Timebase>(*env_.clock)),
      renderer_(QueuedSampleRenderer::make(env_.render_queue, timebase_, env_.presenter,
                                           QueuedSampleRenderer::kDefaultCapacity, env_.decode_queue)),
      note_presented_(presented),
      note_invalidated_(invalidated) {}

NativeVideoView::~NativeVideoView() {
  if (renderer_) renderer_->stop();
}

void NativeVideoView::on_render_queue(const std::function<void()>& step) {
  if (env_.render_queue->is_current()) {
    step();
  } else {
    env_.render_queue->sync(step);
  }
}

template <typename Step>
void NativeVideoView::async_on_render_queue(Step step) {
  std::weak_ptr<NativeVideoView> weak = weak_from_this();
  env_.render_queue->async([weak, step] {
    if (auto self = weak.lock()) step(*self);
  });
}

void NativeVideoView::on_main_thread(std::function<void()> step) {
  if (env_.main_thread->is_current()) {
    step();
  } else {
    env_.main_thread->async(std::move(step));
  }
}

void NativeVideoView::log_once(std::atomic<bool>& flag, const char* format, ...) const {
  if (flag.exchange(true)) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

void NativeVideoView::release_hardware_picture(const FfiVideoFrame& frame) const {
  if (frame.pixel_format != OVRA_PIX_FMT_VIDEOTOOLBOX || !frame.hardware_picture) return;
  static_cast<PixelBuffer*>(frame.hardware_picture)->release();
}

void NativeVideoView::clear_frames() {
  {
    std::lock_guard lock(pending_mutex_);
    pending_.clear();
    awaiting_.clear();
  }
  pending_condition_.notify_all();
}

void NativeVideoView::reset_presentation_window() {
  presentation_window_started_at_ = 0;
  last_presentation_wall_time_ = 0;
  presentation_window_frame_count_ = 0;
  presented_fps_ = 0;
  has_presented_fps_ = false;
}

// --- the generation gate and accepting frames ---

bool NativeVideoView::prepare_for_producer_seek_generation(std::int64_t generation) {
  bool result = false;
  on_render_queue([&] { result = prepare_for_producer_seek_generation_on_queue(generation); });
  return result;
}

bool NativeVideoView::prepare_for_producer_seek_generation_on_queue(std::int64_t generation) {
  if (!accepting_) return false;
  if (producer_generation_ != kNoGeneration && generation < producer_generation_) return false;
  if (generation == producer_generation_) return true;
  producer_generation_ = generation;
  // A new generation starts from nothing shown, so its first frame is never held against the
  // display generation of an earlier medium or seek.
  display_generation_ = kNoGeneration;
  clock_stall_ticks_ = 0;
  reset_presentation_window();
  timebase_->set_rate(0);
  renderer_->flush();
  clear_frames();
  return true;
}

NativeVideoView::Admission NativeVideoView::admit(std::int64_t generation, void* player) {
  Admission admission;
  on_render_queue([&] {
    const bool foreign_player = (clock_player_ && player != clock_player_) || player == refused_player_;
    if (!foreign_player) admission.admitted = prepare_for_producer_seek_generation_on_queue(generation);
    admission.producer_generation = producer_generation_;
    std::lock_guard lock(pending_mutex_);
    admission.epoch = epoch_;
  });
  return admission;
}

bool NativeVideoView::must_wait_locked(std::uint64_t epoch, std::size_t capacity) const {
  return held_locked() >= capacity && accepting_ && clock_attached_ && seek_admissions_ == 0 && epoch == epoch_;
}

void NativeVideoView::begin_seek_admission() {
  std::lock_guard lock(pending_mutex_);
  ++seek_admissions_;
  pending_condition_.notify_all();
}

void NativeVideoView::end_seek_admission() {
  std::lock_guard lock(pending_mutex_);
  if (seek_admissions_ > 0) --seek_admissions_;
}

void NativeVideoView::note_color(void* player, bool resolved) const {
  const ovra_native_player_fn note = resolved ? note_color_resolved_.load() : note_color_unresolved_.load();
  if (note) note(player);
}

int32_t NativeVideoView::accept_frame(const FfiVideoFrame* frame, void* player) {
  if (!frame) return 0;
  const bool hardware = frame->pixel_format == OVRA_PIX_FMT_VIDEOTOOLBOX;
  auto fail = [&](int32_t result) {
    release_hardware_picture(*frame);
    return result;
  };
  if (!player || !accepting_) return hardware ? fail(-1) : 0;
  if (!frame_layout(frame->pixel_format)) return 0;
  if (!std::isfinite(frame->pts) || frame->pts < 0) return fail(-1);

  const Admission admission = admit(frame->seek_generation, player);
  if (!admission.admitted) {
    dropped_frames_.fetch_add(1);
    log_once(logged_stale_generation_,
             "[OVRANativeVideo] dropping stale generation frame generation=%lld producer=%lld pts=%.3f\n",
             static_cast<long long>(frame->seek_generation), static_cast<long long>(admission.producer_generation),
             frame->pts);
    return fail(1);
  }
  // Room, or a verdict: -1 when the view stopped, 1 (dropped) when detached meanwhile or still full.
  bool full_after_waking = false;
  auto wait_for_room = [&](std::unique_lock<std::mutex>& lock) -> std::optional<int32_t> {
    ++waiting_producers_;
    pending_condition_.wait(lock, [&] { return !must_wait_locked(admission.epoch); });
    --waiting_producers_;
    if (!accepting_) return -1;
    if (admission.epoch != epoch_) {
      dropped_frames_.fetch_add(1);
      return 1;
    }
    if (held_locked() >= kFrameCapacity) {
      dropped_frames_.fetch_add(1);
      full_after_waking = seek_admissions_ == 0;  // a seek's admission drops it on purpose
      return 1;
    }
    return std::nullopt;
  };
  {
    std::unique_lock lock(pending_mutex_);
    if (std::optional<int32_t> verdict = wait_for_room(lock)) {
      lock.unlock();
      if (full_after_waking) {
        log_once(logged_capacity_race_,
                 "[OVRANativeVideo] dropping frame after capacity wake-up generation=%lld pts=%.3f\n",
                 static_cast<long long>(frame->seek_generation), frame->pts);
      }
      return fail(*verdict);
    }
  }

  FrameSample built = sample_from_frame(*frame);  // takes over a hardware picture
  if (!built.sample) {
    renderer_failures_.fetch_add(1);
    log_once(logged_sample_failure_,
             "[OVRANativeVideo] sample-buffer creation failed format=%d size=%dx%d generation=%lld pts=%.3f\n",
             frame->pixel_format, frame->width, frame->height, static_cast<long long>(frame->seek_generation),
             frame->pts);
    return -1;
  }
  {
    std::unique_lock lock(pending_mutex_);
    if (std::optional<int32_t> verdict = wait_for_room(lock)) return *verdict;
    pending_.push_back({std::move(built.sample), frame->pts, frame->seek_generation, player});
  }

  accepted_frames_.fetch_add(1);
  log_once(
      logged_first_accepted_, "[OVRANativeVideo] first frame accepted format=%d size=%dx%d pts=%.3f generation=%lld\n",
      frame->pixel_format, frame->width, frame->height, frame->pts, static_cast<long long>(frame->seek_generation));
  async_on_render_queue([](NativeVideoView& self) { self.start_media_data_request_if_needed(); });
  note_color(player, built.color_resolved);
  return 1;
}

// --- compressed Dolby Vision profile 5 packets ---

namespace {

constexpr std::size_t kDoviRecordSize = 24;
constexpr std::uint8_t kProfile5 = 0x0A;        // byte 2 without its lowest bit (a level bit)
constexpr std::uint8_t kRpuAndBaseLayer = 0x5;  // byte 3: RPU present, no enhancement layer, base layer

bool describes_profile5(const FfiCompressedVideoPacket& p) {
  if (!p.hvcc || p.hvcc_size < 1 || p.coded_width < 1 || p.coded_height < 1) return false;
  if (!p.dvcc || p.dvcc_size != kDoviRecordSize) return false;
  return (p.dvcc[2] & 0xFE) == kProfile5 && (p.dvcc[3] & 0x7) == kRpuAndBaseLayer;
}

}  // namespace

bool NativeVideoView::ensure_compressed_format_locked(const FfiCompressedVideoPacket& packet) {
  if (compressed_format_description_ && packet.config_generation == compressed_config_generation_) return true;
  if (!describes_profile5(packet)) return false;
  std::vector<ExtensionAtom> atoms;
  atoms.push_back({"hvcC", {packet.hvcc, packet.hvcc + packet.hvcc_size}});
  atoms.push_back({"dvcC", {packet.dvcc, packet.dvcc + packet.dvcc_size}});
  Ref<FormatDescription> description = FormatDescription::create_video(four_char_code("dvh1"), packet.coded_width,
                                                                       packet.coded_height, std::move(atoms));
  if (!description) {
    std::fprintf(stderr, "[OVRANativeVideo] Dolby Vision format description failed status=%d size=%dx%d\n", -1,
                 packet.coded_width, packet.coded_height);
    return false;
  }
  compressed_format_description_ = std::move(description);
  compressed_config_generation_ = packet.config_generation;
  return true;
}

void NativeVideoView::reset_compressed_lane() {
  std::lock_guard lock(compressed_mutex_);
  compressed_format_description_ = {};
  compressed_config_generation_ = 0;
  compressed_awaiting_keyframe_ = true;
  compressed_lane_used_ = false;
}

int32_t NativeVideoView::accept_compressed_packet(const FfiCompressedVideoPacket* packet, void* player) {
  if (!packet || !player || !accepting_) return -1;
  if (!packet->data || packet->size < 1 || !std::isfinite(packet->pts) || packet->pts < 0) return -1;

  const Admission admission = admit(packet->seek_generation, player);
  if (!admission.admitted) {
    dropped_frames_.fetch_add(1);
    return 1;
  }
  Ref<FormatDescription> format;
  std::uint64_t configuration_generation = 0;
  {
    std::lock_guard lock(compressed_mutex_);
    if (!ensure_compressed_format_locked(*packet)) {
      note_color(player, false);
      return -1;
    }
    if (packet->seek_generation != compressed_producer_seek_generation_) {
      compressed_producer_seek_generation_ = packet->seek_generation;
      compressed_awaiting_keyframe_ = true;
    }
    if (compressed_awaiting_keyframe_) {
      if (packet->keyframe != 1) return 0;
      compressed_awaiting_keyframe_ = false;
    }
    format = compressed_format_description_;
    configuration_generation = compressed_config_generation_;
  }

  // Room, or a verdict: -1 when the view stopped, 1 (dropped) when detached meanwhile or still full.
  auto wait_for_room = [&](std::unique_lock<std::mutex>& lock) -> std::optional<int32_t> {
    ++waiting_producers_;
    pending_condition_.wait(lock, [&] { return !must_wait_locked(admission.epoch, kCompressedCapacity); });
    --waiting_producers_;
    if (!accepting_) return -1;
    if (admission.epoch != epoch_ || held_locked() >= kCompressedCapacity) {
      dropped_frames_.fetch_add(1);
      return 1;
    }
    return std::nullopt;
  };
  {
    std::unique_lock lock(pending_mutex_);
    if (std::optional<int32_t> verdict = wait_for_room(lock)) return *verdict;
  }

  SampleTiming timing;
  if (packet->duration > 0 && std::isfinite(packet->duration))
    timing.duration = MediaTime::from_seconds(packet->duration, kVideoTimescale);
  timing.presentation = MediaTime::from_seconds(packet->pts, kVideoTimescale);
  if (std::isfinite(packet->dts)) timing.decode = MediaTime::from_seconds(packet->dts, kVideoTimescale);
  Ref<SampleBuffer> sample = SampleBuffer::create_compressed_ready(
      std::vector<std::uint8_t>(packet->data, packet->data + packet->size), std::move(format), timing,
      {packet->keyframe == 1, configuration_generation});
  if (!sample) {
    note_color(player, false);
    renderer_failures_.fetch_add(1);
    return -1;
  }
  {
    std::lock_guard lock(pending_mutex_);
    if (!accepting_) {
      dropped_frames_.fetch_add(1);
      return -1;
    }
    if (admission.epoch != epoch_) {
      dropped_frames_.fetch_add(1);
      return 1;
    }
    pending_.push_back({std::move(sample), packet->pts, packet->seek_generation, player});
  }

  accepted_frames_.fetch_add(1);
  log_once(compressed_lane_used_, "[OVRANativeVideo] compressed Dolby Vision lane active size=%dx%d generation=%llu\n",
           packet->coded_width, packet->coded_height, static_cast<unsigned long long>(configuration_generation));
  note_color(player, true);
  async_on_render_queue([](NativeVideoView& self) { self.start_media_data_request_if_needed(); });
  return 1;
}

// --- feeding the renderer (render queue) ---

void NativeVideoView::start_media_data_request_if_needed() {
  if (media_data_request_active_ || !accepting_) return;
  media_data_request_active_ = true;
  std::weak_ptr<NativeVideoView> weak = weak_from_this();
  renderer_->request_media_data_when_ready([weak] {
    if (auto self = weak.lock()) self->drain_pending_frames();
  });
}

void NativeVideoView::log_renderer_status() {
  const RendererStatus status = renderer_->status();
  if (has_renderer_status_ && status == last_renderer_status_) return;
  const std::string error = renderer_->error_description();
  std::fprintf(stderr, "[OVRANativeVideo] renderer status=%ld requiresFlush=%s%s%s\n", static_cast<long>(status),
               renderer_->requires_flush_to_resume_decoding() ? "yes" : "no",
               error.empty() ? "" : " error=", error.c_str());
  last_renderer_status_ = status;
  has_renderer_status_ = true;
}

void NativeVideoView::drain_pending_frames() {
  if (!accepting_) return;
  log_renderer_status();
  if (renderer_->status() == RendererStatus::kFailed) {
    renderer_failures_.fetch_add(1);
    renderer_->flush();
    {
      std::lock_guard lock(pending_mutex_);
      awaiting_.clear();
    }
    pending_condition_.notify_all();
  }
  while (accepting_ && renderer_->is_ready_for_more_media_data()) {
    PendingFrame frame;
    {
      std::lock_guard lock(pending_mutex_);
      if (pending_.empty()) break;
      frame = std::move(pending_.front());
      pending_.pop_front();
    }
    pending_condition_.notify_all();

    bool restart = false;
    bool seek = false;
    if (display_generation_ == kNoGeneration || frame.generation > display_generation_) {
      seek = frame.generation > 0;  // a new medium starts at generation 0, each seek adds one
      renderer_->flush();
      {
        std::lock_guard lock(pending_mutex_);
        awaiting_.clear();
      }
      pending_condition_.notify_all();
      display_generation_ = frame.generation;
      timebase_->set_rate(0);
      timebase_->set_time(MediaTime::from_seconds(frame.pts, kVideoTimescale));
      restart = true;
    } else if (frame.generation < display_generation_) {
      continue;
    }
    renderer_->enqueue(frame.sample);
    const double pts = frame.pts;
    const std::int64_t generation = frame.generation;
    {
      std::lock_guard lock(pending_mutex_);
      awaiting_.push_back(std::move(frame));
    }
    log_once(logged_first_enqueued_, "[OVRANativeVideo] first frame enqueued pts=%.3f generation=%lld\n", pts,
             static_cast<long long>(generation));
    if (restart) {
      start_after_restart(true);
      // Playing on after a seek, the landing picture waits for the sound too: shown at once, it
      // stood still for as long as the sound took to come back.
      if (seek && !presentation_held_ && clock_function_ && clock_player_) {
        timebase_->set_time(MediaTime::from_seconds(std::max(pts - kLandingAhead, 0.0), kVideoTimescale));
        landing_pts_ = pts;
        landing_ticks_ = 0;
      }
    }
  }
  bool drained = false;
  {
    std::lock_guard lock(pending_mutex_);
    drained = pending_.empty();
  }
  if (drained && media_data_request_active_) {
    renderer_->stop_requesting_media_data();
    media_data_request_active_ = false;
  }
}

// --- the clock ---

void NativeVideoView::attach_clock(ovra_native_clock_fn clock, void* player, ovra_native_player_fn presented,
                                   ovra_native_frontier_fn frontier, ovra_native_player_fn color_resolved,
                                   ovra_native_player_fn color_unresolved) {
  if (!accepting_) return;
  async_on_render_queue([=](NativeVideoView& self) {
    if (!self.accepting_) return;
    self.clock_function_ = clock;
    self.clock_player_ = player;
    if (player && player == self.refused_player_) self.refused_player_ = nullptr;
    self.note_presented_ = presented;
    self.note_frontier_ = frontier;
    self.note_color_resolved_ = color_resolved;
    self.note_color_unresolved_ = color_unresolved;
    self.accepted_frames_ = 0;
    self.presented_frames_ = 0;
    self.dropped_frames_ = 0;
    self.renderer_failures_ = 0;
    self.reset_presentation_window();
    self.last_av_drift_ = 0;
    self.has_av_drift_ = false;
    self.forget_pace();
    {
      std::lock_guard lock(self.pending_mutex_);
      self.clock_attached_ = clock && player;
    }
    if (self.clock_timer_ || !clock || !player) return;
    std::weak_ptr<NativeVideoView> weak = self.weak_from_this();
    self.clock_timer_ = self.env_.render_queue->start_timer(kClockTick, kClockTick, kClockLeeway, [weak] {
      if (auto view = weak.lock()) view->align_timebase();
    });
  });
}

void NativeVideoView::detach_clock() {
  on_render_queue([this] {
    if (clock_player_) refused_player_ = clock_player_;
    clock_function_ = nullptr;
    clock_player_ = nullptr;
    note_presented_ = nullptr;
    note_frontier_ = nullptr;
    note_color_resolved_ = nullptr;
    note_color_unresolved_ = nullptr;
    last_core_time_ = 0;
    clock_stall_ticks_ = 0;
    forget_pace();
    display_generation_ = kNoGeneration;
    producer_generation_ = kNoGeneration;
    timebase_->set_rate(0);
    // Samples of the detached player still queued in the renderer are never shown.
    renderer_->flush();
    {
      std::lock_guard lock(pending_mutex_);
      pending_.clear();
      awaiting_.clear();
      clock_attached_ = false;
      ++epoch_;
    }
    pending_condition_.notify_all();
    reset_compressed_lane();
  });
}

double NativeVideoView::freshest_clock(double core_time) {
  const runtime::MonotonicTime now = env_.clock->monotonic_now();
  const auto since = [&](const ClockReading& r) { return std::chrono::duration<double>(now - r.at).count(); };
  // A reading off the line of the others (a seek, a resume) starts the readings anew.
  if (clock_reading_count_ > 0) {
    const ClockReading& last =
        clock_readings_[(clock_reading_next_ + clock_readings_.size() - 1) % clock_readings_.size()];
    const double expected = last.time + since(last) * nominal_rate();
    if (core_time < last.time || std::fabs(core_time - expected) > kFreshClockJump) clock_reading_count_ = 0;
  }
  clock_readings_[clock_reading_next_] = {core_time, now};
  clock_reading_next_ = (clock_reading_next_ + 1) % clock_readings_.size();
  clock_reading_count_ = std::min(clock_reading_count_ + 1, clock_readings_.size());
  double freshest = core_time;
  for (std::size_t i = 0; i < clock_reading_count_; ++i) {
    const ClockReading& r =
        clock_readings_[(clock_reading_next_ + clock_readings_.size() - 1 - i) % clock_readings_.size()];
    freshest = std::max(freshest, r.time + since(r) * nominal_rate());
  }
  return freshest;
}

void NativeVideoView::steer_timebase(double core_time) {
  const double rate = timebase_->rate();
  const bool moved = std::fabs(core_time - last_core_time_) > kClockMoved;
  if (std::isfinite(landing_pts_)) {
    // A landing picture held for the sound: the clock moving starts it below; a clock that stays
    // put (no sound comes) shows it after a while all the same.
    if (!moved && ++landing_ticks_ < kLandingTicks) return;
    if (!moved) timebase_->set_time(MediaTime::from_seconds(landing_pts_, kVideoTimescale));
    landing_pts_ = NAN;
  }
  last_core_time_ = core_time;
  const MediaTime core = MediaTime::from_seconds(core_time, kVideoTimescale);
  if (!moved) {
    if (rate > 0 && ++clock_stall_ticks_ == kStallTicksToFreeze) {
      timebase_->set_time(core);
      timebase_->set_rate(0);
    }
    // Standing longer than one step: the clock stopped, what it read before says nothing of now.
    if (clock_stall_ticks_ > 1) clock_reading_count_ = 0;
    return;
  }
  // A clock that stood still for more than a step and moves on again has the sound back (a device
  // that came back, an output that stalled): its line and its pace may have changed, so settle to
  // it again and learn its pace anew, as after a start, rather than win it back by nudges over
  // seconds.
  if (clock_stall_ticks_ > 1) {
    settling_ticks_ = 0;
    forget_pace();
    if (rate > 0) timebase_->set_rate(playback_rate_);
  }
  clock_stall_ticks_ = 0;
  const double display_time = timebase_->time();
  const double fresh = freshest_clock(core_time);
  learn_pace(fresh);
  double drift = 0;
  if (std::isfinite(display_time)) {
    drift = fresh - display_time;
    last_av_drift_ = drift;
    has_av_drift_ = true;
  }
  const double distance = std::fabs(drift);
  const MediaTime heard = MediaTime::from_seconds(fresh, kVideoTimescale);
  if (rate <= 0) {
    if (!std::isfinite(display_time) || distance <= kSnapWhenStopped) timebase_->set_time(heard);
    timebase_->set_rate(nominal_rate());
    settling_ticks_ = 0;
    return;
  }
  if (settling_ticks_ < (pace_known_ ? kSettlingTicks : kLearningTicks)) {
    ++settling_ticks_;
    if (distance <= kResyncAbove) {
      timebase_->set_time(heard);
      if (nominal_rate() != rate) timebase_->set_rate(nominal_rate());
      return;
    }
  }
  if (distance > kResyncAbove && distance <= kSnapWhenStopped) {
    timebase_->set_time(heard);
    timebase_->set_rate(playback_rate_);
    return;
  }
  if (distance > kNudgeAbove) {
    const double target = playback_rate_ * (1 + std::clamp(rate_bias_ + kNudgeGain * drift, -kNudgeLimit, kNudgeLimit));
    if (std::fabs(target - rate) > kNudgeRateStep) timebase_->set_rate(target);
  } else if (distance <= kNominalWithin) {
    const double target = nominal_rate() * (1 + drift / kNominalTrimSeconds);
    if (std::fabs(target - rate) > kNominalTrimStep) timebase_->set_rate(target);
  }
}

void NativeVideoView::learn_pace(double fresh) {
  const runtime::MonotonicTime now = env_.clock->monotonic_now();
  // The readings started anew (a jump, a stall, a start) or the rate changed: a new line.
  if (clock_reading_count_ <= 1 || pace_line_.rate != playback_rate_) {
    pace_line_ = {now, fresh, playback_rate_};
    return;
  }
  PaceLine& line = pace_line_;
  const double x = std::chrono::duration<double>(now - line.began).count();
  const double y = fresh - line.origin - x * line.rate;  // what the clock gained on the playback rate
  line.n += 1;
  line.sx += x;
  line.sy += y;
  line.sxx += x * x;
  line.sxy += x * y;
  line.syy += y * y;
  if (line.n < 3 || x < kPaceWindow || x < std::min(pace_span_, kPaceTrusted)) return;
  const double sxx = line.sxx - line.sx * line.sx / line.n;
  const double sxy = line.sxy - line.sx * line.sy / line.n;
  const double syy = line.syy - line.sy * line.sy / line.n;
  if (!(sxx > 0)) return;
  const double slope = sxy / sxx;
  // A line still too short for its readings' scatter (a stream settling in) would set a pace the
  // picture then drifts from for a long while.
  const double uncertainty = std::sqrt(std::max(syy - slope * sxy, 0.0) / (line.n - 2) / sxx);
  if (uncertainty > kPaceUncertainty) return;
  rate_bias_ = std::clamp(slope / line.rate, -kNudgeLimit, kNudgeLimit);
  pace_known_ = true;
  pace_span_ = x;
}

void NativeVideoView::forget_pace() {
  rate_bias_ = 0;
  pace_known_ = false;
  pace_span_ = 0;
  pace_line_ = {};
  clock_reading_count_ = 0;
}

double NativeVideoView::nominal_rate() const { return playback_rate_ * (1 + rate_bias_); }

void NativeVideoView::align_timebase() {
  if (!accepting_ || !clock_function_ || !clock_player_) return;
  const double core_time = clock_function_(clock_player_);
  if (core_time > 0 && std::isfinite(core_time)) {
    steer_timebase(core_time);
    renderer_->timebase_changed();
  }

  const double display_time = timebase_->time();
  if (!std::isfinite(display_time)) return;
  std::vector<PendingFrame> presented;
  {
    std::lock_guard lock(pending_mutex_);
    auto due = [&](const PendingFrame& f) { return f.pts <= display_time + kPresentedAhead; };
    for (PendingFrame& f : awaiting_) {
      if (due(f)) presented.push_back(f);
    }
    std::erase_if(awaiting_, due);
  }
  if (!presented.empty()) {
    pending_condition_.notify_all();
    record_presented(std::move(presented));
  }
  bool more = false;
  {
    std::lock_guard lock(pending_mutex_);
    more = !pending_.empty();
  }
  if (more && renderer_->is_ready_for_more_media_data()) drain_pending_frames();
}

void NativeVideoView::record_presented(std::vector<PendingFrame> presented) {
  presented_frames_.fetch_add(presented.size());
  const double now = wall_seconds(*env_.clock);
  if (last_presentation_wall_time_ > 0 && now - last_presentation_wall_time_ <= kPresentationGap) {
    presentation_window_frame_count_ += presented.size();
    const double span = now - presentation_window_started_at_;
    if (span >= kFpsWindow) {
      presented_fps_ = static_cast<double>(presentation_window_frame_count_ - 1) / span;
      has_presented_fps_ = true;
    }
  } else {
    presentation_window_started_at_ = now;
    presentation_window_frame_count_ = presented.size();
    presented_fps_ = 0;
    has_presented_fps_ = false;
  }
  last_presentation_wall_time_ = now;

  const PendingFrame* newest = &presented.front();
  for (const PendingFrame& f : presented) {
    if (f.pts > newest->pts) newest = &f;
  }
  if (newest->sample->image_buffer()) latest_presented_pixel_buffer_ = newest->sample->image_buffer();
  // Only the attached player hears of its frames.
  if (newest->player != clock_player_) return;
  if (ovra_native_player_fn note = note_presented_.load()) note(newest->player);
  if (ovra_native_frontier_fn frontier = note_frontier_.load()) {
    frontier(newest->player, std::max<std::int64_t>(newest->generation, 0), newest->pts);
  }
}

bool NativeVideoView::copy_stats(ovra_native_video_stats* stats) const {
  if (!stats) return false;
  std::size_t queued = 0;
  {
    std::lock_guard lock(pending_mutex_);
    queued = held_locked();
  }
  stats->accepted_frames = accepted_frames_;
  stats->presented_frames = presented_frames_;
  stats->dropped_frames = dropped_frames_;
  stats->renderer_failures = renderer_failures_;
  stats->queued_frames = queued;
  stats->presented_fps = presented_fps_;
  stats->has_presented_fps = has_presented_fps_ ? 1 : 0;
  stats->last_av_drift = last_av_drift_;
  stats->has_av_drift = has_av_drift_ ? 1 : 0;
  return true;
}

// --- seek, transition, hold, resume, rate ---

void NativeVideoView::prepare_for_seek() {
  if (!accepting_) return;
  clear_frames();
  // (a) on the render queue; (b) the invalidation, with the player (a) saw.
  auto render_step = [this]() -> void* {
    if (!accepting_) return nullptr;
    renderer_->flush();
    latest_presented_pixel_buffer_ = {};
    display_generation_ = kNoGeneration;
    producer_generation_ = kNoGeneration;
    clock_stall_ticks_ = 0;
    timebase_->set_rate(0);
    {
      std::lock_guard lock(compressed_mutex_);
      compressed_producer_seek_generation_ = kNoGeneration;
      compressed_awaiting_keyframe_ = true;
    }
    return clock_player_;
  };
  auto invalidate = [this](void* player) {
    ovra_native_player_fn note = note_invalidated_.load();
    if (accepting_ && note && player) note(player);
  };
  if (env_.render_queue->is_current()) {
    invalidate(render_step());
  } else if (env_.main_thread->is_current()) {
    async_on_render_queue([render_step, invalidate](NativeVideoView&) { invalidate(render_step()); });
  } else {
    void* player = nullptr;
    env_.render_queue->sync([&] { player = render_step(); });
    invalidate(player);
  }
}

void NativeVideoView::prepare_for_media_transition() {
  if (!accepting_) return;
  {
    std::lock_guard lock(pending_mutex_);
    pending_.clear();
    awaiting_.clear();
    ++epoch_;
  }
  pending_condition_.notify_all();
  on_render_queue([this] {
    if (!accepting_) return;
    renderer_->flush_and_remove_displayed_image();
    latest_presented_pixel_buffer_ = {};
    display_generation_ = kNoGeneration;
    producer_generation_ = kNoGeneration;
    last_core_time_ = 0;
    clock_stall_ticks_ = 0;
    forget_pace();
    for (auto* flag : {&logged_first_accepted_, &logged_first_enqueued_, &logged_stale_generation_,
                       &logged_capacity_race_, &logged_sample_failure_}) {
      *flag = false;
    }
    timebase_->set_rate(0);
    timebase_->set_time(MediaTime::from_seconds(0, kVideoTimescale));
    reset_compressed_lane();
  });
}

void NativeVideoView::hold_presentation() {
  if (!accepting_) return;
  async_on_render_queue([](NativeVideoView& self) {
    if (!self.accepting_) return;
    self.timebase_->set_rate(0);
    self.clock_stall_ticks_ = 0;
    self.presentation_held_ = true;
    self.landing_pts_ = NAN;
  });
}

void NativeVideoView::resume_presentation_at(double time) {
  if (!accepting_) return;
  async_on_render_queue([time](NativeVideoView& self) {
    if (!self.accepting_) return;
    self.presentation_held_ = false;
    if (std::isfinite(time) && time >= 0) {
      self.timebase_->set_time(MediaTime::from_seconds(time, kVideoTimescale));
      self.last_core_time_ = time;
    }
    self.clock_stall_ticks_ = 0;
    self.start_after_restart(false);
  });
}

// With a clock, the picture moves on only once the clock does (the sound is heard again, which
// takes the device a moment after a seek or a resume): the first tick that sees it move sets the
// timebase to it and starts it. A timebase started at once ran ahead of the sound by that moment
// and the nudges took seconds to win it back. Without a clock nothing would start it. A new
// generation takes the clock's time as it stands (a resume has it already).
void NativeVideoView::start_after_restart(bool read_clock) {
  if (clock_function_ && clock_player_) {
    const double core_time = read_clock ? clock_function_(clock_player_) : NAN;
    if (std::isfinite(core_time)) last_core_time_ = core_time;
    timebase_->set_rate(0);
    if (!presentation_held_) watch_for_the_clock_moving();
    return;
  }
  timebase_->set_rate(playback_rate_);
}

void NativeVideoView::watch_for_the_clock_moving() {
  if (watch_timer_) return;
  std::weak_ptr<NativeVideoView> weak = weak_from_this();
  watch_timer_ = env_.render_queue->start_timer(kClockWatch, kClockWatch, std::chrono::milliseconds(0), [weak] {
    if (auto view = weak.lock()) view->check_whether_the_clock_moved();
  });
}

// The tick goes on counting a clock that stays put; this only starts the picture the moment the
// clock moves, and ends once nothing waits for it.
void NativeVideoView::check_whether_the_clock_moved() {
  const bool waiting = accepting_ && clock_function_ && clock_player_ && !presentation_held_ &&
                       (timebase_->rate() <= 0 || std::isfinite(landing_pts_));
  if (!waiting) {
    watch_timer_.reset();
    return;
  }
  // A seek's sound may have come before its landing picture: a clock already past the picture's
  // time when it came has it heard, so the picture starts now, not at the clock's next step
  // (10-20 ms on).
  if (std::isfinite(landing_pts_) && last_core_time_ > landing_pts_ + kClockMoved) last_core_time_ = landing_pts_;
  const double core_time = clock_function_(clock_player_);
  if (core_time > 0 && std::isfinite(core_time) && std::fabs(core_time - last_core_time_) > kClockMoved) {
    align_timebase();
  }
}

void NativeVideoView::set_playback_rate(double rate) {
  const double clamped = clamped_rate(rate);
  async_on_render_queue([clamped](NativeVideoView& self) {
    if (!self.accepting_) return;
    self.playback_rate_ = clamped;
    if (self.timebase_->rate() > 0) self.timebase_->set_rate(clamped);
  });
}

void NativeVideoView::shutdown() {
  if (shutdown_started_.exchange(true)) return;
  accepting_ = false;
  clear_frames();
  auto unit = [](NativeVideoView& self) {
    self.clock_timer_.reset();
    self.watch_timer_.reset();
    self.renderer_->stop();
    self.media_data_request_active_ = false;
    self.renderer_->flush_and_remove_displayed_image();
    self.latest_presented_pixel_buffer_ = {};
    self.reset_compressed_lane();
    std::shared_ptr<Presenter> presenter = self.env_.presenter;
    self.env_.main_thread->async([presenter] {
      if (presenter) presenter->unmount();
    });
  };
  if (env_.render_queue->is_current()) {
    unit(*this);
  } else {
    // The unit keeps the view alive: the handle may go right after this call.
    std::shared_ptr<NativeVideoView> self = shared_from_this();
    env_.render_queue->async([self, unit] { unit(*self); });
  }
}

// --- display settings and capture ---

void NativeVideoView::set_video_gravity_mode(int mode) {
  const VideoGravity gravity = mode == 1   ? VideoGravity::kResizeAspectFill
                               : mode == 2 ? VideoGravity::kResize
                                           : VideoGravity::kResizeAspect;
  if (!accepting_) return;
  std::shared_ptr<Presenter> presenter = env_.presenter;
  on_main_thread([presenter, gravity] { presenter->set_gravity(gravity); });
}

void NativeVideoView::set_color_adjustments(double brightness, double contrast, double saturation, double hue_degrees) {
  auto sane = [](double value, double low, double high, double neutral) {
    return std::isfinite(value) ? std::clamp(value, low, high) : neutral;
  };
  const ColorAdjustments adjustments{sane(brightness, -1, 1, 0), sane(contrast, 0, 2, 1), sane(saturation, 0, 2, 1),
                                     sane(hue_degrees, -180, 180, 0)};
  if (!accepting_) return;
  std::shared_ptr<Presenter> presenter = env_.presenter;
  on_main_thread([presenter, adjustments] { presenter->set_color_adjustments(adjustments); });
}

void NativeVideoView::set_native_visible(bool visible) {
  if (!accepting_) return;
  std::weak_ptr<NativeVideoView> weak = weak_from_this();
  env_.main_thread->async([weak, visible] {
    auto self = weak.lock();
    if (self && self->accepting_) self->env_.presenter->set_visible(visible);
  });
}

void NativeVideoView::set_frame(const Rect& frame) {
  if (!accepting_) return;
  std::weak_ptr<NativeVideoView> weak = weak_from_this();
  on_main_thread([weak, frame] {
    auto self = weak.lock();
    if (self && self->accepting_) self->env_.presenter->set_frame(frame);
  });
}

std::optional<std::string> NativeVideoView::copy_current_frame_data_url() {
  if (!accepting_) return std::nullopt;
  Ref<PixelBuffer> picture;
  on_render_queue([&] {
    if (!accepting_) return;
    const double rate = timebase_->rate();
    if (rate != 0) timebase_->set_rate(0);
    picture = renderer_->copy_displayed_pixel_buffer();
    if (rate != 0) timebase_->set_rate(rate);
    if (!picture) picture = latest_presented_pixel_buffer_;
  });
  if (!picture) return std::nullopt;
  return png_data_url(*picture);
}

}  // namespace ovidra::video
