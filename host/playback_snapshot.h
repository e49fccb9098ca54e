// PlaybackCoreSnapshot and PlaybackCoreProjection: what the page polls about a window's playback,
// and their JSON forms (camelCase keys in field order; absent values and non-finite numbers are
// null). refresh_snapshot (snapshot_refresh.h) fills them from the window's session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/value.h"
#include "core/include/ovidra_core.h"
#include "host/core_session.h"

namespace ovidra::coreovra {

struct PlaybackCoreDiagnostics {
  std::uint32_t video_packet_queue_count = 0;
  std::uint32_t audio_packet_queue_count = 0;
  bool read_thread_running = false;
  bool video_decode_thread_running = false;
  bool audio_decode_thread_running = false;
  bool seek_request_pending = false;
  std::uint32_t io_error_count = 0;
  std::optional<std::string> last_event;
  std::uint64_t native_video_accepted_frames = 0;
  std::uint64_t native_video_presented_frames = 0;
  std::uint64_t native_video_dropped_frames = 0;
  std::uint64_t native_video_renderer_failures = 0;
  std::uint64_t native_video_pending_frames = 0;
  double native_video_drop_rate = 0.0;
  std::optional<double> native_video_presented_fps;
  std::optional<double> av_drift_ms;
  std::optional<std::uint64_t> source_resolve_ms;
  std::optional<std::uint64_t> core_open_ms;
  std::optional<std::uint64_t> startup_first_video_ms;
  std::optional<std::uint64_t> last_seek_latency_ms;
  std::uint64_t buffering_count = 0;
  std::uint64_t buffering_duration_ms = 0;
  std::string quality_gate_status;
  std::vector<std::string> quality_gate_violations;
};

struct PlaybackCoreDiscTitle {
  std::uint32_t index = 0;
  double duration = 0.0;
  std::int32_t chapter_count = 0;
  std::int32_t angle_count = 0;
  std::string name;
};

struct PlaybackCoreDiscInfo {
  std::int32_t disc_type = 0;
  std::int32_t title_count = 0;
  std::int32_t current_title = 0;
  std::vector<PlaybackCoreDiscTitle> titles;
};

struct PlaybackCoreProjection {
  FfiPlaybackCapabilityMatrix capability_matrix{};
  FfiPlaybackInteractionPolicy interaction_policy = initial_interaction_policy();
  FfiPlaybackRenderContract render_contract{};
  PlaybackCoreDiagnostics diagnostics;
  std::optional<PlaybackCoreDiscInfo> disc_info;

  static FfiPlaybackInteractionPolicy initial_interaction_policy();
  json::Value to_json() const;
  static json::Value write_disc_info(const std::optional<PlaybackCoreDiscInfo>& disc_info);
};

struct PlaybackCoreSnapshot {
  bool available = false;
  std::string state;
  std::optional<std::string> media_path;
  double current_time = 0.0;
  double duration = 0.0;
  float rate = 1.0f;
  std::optional<float> buffering_percent;
  std::optional<std::int32_t> prepare_stage;
  std::optional<float> prepare_progress;
  std::optional<double> download_speed_bps;
  std::optional<double> buffered_until;
  std::optional<std::string> last_error;
  // The OVRA_ERR_* code of the core's last failure (its error callback, or a failed open), written
  // with its kind (core_error_kind.h) beside it.
  std::optional<std::int32_t> core_error_code;
  // What that failure means to the user, in words: core_error_text (core_error_kind.h) for the
  // source, or the failed open's text.
  std::optional<std::string> core_error_text;
  bool first_video_frame = false;
  bool native_video_frame = false;
  bool first_audio_frame = false;
  bool silent_audio_output = false;  // the session's sound goes to no sound hardware
  bool audio_output_lost = false;    // the sound device or server went away; playback goes on unheard
  std::optional<VideoQuality> active_quality;
  std::optional<std::string> library_path;
  std::optional<std::string> message;
  PlaybackCoreProjection projection;

  // Every field at its initial value, state "unavailable", and `message`.
  static PlaybackCoreSnapshot unavailable(std::optional<std::string> message);

  json::Value to_json() const;
  static json::Value write_active_quality(const std::optional<VideoQuality>& quality);
  json::Value write_projection() const { return projection.to_json(); }
};

inline constexpr const char* kCoreNotLoadedMessage = "Ovidra Core 尚未加载，打开媒体后按需初始化";
inline constexpr const char* kSessionReleasedMessage = "Ovidra Core 会话已释放";

}  // namespace ovidra::coreovra
