#include "host/preview_frames.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "common/files/special_file.h"
#include "host/cloud_open_context.h"

namespace ovidra::coreovra {

namespace {

constexpr auto kPreviewDeadline = std::chrono::seconds(6);
constexpr auto kPreviewPause = std::chrono::milliseconds(40);
constexpr auto kThumbnailDeadline = std::chrono::seconds(7);
constexpr auto kThumbnailPause = std::chrono::milliseconds(32);
constexpr std::uint8_t kSmallestRemoteProfile = 3;

std::mutex& preview_lock() {
  static std::mutex lock;
  return lock;
}

// Plays until the fallback road holds a frame or the deadline passed; the instance is stopped on
// the way out (the caller's reference then tears it down).
std::optional<PlaybackCoreVideoFrame> first_fallback_frame(const CoreHostEnvironment& environment, CoreSession& session,
                                                           runtime::Duration deadline, runtime::Duration pause) {
  session.api().ovra_play(session.player());
  const runtime::MonotonicTime until = environment.monotonic().monotonic_now() + deadline;
  while (environment.monotonic().monotonic_now() < until) {
    {
      auto slot = session.context().fallback_frame.lock();
      if (!slot.poisoned() && slot->has_value()) return std::exchange(*slot, std::nullopt);
    }
    std::this_thread::sleep_for(pause);
  }
  return std::nullopt;
}

struct StopOnExit {
  CoreSession& session;
  ~StopOnExit() { session.api().ovra_stop(session.player()); }
};

// A cloud thumbnail opens as the window's session did (same kind, identity, URL generation and
// headers) under a lease id of its own; its faults carry the thumbnail's codes.
std::variant<std::int32_t, CommandError> open_thumbnail_source(CoreSession& thumbnail, const SourceRecord& source,
                                                               const runtime::Clock& clock) {
  if (!source.cloud) return thumbnail.api().ovra_open(thumbnail.player(), source.path.c_str());
  CloudOpenContext context = *source.cloud;
  context.playback_lease_id = context.playback_lease_id + "-thumbnail-" + std::to_string(wall_milliseconds(clock));
  std::variant<PreparedOpenContext, CommandError> prepared = prepare_open_context(context, source.path);
  if (auto* error = std::get_if<CommandError>(&prepared)) {
    if (error->code == "playback_cloud_identity_invalid") {
      return CommandError{"playback_thumbnail_identity_invalid", "当前云文件身份标识无效", true};
    }
    if (error->code == "playback_cloud_lease_invalid") {
      return CommandError{"playback_thumbnail_lease_invalid", "当前云文件预览租约无效", true};
    }
    return CommandError{"playback_thumbnail_headers_invalid", "当前云文件预览请求头无效", true};
  }
  const FfiOpenContext record = std::get<PreparedOpenContext>(prepared).record();
  return thumbnail.api().ovra_open_with_context(thumbnail.player(), &record);
}

// Silent, and its picture in the player window's colours.
void prepare_preview(CoreSession& session) {
  session.api().ovra_set_volume(session.player(), 0.0f);
  session.context().audio_output.set_volume(0.0f);
  session.context().preview_colours.store(true, std::memory_order_release);
}

}  // namespace

PreviewResult run_exclusive_preview(const std::function<PreviewResult()>& extract) {
  std::unique_lock lock(preview_lock(), std::try_to_lock);
  if (!lock.owns_lock()) return std::optional<PlaybackCoreVideoFrame>();
  return extract();
}

PreviewResult extract_media_preview_frame(const CoreHostEnvironment& environment, const std::string& path) {
  // Answered as an open that failed, without waiting on the pipe's writer.
  if (files::names_special_file(path)) return std::optional<PlaybackCoreVideoFrame>();
  std::variant<std::shared_ptr<CoreSession>, CommandError> loaded =
      load_core_api(environment, kLocalBufferProfile, 0.0, NativeVideoState{});
  if (auto* error = std::get_if<CommandError>(&loaded)) return std::move(*error);
  const std::shared_ptr<CoreSession> session = std::get<std::shared_ptr<CoreSession>>(std::move(loaded));
  const StopOnExit stop{*session};
  if (path.find('\0') != std::string::npos) {
    return CommandError{"media_preview_path_invalid", "媒体封面路径包含无法读取的字符", false};
  }
  prepare_preview(*session);
  if (session->api().ovra_open(session->player(), path.c_str()) != 0) return std::optional<PlaybackCoreVideoFrame>();
  return first_fallback_frame(environment, *session, kPreviewDeadline, kPreviewPause);
}

PreviewResult extract_playback_thumbnail_frame(const CoreHostEnvironment& environment,
                                               const std::shared_ptr<CoreSession>& session, const SourceRecord& source,
                                               double position) {
  const std::uint8_t profile =
      source.buffer_profile == kLocalBufferProfile ? kLocalBufferProfile : kSmallestRemoteProfile;
  std::variant<std::shared_ptr<CoreSession>, CommandError> made = create_core_session(
      session->api_reference(), session->library_path(), environment, profile, position, NativeVideoState{});
  if (auto* error = std::get_if<CommandError>(&made)) return std::move(*error);
  const std::shared_ptr<CoreSession> thumbnail = std::get<std::shared_ptr<CoreSession>>(std::move(made));
  const StopOnExit stop{*thumbnail};
  thumbnail->context().audio_disabled.store(true, std::memory_order_release);
  if (source.path.find('\0') != std::string::npos) {
    return CommandError{"playback_thumbnail_path_invalid", "当前播放源包含无法读取的字符", false};
  }
  prepare_preview(*thumbnail);
  thumbnail->api().ovra_set_audio_output_active(thumbnail->player(), 0);
  std::variant<std::int32_t, CommandError> opened = open_thumbnail_source(*thumbnail, source, environment.monotonic());
  if (auto* error = std::get_if<CommandError>(&opened)) return std::move(*error);
  if (std::get<std::int32_t>(opened) != 0) return std::optional<PlaybackCoreVideoFrame>();
  // The instance's sound is dropped unplayed, so its decoding would race the clock ahead and the
  // core would drop every picture as late until near the end; an outside clock nobody moves keeps
  // the picture at the position the first one shown.
  thumbnail->api().ovra_set_external_clock(thumbnail->player(), 1);
  return first_fallback_frame(environment, *thumbnail, kThumbnailDeadline, kThumbnailPause);
}

}  // namespace ovidra::coreovra
