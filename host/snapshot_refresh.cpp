/*
 * Copies the playing session's state into the window's snapshot in one pass. The core's getters
 * come first, then the values the callbacks left in the context, each group under its own lock.
 * Disc details, diagnostics and the quality verdict are gathered in a local projection that
 * replaces the old one in a single move at the end. The native view's statistics have to be read
 * before the gate's inputs are built, because the gate judges the numbers already stored in the
 * diagnostics.
 */
#include "host/snapshot_refresh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "common/text/utf8.h"
#include "common/url/web_url.h"
#include "host/core_error_kind.h"
#include "host/quality_gate.h"

namespace ovidra::coreovra {

namespace {

// NaN, infinite and negative times all become 0, so the page gets a finite number that is not
// below zero.
double time_or_zero(double seconds) { return std::isfinite(seconds) && seconds >= 0.0 ? seconds : 0.0; }

// The length search stops at `capacity`, so a name that fills its whole array without a
// terminating NUL is still read within bounds.
std::string fixed_text(const char* text, std::size_t capacity) {
  return text::lossy_utf8(std::string_view(text, strnlen(text, capacity)));
}

// The count is clamped before it bounds the loop over the fixed title array, while the record
// keeps the core's own number. A count of -1 with type 0 gives no disc; with type 1 it gives a
// disc whose count is -1 and whose list is empty.
std::optional<PlaybackCoreDiscInfo> disc_info_of(const FfiDiscInfo& disc) {
  const std::int32_t titles = std::clamp(disc.title_count, 0, OVRA_DISC_MAX_TITLES);
  if (disc.disc_type == 0 && titles == 0) return std::nullopt;
  PlaybackCoreDiscInfo info{disc.disc_type, disc.title_count, disc.current_title, {}};
  for (std::int32_t i = 0; i < titles; ++i) {
    const FfiDiscTitle& title = disc.titles[i];
    info.titles.push_back({title.index, time_or_zero(title.duration), title.chapter_count, title.angle_count,
                           fixed_text(title.name, sizeof(title.name))});
  }
  return info;
}

// Copies the value while the lock is held, so the caller owns its copy after the lock is gone. An
// unset field and a broken lock both come back as nullopt and cannot be told apart.
template <class T>
std::optional<T> copy_locked(runtime::Poisonable<std::optional<T>>& field) {
  auto guard = field.lock();
  if (guard.poisoned()) return std::nullopt;
  return *guard;
}

// The window's native view statistics; all counts 0 and no rate or drift without a view.
void read_native_statistics(const NativeVideoState& native_video, PlaybackCoreDiagnostics& d) {
  // The shared pointer keeps the view's handle alive for the whole statistics call, even if the
  // window gives its view up meanwhile.
  const std::shared_ptr<NativeVideoOutputHandle> view = native_video.output_handle();
  ovra_native_video_stats stats{};
  if (!view || ovra_native_video_output_get_stats(view->view(), &stats) == 0) return;
  d.native_video_accepted_frames = stats.accepted_frames;
  d.native_video_presented_frames = stats.presented_frames;
  d.native_video_dropped_frames = stats.dropped_frames;
  d.native_video_renderer_failures = stats.renderer_failures;
  d.native_video_pending_frames = stats.queued_frames;
  // Accepted and dropped frames are added up as separate groups: 90 accepted and 10 dropped make
  // 100 offered and a rate of 0.1. With nothing offered the rate is set to 0, since 0/0 would be
  // NaN.
  const std::uint64_t offered = stats.accepted_frames + stats.dropped_frames;
  d.native_video_drop_rate = offered == 0 ? 0.0 : double(stats.dropped_frames) / double(offered);
  // Rate and drift are filled in only when flagged as present and finite; otherwise they stay
  // unset, which the gate can tell from a measured 0. Drift arrives in seconds, so 0.04 becomes 40
  // ms.
  if (stats.has_presented_fps && std::isfinite(stats.presented_fps)) d.native_video_presented_fps = stats.presented_fps;
  if (stats.has_av_drift && std::isfinite(stats.last_av_drift)) d.av_drift_ms = stats.last_av_drift * 1000.0;
}

}  // namespace

std::string_view player_state_name(std::int64_t state) {
  static constexpr std::array<std::string_view, 8> kNames = {"idle",   "preparing", "ready",     "playing",
                                                             "paused", "buffering", "completed", "error"};
  return state >= 0 && state < std::int64_t(kNames.size()) ? kNames[std::size_t(state)] : "unknown";
}

bool is_remote_media(std::string_view path) { return url::is_web_url(path); }

void refresh_snapshot(CoreInner& inner) {
  if (!inner.session) return;
  CoreSession& session = *inner.session;
  const CoreApi& api = session.api();
  OvraPlayer* player = session.player();
  CoreCallbackContext& context = session.context();
  PlaybackCoreSnapshot& snapshot = inner.snapshot;

  const std::uint32_t state = api.ovra_get_state(player);
  const double current_time = api.ovra_get_current_time(player);
  const double duration = api.ovra_get_duration(player);
  const float rate = api.ovra_get_rate(player);
  snapshot.available = true;
  // The unsigned state is read as signed, so 0xFFFFFFFF becomes -1, fails the range test and is
  // named "unknown".
  snapshot.state = std::string(player_state_name(std::int64_t(std::int32_t(state))));
  snapshot.current_time = time_or_zero(current_time);
  snapshot.duration = time_or_zero(duration);
  snapshot.rate = std::isfinite(rate) ? rate : 1.0f;

  // If this lock is broken the whole group keeps the values of the previous refresh, including the
  // error code that the error text below is built from.
  if (auto status = context.status.lock(); !status.poisoned()) {
    snapshot.buffering_percent = status->buffering_progress;
    snapshot.prepare_stage = status->prepare_stage;
    snapshot.prepare_progress = status->prepare_progress;
    snapshot.download_speed_bps = status->download_speed_bps;
    snapshot.last_error = status->last_error;
    snapshot.core_error_code = status->last_error_code;
  }
  // A hint up to half a second behind the playhead still counts and is raised to the playhead; one
  // further behind is dropped. At 10 s, a hint of 14 gives 14, 9.6 gives 10 and 9.4 gives no
  // value.
  const double hint = context.position_hint.load(std::memory_order_acquire);
  snapshot.buffered_until = std::isfinite(hint) && hint + 0.5 >= snapshot.current_time
                                ? std::optional<double>(std::max(hint, snapshot.current_time))
                                : std::nullopt;
  snapshot.first_video_frame = context.first_video_frame.load(std::memory_order_acquire);
  snapshot.native_video_frame = context.native_video_frame.load(std::memory_order_acquire);
  snapshot.first_audio_frame = context.first_audio_frame.load(std::memory_order_acquire);
  snapshot.silent_audio_output = context.audio_output.silent();
  snapshot.audio_output_lost = context.audio_output.output_lost();
  snapshot.active_quality = copy_locked(session.active_quality);
  snapshot.media_path = copy_locked(session.media_path);
  snapshot.core_error_text =
      snapshot.core_error_code ? std::optional(core_error_text(*snapshot.core_error_code, session.remote_media.load()))
                               : std::nullopt;
  snapshot.library_path = text::lossy_utf8(session.library_path());

  PlaybackCoreProjection projection;
  projection.capability_matrix = api.ovra_get_playback_capability_matrix(player);
  projection.interaction_policy = api.ovra_get_playback_interaction_policy(player);
  projection.render_contract = api.ovra_get_playback_render_contract(player);
  const FfiCoreDiagnosticsSnapshot core = api.ovra_get_core_diagnostics_snapshot(player);
  const auto disc = std::make_unique<FfiDiscInfo>(api.ovra_get_disc_info(player));

  PlaybackCoreDiagnostics& d = projection.diagnostics;
  d.video_packet_queue_count = core.video_queue_packets;
  d.audio_packet_queue_count = core.audio_queue_packets;
  d.read_thread_running = core.read_thread_running != 0;
  d.video_decode_thread_running = core.video_thread_running != 0;
  d.audio_decode_thread_running = core.audio_thread_running != 0;
  d.seek_request_pending = core.seek_pending != 0;
  d.io_error_count = core.io_error_count;
  read_native_statistics(context.native_video, d);

  QualityGateInputs gate{.presented_frames = d.native_video_presented_frames,
                         .renderer_failures = d.native_video_renderer_failures,
                         .drop_rate = d.native_video_drop_rate,
                         .presented_fps = d.native_video_presented_fps,
                         .drift_ms = d.av_drift_ms,
                         .rate = api.ovra_get_rate(player)};
  {
    // The timing lock is held until the block ends, with the media path's lock and then the last
    // event's lock taken inside it. Code that takes either of those first and then asks for timing
    // could deadlock with this.
    auto timing = context.timing.lock();
    gate.timing_available = !timing.poisoned();
    if (gate.timing_available) {
      d.source_resolve_ms = timing->source_resolve_ms;
      d.core_open_ms = timing->core_open_ms;
      d.startup_first_video_ms = timing->startup_first_video_ms;
      d.last_seek_latency_ms = timing->last_seek_latency_ms;
      d.buffering_count = timing->buffering_count;
      // A stall still in progress is not yet in the stored total, so its time so far is added for
      // this reading only: 1200 ms stored and 300 ms running show as 1500. The stored total is
      // left alone, so repeated refreshes do not count the stall twice.
      std::uint64_t running = 0;
      if (timing->buffering_started_at) {
        running = whole_milliseconds(context.clock.monotonic_now() - *timing->buffering_started_at);
      }
      // The room left is compared before adding, because an unsigned sum past the maximum would
      // wrap round to a small number.
      d.buffering_duration_ms =
          running > UINT64_MAX - timing->buffering_duration_ms ? UINT64_MAX : timing->buffering_duration_ms + running;
      gate.startup_first_video_ms = d.startup_first_video_ms;
      gate.last_seek_latency_ms = d.last_seek_latency_ms;
      const std::optional<std::string> path = copy_locked(session.media_path);
      // Without a readable path the media is judged as local.
      gate.remote = path && is_remote_media(*path);
    }
    QualityGateResult judged = judge_quality(gate);
    d.quality_gate_status = std::move(judged.status);
    d.quality_gate_violations = std::move(judged.violations);
    auto event = context.last_event.lock();
    d.last_event = event.poisoned() ? std::nullopt : *event;
  }
  projection.disc_info = disc_info_of(*disc);
  // Moved in last, so the snapshot's former projection stays whole until the new one is complete.
  snapshot.projection = std::move(projection);
}

}  // namespace ovidra::coreovra
