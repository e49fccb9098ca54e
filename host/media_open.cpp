/*
 * Opens, stops and closes the medium of a window and keeps the window's snapshot in step. An open
 * checks its request, loads a new session, swaps it into CoreInner, shuts the replaced one down
 * and only then has the core open the path. Whether the request is still current is tested again
 * at the swap and after the core open, and at the end the installed session must still be its own.
 * A failed core open is finished after the coordinator is released.
 */
#include "host/media_open.h"

#include "common/files/special_file.h"
#include "host/open_failure.h"
#include "host/snapshot_refresh.h"

namespace ovidra::coreovra {

namespace {

// A core open that returned `rc`, with the probe started beside it; its words are found once the
// window's open coordinator is free again.
struct FailedOpen {
  std::shared_ptr<CoreSession> session;
  std::int32_t rc = 0;
  // Null when no probe was started, as for a local path or a cloud open.
  std::shared_ptr<OpenProbe> probe;
};

// The host's outputs made ready for the new session, before the core opens.
void prepare_outputs(CoreSession& session, const OpenRequest& request, bool first_session) {
  CoreCallbackContext& context = session.context();
  session.attach_native_clock();
  context.reset_for_open();
  context.mark_open_started(request.started_at, request.source_resolve_ms);
  // When a session was replaced, its shutdown has already run by this point; this call is for a
  // window that had none.
  if (first_session) context.native_video.prepare_for_seek();
  session.api().ovra_note_video_output_invalidated(session.player());
  context.audio_output.reset();
  // The audio output, the native video and the core are all put to normal speed together, so that
  // none of them starts the new medium at a rate left from before.
  context.audio_output.set_rate(1.0f);
  context.native_video.set_rate(1.0f);
  session.api().ovra_set_rate(session.player(), 1.0f);
}

}  // namespace

std::uint8_t open_buffer_profile(std::string_view path) { return is_remote_media(path) ? 0 : kLocalBufferProfile; }

std::uint8_t open_buffer_profile(const OpenRequest& request) {
  // The path decides first: a local path gets the local profile even when the request carries a
  // cloud context.
  if (!is_remote_media(request.path)) return kLocalBufferProfile;
  return request.cloud ? cloud_buffer_profile(*request.cloud) : 0;
}

namespace {

// Everything of an open that runs under the window's open coordinator. A core open that failed
// leaves its session in `failed` and answers nothing.
std::optional<SnapshotOrError> open_under_coordinator(const CoreHostEnvironment& environment,
                                                      const PlaybackCoreState& state, const OpenRequest& request,
                                                      FailedOpen& failed) {
  // Held until this function returns, so across the core open as well; the next open of the window
  // waits here.
  auto coordinator = state.open_coordinator->lock();
  if (coordinator.poisoned()) {
    return CommandError{"playback_core_open_coordinator_failed", "Ovidra Core 打开协调器不可用", true};
  }
  // Tested after the wait for the lock, because a newer request may have arrived meanwhile. Up to
  // the swap below, an early return leaves the window's present session playing.
  if (std::optional<CommandError> stale = ensure_current_open_request(state, request.id)) return *stale;
  // A std::string can hold a zero byte, but the core gets the path through c_str(), which would
  // end there: "a\0b" would be opened as "a".
  if (request.path.find('\0') != std::string::npos) {
    return CommandError{"playback_path_invalid", "媒体路径包含无法读取的字符", false};
  }
  if (!is_remote_media(request.path) && files::names_special_file(request.path)) {
    return CommandError{"playback_core_open_failed", "该路径不是媒体文件或光盘文件夹，无法打开", false};
  }
  // Declared at this level so that it outlives the record made from it for the core open.
  std::optional<PreparedOpenContext> cloud_context;
  if (request.cloud) {
    auto prepared = prepare_open_context(*request.cloud, request.path);
    if (auto* error = std::get_if<CommandError>(&prepared)) return *error;
    cloud_context = std::get<PreparedOpenContext>(std::move(prepared));
  }
  const std::uint8_t profile = open_buffer_profile(request);

  std::variant<std::shared_ptr<CoreSession>, CommandError> loaded =
      load_core_api(environment, profile, request.start_position, state.native_video);
  if (auto* error = std::get_if<CommandError>(&loaded)) return *error;
  std::shared_ptr<CoreSession> session = std::get<std::shared_ptr<CoreSession>>(std::move(loaded));
  // Cleared for an open without a cloud context. A poisoned lock costs only this entry; the open
  // goes on.
  if (auto quality = session->active_quality.lock(); !quality.poisoned()) {
    *quality = request.cloud ? request.cloud->quality : std::nullopt;
  }
  if (request.lease) register_lease_refresh(*session, request.lease);

  std::shared_ptr<CoreSession> previous;
  {
    auto inner = state.inner->lock();
    if (std::optional<CommandError> broken = inner_unusable(inner)) return *broken;
    // Tested again under the CoreInner lock, since loading may have taken long. On a cancel the
    // new session is simply not installed.
    if (ensure_current_open_request(state, request.id)) return open_cancelled_error();
    previous = std::exchange(inner->session, session);
    refresh_snapshot(*inner);
  }
  const bool first_session = previous == nullptr;
  // Done after the CoreInner lock is released and before the new open, so the old session has been
  // shut down when the outputs are prepared for the new one.
  if (previous) {
    previous->shutdown(/*media_transition=*/true);
    previous.reset();
  }

  session->remote_media.store(is_remote_media(request.path));
  prepare_outputs(*session, request, first_session);
  // The measured time includes starting the probe, and it is recorded for failed and cancelled
  // opens too.
  const runtime::MonotonicTime open_began = environment.monotonic().monotonic_now();
  std::shared_ptr<OpenProbe> probe;
  if (!cloud_context && is_remote_media(request.path)) probe = OpenProbe::start(request.path);
  std::int32_t rc = 0;
  if (cloud_context) {
    const FfiOpenContext record = cloud_context->record();
    rc = session->api().ovra_open_with_context(session->player(), &record);
  } else {
    rc = session->api().ovra_open(session->player(), request.path.c_str());
  }
  session->context().record_open_timing(environment.monotonic().monotonic_now() - open_began);

  // Being superseded wins over the core's result: even with a non-zero rc the answer is the
  // cancellation, and no failure text is put together.
  if (ensure_current_open_request(state, request.id)) {
    fail_open_session(state, session, std::nullopt, std::nullopt);
    return open_cancelled_error();
  }
  if (rc != 0) {
    failed = FailedOpen{std::move(session), rc, std::move(probe)};
    return std::nullopt;
  }
  session->context().audio_output.set_rate(1.0f);
  state.native_video.set_rate(1.0f);
  session->api().ovra_set_rate(session->player(), 1.0f);
  // Recorded only once the core has accepted the medium, so a failed open never leaves its path or
  // source here.
  if (auto path = session->media_path.lock(); !path.poisoned()) *path = request.path;
  if (auto source = session->source.lock(); !source.poisoned())
    *source = SourceRecord{request.path, profile, request.cloud};

  auto inner = state.inner->lock();
  if (std::optional<CommandError> broken = inner_unusable(inner)) return *broken;
  // A close may have emptied the slot since the last test, or a newer open may have put its own
  // session in; then the snapshot belongs to them and is left untouched.
  if (inner->session != session) return open_cancelled_error();
  inner->snapshot.message = "Ovidra Core 已提交媒体打开请求";
  refresh_snapshot(*inner);
  return inner->snapshot;
}

}  // namespace

SnapshotOrError open_media_blocking(const CoreHostEnvironment& environment, const PlaybackCoreState& state,
                                    const OpenRequest& request) {
  FailedOpen failed;
  if (std::optional<SnapshotOrError> answered = open_under_coordinator(environment, state, request, failed))
    return *std::move(answered);
  const std::string message = open_failure_text(failed.rc, request.path, request.cloud.has_value(), failed.probe.get());
  // With the coordinator free, a newer open may have installed its session by now. The snapshot
  // then stays as it is, but this caller still gets its error.
  fail_open_session(state, failed.session, message, failed.rc);
  return CommandError{"playback_core_open_failed", message, true};
}

void fail_open_session(const PlaybackCoreState& state, const std::shared_ptr<CoreSession>& session,
                       std::optional<std::string> message, std::optional<std::int32_t> core_error_code) {
  // Holds the removed reference until the function ends, so that the session is not destroyed
  // while CoreInner is locked.
  std::shared_ptr<CoreSession> taken;
  {
    auto inner = state.inner->lock();
    if (!inner.poisoned() && inner->session == session) {
      inner->snapshot = PlaybackCoreSnapshot::unavailable(std::move(message));
      inner->snapshot.core_error_code = core_error_code;
      // The message was moved into the snapshot above, so the text is copied from there.
      inner->snapshot.core_error_text = inner->snapshot.message;
      taken = std::move(inner->session);
    }
  }
  session->shutdown(/*media_transition=*/false);
}

SnapshotOrError stop_playback_core_blocking(const PlaybackCoreState& state) {
  auto inner = state.inner->lock();
  if (std::optional<CommandError> broken = inner_unusable(inner)) return *broken;
  // Stopping without a session is an error, whereas closing without one succeeds. The stopped
  // session stays installed in the window.
  if (!inner->session) return session_unavailable_error();
  CoreSession& session = *inner->session;
  state.native_video.prepare_for_seek();
  session.api().ovra_note_video_output_invalidated(session.player());
  session.context().audio_output.reset();
  session.api().ovra_stop(session.player());
  // The stopped player's queues are empty.
  session.context().allocation_burst_ended();
  refresh_snapshot(*inner);
  return inner->snapshot;
}

// Does not take the open coordinator, so a close can go through while an open is still inside the
// core; that open then finds its session gone.
SnapshotOrError close_playback_core_blocking(runtime::Poisonable<CoreInner>& inner_lock) {
  std::shared_ptr<CoreSession> session;
  PlaybackCoreSnapshot snapshot;
  {
    auto inner = inner_lock.lock();
    if (std::optional<CommandError> broken = inner_unusable(inner)) return *broken;
    session = std::move(inner->session);
    inner->snapshot = PlaybackCoreSnapshot::unavailable(kSessionReleasedMessage);
    // Copied under the lock, because a newer open may change the window's snapshot during the
    // shutdown below.
    snapshot = inner->snapshot;
  }
  if (session) {
    session->shutdown(/*media_transition=*/false);
    session.reset();  // the teardown runs here when this was the last reference
  }
  return snapshot;
}

}  // namespace ovidra::coreovra
