/*
 * Answers the page's requests for pictures by two routes. The fallback commands lock the calling
 * window's state, empty its session's frame slot and tell the core that the frame was presented.
 * The preview commands hand their extraction to the blocking pool and wait in preview_answer for
 * the result. On both routes having no picture is a normal answer, null or empty bytes, while a
 * CommandError means that a state was unusable or the work failed.
 */
#include "host/video_frame_commands.h"

#include <functional>
#include <cmath>
#include <future>

#include "common/runtime/task_pool.h"
#include "common/text/white_space.h"
#include "host/core_global_lease.h"
#include "host/playback_state.h"
#include "host/preview_worker.h"

namespace ovidra::coreovra {

namespace {

using command::CommandCall;
using command::CommandOutcome;

// The JSON text goes out as ready bytes under its content type, while a missing frame becomes a
// plain null.
CommandOutcome frame_answer(const std::optional<PlaybackCoreVideoFrame>& frame) {
  if (!frame) return json::Value(nullptr);
  const std::string text = to_json(frame);
  return command::BinaryAnswer{std::vector<std::uint8_t>(text.begin(), text.end()), "application/json"};
}

CommandError frame_unavailable() {
  return CommandError{"playback_core_frame_unavailable", "Ovidra Core 视频帧暂时不可用", true};
}

// Takes the waiting frame out of the session's slot.
std::variant<std::optional<PlaybackCoreVideoFrame>, CommandError> take_frame(CoreSession& session) {
  // The exchange empties the slot under its lock, so a frame goes to one caller and a second call
  // gets nothing until another frame is put in. A poisoned slot gives an error and is left as it
  // is.
  auto slot = session.context().fallback_frame.lock();
  if (slot.poisoned()) return frame_unavailable();
  return std::exchange(*slot, std::nullopt);
}

CommandOutcome get_playback_core_video_frame(PlaybackCoreRegistry& cores, const CommandCall& call) {
  const PlaybackCoreState state = cores.for_window(call.window_label);
  auto inner = state.inner->lock();
  if (std::optional<CommandError> broken = inner_unusable(inner)) return *broken;
  if (!inner->session) return json::Value(nullptr);
  auto taken = take_frame(*inner->session);
  if (auto* error = std::get_if<CommandError>(&taken)) return std::move(*error);
  auto& frame = std::get<std::optional<PlaybackCoreVideoFrame>>(taken);
  // The core is told only when a frame was really taken. The state stays locked until the return,
  // so the session remains in place during the call.
  if (frame) inner->session->api().ovra_note_video_output_presented(inner->session->player());
  return frame_answer(frame);
}

// Holds the window's lock just long enough to take the frame and copy the session pointer. The
// copy keeps the session alive for the call to the core, which runs after the lock is released, as
// does the packing into bytes.
CommandOutcome get_playback_core_video_frame_binary(PlaybackCoreRegistry& cores, const CommandCall& call) {
  const PlaybackCoreState state = cores.for_window(call.window_label);
  std::shared_ptr<CoreSession> session;
  std::optional<PlaybackCoreVideoFrame> frame;
  {
    auto inner = state.inner->lock();
    if (std::optional<CommandError> broken = inner_unusable(inner)) return *broken;
    if (!inner->session) return command::BinaryAnswer{};
    auto taken = take_frame(*inner->session);
    if (auto* error = std::get_if<CommandError>(&taken)) return std::move(*error);
    frame = std::move(std::get<std::optional<PlaybackCoreVideoFrame>>(taken));
    session = inner->session;
  }
  if (!frame) return command::BinaryAnswer{};
  session->api().ovra_note_video_output_presented(session->player());
  return command::BinaryAnswer{to_binary(*frame)};
}

CommandOutcome preview_answer(std::future<PreviewResult> work, std::string_view failure_code,
                              std::string_view failure_message) {
  PreviewResult result;
  // get() blocks until the task ends and rethrows what it threw, which becomes the caller's
  // failure code. A CommandError that the task returned is passed on unchanged below.
  try {
    result = work.get();
  } catch (const std::exception&) {
    return CommandError{std::string(failure_code), std::string(failure_message), true};
  }
  if (auto* error = std::get_if<CommandError>(&result)) return std::move(*error);
  return frame_answer(std::get<std::optional<PlaybackCoreVideoFrame>>(result));
}

CommandOutcome get_local_media_core_frame(PlaybackCoreRegistry& cores, const CommandCall& call) {
  const std::string path(text::trim(call.args.required<std::string>("path")));
  if (path.empty()) return json::Value(nullptr);
  const CoreHostEnvironment environment = cores.environment();
  return preview_answer(runtime::blocking_pool().spawn([environment, path] {
    // The check for an active session sits inside the exclusive run, so it sees the state at the
    // time the work starts, not when the command came in. An active session gives null, not an
    // error.
    return run_exclusive_preview([&]() -> PreviewResult {
      // The first picture stays away from live playback.
      if (core_session_is_active()) return std::optional<PlaybackCoreVideoFrame>();
      return extract_media_preview_frame_in_worker(environment, path);
    });
  }),
                        "media_preview_worker_failed", "Ovidra Core 封面提取任务异常退出");
}

CommandOutcome get_playback_core_thumbnail(PlaybackCoreRegistry& cores, const CommandCall& call) {
  const auto position = call.args.required<double>("position");
  if (!std::isfinite(position) || position < 0.0) return json::Value(nullptr);
  const PlaybackCoreState state = cores.for_window(call.window_label);
  std::shared_ptr<CoreSession> session;
  {
    auto inner = state.inner->lock();
    if (std::optional<CommandError> broken = inner_unusable(inner)) return *broken;
    session = inner->session;
  }
  if (!session) return json::Value(nullptr);
  std::optional<SourceRecord> source;
  {
    // The source is copied under its own lock after the window's lock is released, so the
    // extraction runs with neither held.
    auto guard = session->source.lock();
    if (guard.poisoned()) return json::Value(nullptr);
    source = *guard;
  }
  if (!source) return json::Value(nullptr);
  return preview_answer(runtime::blocking_pool().spawn([environment = cores.environment(), session = std::move(session),
                                                        source = std::move(*source), position]() mutable {
    PreviewResult result =
        run_exclusive_preview([&] { return extract_playback_thumbnail_frame(environment, session, source, position); });
    // Drops the task's reference before the future becomes ready; otherwise the closure could
    // still keep the session alive after the waiting command has its answer.
    session.reset();
    return result;
  }),
                        "playback_thumbnail_worker_failed", "Ovidra Core 定点缩略图任务异常退出");
}

}  // namespace

// std::ref makes the four bodies share the one registry instead of a copy.
void register_video_frame_commands(command::CommandBodies& bodies, PlaybackCoreRegistry& cores) {
  bodies.bind_with("get_playback_core_video_frame", std::ref(cores), get_playback_core_video_frame);
  bodies.bind_with("get_playback_core_video_frame_binary", std::ref(cores), get_playback_core_video_frame_binary);
  bodies.bind_with("get_local_media_core_frame", std::ref(cores), get_local_media_core_frame);
  bodies.bind_with("get_playback_core_thumbnail", std::ref(cores), get_playback_core_thumbnail);
}

}  // namespace ovidra::coreovra
