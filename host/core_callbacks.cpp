/*
 * Turns what the core reports into session state that the rest of the host can read. A callback
 * recovers the session's context from the user-data pointer, tidies the values and stores them
 * under the lock of their group, skipping the write when that lock is poisoned. A decoded video
 * frame goes to the native view first; if it is not taken there, it is slowed to playback speed,
 * may become the fallback picture, and has its hardware buffer released here. Compressed packets
 * have no such second route. The first-frame and shutdown flags are atomics, so they need no lock.
 */
#include "host/core_callbacks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "common/hash/base64.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"
#include "host/png_image.h"
#include "host/preview_frames_picture.h"
#include "host/seek_landing.h"

namespace ovidra::coreovra {

namespace {

constexpr std::size_t kMaxCueTextBytes = 65536;
constexpr std::int32_t kMaxBitmapSide = 4096;
constexpr std::int32_t kDiagnosticFieldLimit = 128;
constexpr double kMinSpeedSampleSeconds = 0.05;
constexpr double kVideoFrameHintSeconds = 1.0 / 30.0;
constexpr double kFallbackStartSeconds = 0.008;
constexpr double kMaxFallbackSleepSeconds = 0.25;
constexpr std::int64_t kFallbackIntervalMs = 250;

runtime::Duration seconds(double value) {
  return std::chrono::duration_cast<runtime::Duration>(std::chrono::duration<double>(value));
}

CoreCallbackContext* as_context(void* context) { return static_cast<CoreCallbackContext*>(context); }

// NaN would pass through std::clamp unchanged, so a value that is not finite becomes no progress
// at all; 1.2 becomes 1.
std::optional<float> unit_fraction(float value) {
  if (!std::isfinite(value)) return std::nullopt;
  return std::clamp(value, 0.0f, 1.0f);
}

double cue_time(double seconds) { return std::isfinite(seconds) && seconds >= 0.0 ? seconds : 0.0; }

std::string cue_text(const char* text) {
  if (text == nullptr) return {};
  // Looking one byte past the limit tells a text of exactly 65536 bytes, which is kept, from a
  // longer one, which is dropped whole rather than cut. It also bounds the read when no terminator
  // comes.
  const std::size_t length = strnlen(text, kMaxCueTextBytes + 1);
  if (length > kMaxCueTextBytes) return {};
  return std::string(text::trim(text::lossy_utf8(std::string_view(text, length))));
}

std::optional<std::string> cue_bitmap(const FfiSubtitleEvent& event) {
  // The sides are checked before the casts below, where a negative value would turn into a huge
  // unsigned one. The upper bound keeps a bitmap within 4096 x 4096 pixels, 64 MiB as RGBA.
  if (event.bitmap == nullptr || event.bitmap_width < 1 || event.bitmap_height < 1 ||
      event.bitmap_width > kMaxBitmapSide || event.bitmap_height > kMaxBitmapSide) {
    return std::nullopt;
  }
  const std::optional<std::string> png =
      encode_rgba_png(event.bitmap, std::uint32_t(event.bitmap_width), std::uint32_t(event.bitmap_height));
  if (!png) return std::nullopt;
  return "data:image/png;base64," + hash::base64_encode(*png);
}

// Both conditions are needed: the opaque pointer is treated as a pixel buffer only for this
// format.
bool is_hardware_picture(const FfiVideoFrame& frame) {
  return frame.pixel_format == OVRA_PIX_FMT_VIDEOTOOLBOX && frame.hardware_picture != nullptr;
}

void release_hardware_picture(const FfiVideoFrame& frame) {
  if (is_hardware_picture(frame)) {
    ovra_native_pixel_buffer_release(static_cast<ovra_native_pixel_buffer*>(frame.hardware_picture));
  }
}

// Keeps the decode thread from racing ahead of real time while no view paces it: by the core's
// clock when it runs, else by wall time from an anchor frame.
void pace_fallback_frame(CoreCallbackContext& context, OvraPlayer* player, double pts) {
  double (*current_time)(OvraPlayer*) = nullptr;
  // The function pointer is copied under the lock and called after the lock is gone, so the call
  // into the core never runs with core_clock held.
  if (auto clock = context.core_clock.lock(); !clock.poisoned()) current_time = *clock;
  if (current_time != nullptr) {
    const double now = current_time(player);
    // A clock still at or below 1 ms while the frame lies further on is taken as not running, and
    // wall time paces instead. With pts 5.0 and a clock of 0.0 the code falls through; with pts
    // 0.0 it returns without sleeping.
    if (std::isfinite(now) && (pts <= kFallbackStartSeconds || now > 0.001)) {
      const double ahead = pts - now;
      // A frame at 10.1 s with the clock at 10.0 sleeps 0.1 s, and one 0.6 s ahead sleeps only
      // 0.25 s. A lead of 2 s or more is not waited for, so a jump between clock and frames does
      // not stall the decode thread.
      if (ahead > kFallbackStartSeconds && ahead < 2.0) {
        context.sleeper->sleep_for(seconds(std::min(ahead, kMaxFallbackSleepSeconds)));
      }
      return;
    }
  }
  auto pacing = context.fallback_pacing.lock();
  if (pacing.poisoned()) return;
  const runtime::MonotonicTime now = context.clock.monotonic_now();
  // The first frame sets the anchor, and so does a pts that falls more than 1 ms behind it, as
  // after a seek backwards. Otherwise the anchor stays put, so errors of single sleeps do not add
  // up.
  if (!*pacing || (*pacing)->pts > pts + 0.001) {
    *pacing = FallbackPacing{pts, now};
    return;
  }
  // With an anchor at pts 2.0, a frame at 2.5 is due 0.5 s after the anchor's instant; if 0.4 s
  // have passed, the sleep is 0.1 s. A late frame does not sleep.
  const runtime::MonotonicTime due = (*pacing)->instant + seconds(std::max(pts - (*pacing)->pts, 0.0));
  if (now < due) context.sleeper->sleep_for(std::min<runtime::Duration>(due - now, seconds(kMaxFallbackSleepSeconds)));
}

std::int64_t wall_milliseconds(const runtime::Clock& clock) {
  const auto since_epoch = clock.wall_now().time_since_epoch();
  return std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count(), 0);
}

// At most one frame waits for the page, converted at most every 250 ms.
void offer_fallback_frame(CoreCallbackContext& context, const FfiVideoFrame& frame) {
  const std::int64_t now_ms = wall_milliseconds(context.clock);
  std::int64_t last = context.fallback_frame_converted_at_ms.load(std::memory_order_acquire);
  if (std::max<std::int64_t>(now_ms - last, 0) < kFallbackIntervalMs) return;
  // Only one thread wins the exchange and converts in this interval. The interval is spent even if
  // the slot proves full or the conversion fails, so the next attempt waits its full turn.
  if (!context.fallback_frame_converted_at_ms.compare_exchange_strong(last, now_ms)) return;
  {
    // The slot is only looked at here and unlocked again, so that nobody reading it has to wait
    // for the conversion. A picture still waiting makes the work pointless.
    auto slot = context.fallback_frame.lock();
    if (slot.poisoned() || slot->has_value()) return;
  }
  std::optional<PlaybackCoreVideoFrame> converted = context.preview_colours.load(std::memory_order_acquire)
                                                        ? preview_picture(frame, context.fallback_frame_sequence)
                                                        : frame_to_rgba(frame, context.fallback_frame_sequence);
  // A rejected frame leaves its format and size in the last event for diagnosis and does not count
  // as the first video frame.
  if (!converted) {
    auto event = context.last_event.lock();
    if (event.poisoned()) return;
    *event = "host_video_frame_rejected: format=" + std::to_string(frame.pixel_format) +
             " size=" + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
             " opaque=" + (frame.hardware_picture != nullptr ? "1" : "0");
    return;
  }
  auto slot = context.fallback_frame.lock();
  if (slot.poisoned()) return;
  *slot = std::move(converted);
  // The marks follow the store, so a reader who sees the flag through an acquire load can rely on
  // a picture having been put in the slot.
  context.mark_first_video_frame();
  context.first_video_frame.store(true, std::memory_order_release);
}

}  // namespace

// Value initialisation leaves the slots not assigned here null. The context is kept as a bare
// pointer, so it has to outlive the player that holds this table.
FfiCoreCallbacks session_callbacks(CoreCallbackContext* context) {
  FfiCoreCallbacks callbacks{};
  callbacks.on_state = on_state_changed;
  callbacks.on_video_frame = on_video_frame;
  callbacks.on_audio_frame = on_audio_frame;
  callbacks.on_position = on_position;
  callbacks.on_buffering = on_buffering;
  callbacks.on_prepare_progress = on_prepare_progress;
  callbacks.on_error = on_error;
  callbacks.on_subtitle_event = on_subtitle_event;
  callbacks.on_diagnostic = on_diagnostic;
  callbacks.user_data = context;
  callbacks.on_compressed_video_packet = on_compressed_video_packet;
  callbacks.on_compressed_dv_lane_action = on_compressed_dolby_vision_lane_action;
  return callbacks;
}

FfiSeekLandingTerminalCallbackV1 seek_landing_registration(CoreCallbackContext* context) {
  return FfiSeekLandingTerminalCallbackV1{sizeof(FfiSeekLandingTerminalCallbackV1), 1, 1, on_seek_landing_terminal,
                                          context};
}

void on_state_changed(OvraPlayer*, int32_t state, void* user_data) {
  CoreCallbackContext* context = as_context(user_data);
  if (context == nullptr) return;
  const bool buffering = state == OVRA_STATE_BUFFERING;
  // Any state other than buffering ends the progress display, even when no buffering start was
  // recorded.
  if (!buffering) {
    if (auto status = context->status.lock(); !status.poisoned()) status->buffering_progress.reset();
  }
  const runtime::MonotonicTime now = context->clock.monotonic_now();
  auto timing = context->timing.lock();
  if (timing.poisoned()) return;
  if (buffering) {
    // A repeated buffering report keeps the first start time, so one stall is counted once and
    // measured in full.
    if (timing->buffering_started_at) return;
    timing->buffering_started_at = now;
    if (timing->buffering_count < UINT64_MAX) ++timing->buffering_count;
    return;
  }
  // Taking the start out closes the stall, so a second state change adds nothing. Buffering from
  // 10.0 s to 10.8 s adds 800 ms.
  const std::optional<runtime::MonotonicTime> started = std::exchange(timing->buffering_started_at, std::nullopt);
  if (!started) return;
  const std::uint64_t elapsed = whole_milliseconds(now - *started);
  // The room left is compared before adding, because the unsigned sum would wrap; the total stays
  // at the maximum instead.
  timing->buffering_duration_ms =
      elapsed > UINT64_MAX - timing->buffering_duration_ms ? UINT64_MAX : timing->buffering_duration_ms + elapsed;
}

void on_video_frame(OvraPlayer* player, const FfiVideoFrame* frame, void* user_data) {
  if (frame == nullptr) return;
  CoreCallbackContext* context = as_context(user_data);
  if (context == nullptr || context->shutdown.load(std::memory_order_acquire)) {
    // The callback owns the frame's hardware picture, so dropping the frame must still release it.
    release_hardware_picture(*frame);
    return;
  }
  const bool timed = std::isfinite(frame->pts) && frame->pts >= 0.0;
  // The hint marks the end of the picture rather than its start, assuming 30 frames per second:
  // pts 1.0 stores about 1.033.
  if (timed) context->position_hint.store(frame->pts + kVideoFrameHintSeconds, std::memory_order_release);

  // The shared pointer keeps the view alive through the call even if the session lets go of its
  // output meanwhile.
  if (const std::shared_ptr<NativeVideoOutputHandle> view = context->native_video.output_handle()) {
    const std::int32_t taken = ovra_native_video_output_accept_frame(view->view(), player, frame);
    // A positive answer means the view took the frame along with its hardware picture, so nothing
    // is released here. Zero leaves the picture with this callback, which goes on to the fallback
    // route.
    if (taken > 0) {
      context->mark_first_video_frame();
      context->first_video_frame.store(true, std::memory_order_release);
      context->native_video_frame.store(true, std::memory_order_release);
      return;
    }
    // The view released a hardware picture it failed on.
    if (taken < 0 && is_hardware_picture(*frame)) return;
  }
  // Pacing comes before the offer and applies to each timed frame, including those the offer
  // skips; otherwise decoding would run free between two conversions.
  if (timed) pace_fallback_frame(*context, player, frame->pts);
  offer_fallback_frame(*context, *frame);
  // This comes last because the conversion above still reads the frame.
  release_hardware_picture(*frame);
}

void on_audio_frame(OvraPlayer* player, const FfiAudioFrame* frame, void* user_data) {
  CoreCallbackContext* context = as_context(user_data);
  if (context == nullptr || frame == nullptr) return;
  if (context->shutdown.load(std::memory_order_acquire) || context->audio_disabled.load(std::memory_order_acquire)) {
    return;
  }
  // The flag reports audio the output really accepted, not merely audio that was decoded.
  if (context->audio_output.accept_frame(player, *frame)) {
    context->first_audio_frame.store(true, std::memory_order_release);
  }
}

void on_position(OvraPlayer*, double, double, void*) {}

void on_buffering(OvraPlayer*, float progress, void* user_data) {
  CoreCallbackContext* context = as_context(user_data);
  if (context == nullptr) return;
  auto status = context->status.lock();
  if (!status.poisoned()) status->buffering_progress = unit_fraction(progress);
}

void on_prepare_progress(OvraPlayer*, int32_t stage, float progress, void* user_data) {
  CoreCallbackContext* context = as_context(user_data);
  if (context == nullptr) return;
  auto status = context->status.lock();
  if (status.poisoned()) return;
  status->prepare_stage = stage;
  status->prepare_progress = unit_fraction(progress);
}

void on_error(OvraPlayer*, int32_t code, const char* message, void* user_data) {
  CoreCallbackContext* context = as_context(user_data);
  if (context == nullptr) return;
  const std::string text = message == nullptr ? std::string() : text::lossy_utf8(message);
  // The text is put together before the lock is taken, which keeps the lock short. A missing or
  // blank message leaves just the code, as in "Ovidra Core 错误 -5".
  std::string error = "Ovidra Core 错误 " + std::to_string(code);
  if (!text::is_blank(text)) error += ": " + text;
  auto status = context->status.lock();
  if (status.poisoned()) return;
  status->last_error = std::move(error);
  status->last_error_code = code;
}

void on_subtitle_event(OvraPlayer*, const FfiSubtitleEvent* event, void* user_data) {
  CoreCallbackContext* context = as_context(user_data);
  if (context == nullptr || event == nullptr || context->shutdown.load(std::memory_order_acquire)) return;
  // The cue is complete before the queue is locked, since encoding a bitmap as PNG can take a
  // while.
  CoreSubtitleEvent cue{
      .text = cue_text(event->text),
      .bitmap_data_url = cue_bitmap(*event),
      .start_pts = cue_time(event->start),
      .end_pts = cue_time(event->end),
      .seek_generation = std::int64_t(event->seek_generation),
      .bitmap_width = event->bitmap_width,
      .bitmap_height = event->bitmap_height,
      .bitmap_x = event->bitmap_x,
      .bitmap_y = event->bitmap_y,
      .video_width = event->video_width,
      .video_height = event->video_height,
      .track_index = event->track_index,
  };
  auto cues = context->subtitle_events.lock();
  if (!cues.poisoned()) cues->push(std::move(cue));
}

void on_diagnostic(OvraPlayer*, const char* name, const FfiDiagnosticField* fields, int32_t count, void* user_data) {
  CoreCallbackContext* context = as_context(user_data);
  if (context == nullptr || name == nullptr) return;
  // The name is recorded first, so a diagnostic without fields still shows up as the last event.
  if (auto event = context->last_event.lock(); !event.poisoned()) *event = text::lossy_utf8(name);
  if (fields == nullptr || count < 1) return;

  std::optional<std::int64_t> byte_count;
  std::optional<std::int64_t> interval_us;
  // At most 128 fields are read. If several of the byte keys appear, the last one wins; they are
  // not added together.
  for (std::int32_t i = 0; i < std::min(count, kDiagnosticFieldLimit); ++i) {
    const FfiDiagnosticField& field = fields[i];
    if (field.key == nullptr || field.kind != OVRA_DIAG_INT) continue;
    const std::string_view key = field.key;
    if (key == "bytes_read" || key == "read_bytes" || key == "fetched_bytes") {
      byte_count = std::max<std::int64_t>(field.int_value, 0);
    } else if (key == "interval_us") {
      interval_us = std::max<std::int64_t>(field.int_value, 0);
    }
  }
  // A report without bytes leaves the speed and the sample time alone, so the next gap measured
  // covers the idle time too.
  if (!byte_count || *byte_count <= 0) return;

  auto status = context->status.lock();
  if (status.poisoned()) return;
  const runtime::MonotonicTime now = context->clock.monotonic_now();
  // The core's own interval is preferred, then the time since the previous sample, then 50 ms. The
  // floor applied afterwards keeps a tiny interval from producing an absurd speed. 1,000,000 bytes
  // in 500,000 µs give 2,000,000 bytes per second.
  double seconds = kMinSpeedSampleSeconds;
  if (interval_us && *interval_us > 0) {
    seconds = double(*interval_us) / 1e6;
  } else if (status->last_speed_sample_at) {
    seconds = std::max(std::chrono::duration<double>(now - *status->last_speed_sample_at).count(), 0.0);
  }
  seconds = std::max(seconds, kMinSpeedSampleSeconds);
  const double sample = double(*byte_count) / seconds;
  // The newest sample weighs 65 percent: after 1,000,000, a sample of 2,000,000 gives 350,000 +
  // 1,300,000 = 1,650,000. The first sample is taken as it is.
  status->download_speed_bps = status->download_speed_bps ? *status->download_speed_bps * 0.35 + sample * 0.65 : sample;
  status->last_speed_sample_at = now;
}

void on_compressed_video_packet(OvraPlayer* player, const FfiCompressedVideoPacket* packet, void* user_data) {
  CoreCallbackContext* context = as_context(user_data);
  if (context == nullptr || packet == nullptr || context->shutdown.load(std::memory_order_acquire)) return;
  std::int32_t taken = 0;
  {
    // The inner block gives up the reference to the view before the context is updated.
    const std::shared_ptr<NativeVideoOutputHandle> view = context->native_video.output_handle();
    if (!view) return;
    taken = ovra_native_video_output_accept_compressed_packet(view->view(), player, packet);
  }
  if (taken > 0) {
    context->mark_first_video_frame();
    context->first_video_frame.store(true, std::memory_order_release);
    context->native_video_frame.store(true, std::memory_order_release);
  } else if (taken < 0) {
    auto event = context->last_event.lock();
    if (!event.poisoned()) *event = "compressed_dolby_vision_packet_rejected";
  }
}

void on_compressed_dolby_vision_lane_action(OvraPlayer*, int32_t action, const char* reason, void* user_data) {
  CoreCallbackContext* context = as_context(user_data);
  if (context == nullptr) return;
  const std::string why = reason == nullptr ? std::string("unknown") : text::lossy_utf8(reason);
  auto event = context->last_event.lock();
  if (event.poisoned()) return;
  *event = "compressed_dolby_vision_lane_action: action=" + std::to_string(action) + " reason=" + why;
}

void on_seek_landing_terminal(OvraPlayer*, const FfiSeekLandingTerminalReceiptV1* receipt, void* user_data) {
  CoreCallbackContext* context = as_context(user_data);
  // Only the context is tested here; the receipt is handed on as it came, null included.
  if (context != nullptr) record_seek_landing_terminal(*context, receipt);
}

}  // namespace ovidra::coreovra
