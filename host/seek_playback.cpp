/*
 * Carries out a window's seeks to a position or a chapter, one at a time under seek_lock. Each
 * seek holds the audio clock feedback, asks the core to move, then either drops the output of the
 * old position or just releases the hold. A position seek next waits for its landing receipt,
 * while a chapter seek answers at once. The lock on the state's inner data is taken only briefly
 * for the session and the snapshot, so it is not held during the wait.
 */
#include "host/seek_playback.h"

#include <cmath>
#include <limits>
#include <string>

#include "host/seek_landing.h"
#include "host/snapshot_refresh.h"

namespace ovidra::coreovra {
namespace {

constexpr std::int64_t kRemoteTransportToleranceUs = 350'000;
constexpr std::chrono::seconds kLocalLandingTimeout{30};
constexpr std::chrono::seconds kRemoteLandingTimeout{45};
constexpr double kPausedPictureMargin = 0.25;  // seconds: a frame at 4 frames a second

SnapshotOrError current_snapshot(const PlaybackCoreState& state) {
  auto inner = state.inner->lock();
  if (std::optional<CommandError> broken = inner_unusable(inner)) return *broken;
  refresh_snapshot(*inner);
  return inner->snapshot;
}

// The snapshot of a seek that landed, refreshed only while the window still plays `session`.
SnapshotOrError landed_snapshot(const PlaybackCoreState& state, const std::shared_ptr<CoreSession>& session) {
  auto inner = state.inner->lock();
  if (std::optional<CommandError> broken = inner_unusable(inner)) return *broken;
  if (inner->session == session) refresh_snapshot(*inner);
  return inner->snapshot;
}

// Returns a shared reference, so the session stays alive for the seek after the lock is released,
// even if the window switches media meanwhile.
std::variant<std::shared_ptr<CoreSession>, CommandError> current_session(const PlaybackCoreState& state) {
  auto inner = state.inner->lock();
  if (std::optional<CommandError> broken = inner_unusable(inner)) return *broken;
  if (!inner->session) return session_unavailable_error();
  return inner->session;
}

// An unknown or poisoned path counts as local, which means the shorter landing timeout and no
// tolerance.
bool session_is_remote(CoreSession& session) {
  auto path = session.media_path.lock();
  return !path.poisoned() && path->has_value() && is_remote_media(**path);
}

bool shut_down(const CoreSession& session) { return session.context().shutdown.load(std::memory_order_acquire); }

std::string admitted_event(const FfiSeekAdmissionReceiptV1& receipt) {
  return "host_seek_admitted: transaction=" + std::to_string(receipt.seek_transaction_id) +
         " operation=" + std::to_string(receipt.operation_id) +
         " generation=" + std::to_string(receipt.seek_generation) +
         " tolerance_us=" + std::to_string(receipt.tolerance_us);
}

// Code 0 appears here when the core reported success but its receipt was not acceptable.
CommandError admission_failed(std::int32_t code) {
  return CommandError{"playback_seek_failed", "Ovidra Core 定位失败，错误码 " + std::to_string(code), true};
}

}  // namespace

// Called after the core took the seek and while the clock feedback is held; the release in here is
// the counterpart of the caller's hold, so a caller that skips this function must release it
// itself.
void reset_output_for_seek(CoreSession& session, double position, const std::string& event,
                           std::optional<std::int64_t> generation) {
  CoreCallbackContext& context = session.context();
  context.mark_seek_started();
  context.position_hint.store(position, std::memory_order_release);
  context.reset_video_frames();
  session.api().ovra_note_video_output_invalidated(session.player());
  context.audio_output.reset();
  context.audio_output.release_clock_feedback();
  if (auto cues = context.subtitle_events.lock(); !cues.poisoned()) {
    // With a generation, cues already delivered for the new position survive and only older ones
    // go. A chapter seek passes none, so all streamed cues are cleared.
    if (generation) {
      cues->drop_generations_before(*generation);
    } else {
      cues->clear_streamed();
    }
  }
  // A held view stands still at the old time, where the target's picture would never be due:
  // it moves to just past the target (the first picture the core keeps lies at most a frame
  // after it) and stays held, so a seek while paused shows the new picture.
  if (auto view = context.native_video.output_handle();
      view && session.api().ovra_get_state(session.player()) == OVRA_STATE_PAUSED) {
    // For a target of 60 s the view is moved to 60.25 s and held again. A first picture at 60.04
    // s, one frame later at 24 fps, is then due and gets shown.
    ovra_native_video_output_resume(view->view(), position + kPausedPictureMargin);
    ovra_native_video_output_hold(view->view());
  }
  // An error left from before the seek no longer describes the playback that follows.
  if (auto status = context.status.lock(); !status.poisoned()) {
    status->last_error.reset();
    status->last_error_code.reset();
  }
  if (auto last = context.last_event.lock(); !last.poisoned()) *last = event;
}

std::int64_t seek_target_us(double position) {
  // Written as a negation so that NaN goes to 0 along with zero and negative positions. 1.5 s
  // becomes 1500000.
  if (!(position > 0.0)) return 0;
  const double us = std::round(position * 1e6);
  // 2^63 itself is out of range: everything from there on is the largest value.
  if (!(us < 9223372036854775808.0)) return std::numeric_limits<std::int64_t>::max();
  return std::int64_t(us);
}

std::int64_t seek_tolerance_us(const FfiPlaybackCapabilityMatrix& matrix, bool remote) {
  // The conditional binds last: all three conditions must hold for the 0.35 s tolerance, and any
  // other combination asks for an exact landing.
  return matrix.containerClass == 2 && matrix.seekModel == 2 && remote ? kRemoteTransportToleranceUs : 0;
}

// seek_lock stays held until the landing is settled, so later requests queue behind it. The
// request id is compared with the counter once the lock is owned: a request that was overtaken
// while queueing answers with the current snapshot and never reaches the core.
SnapshotOrError seek_playback_core_blocking(const PlaybackCoreState& state, std::uint64_t request_id, double position) {
  std::lock_guard serial(*state.seek_lock);
  if (state.seek_counter->load() != request_id) return current_snapshot(state);
  auto found = current_session(state);
  if (auto* error = std::get_if<CommandError>(&found)) return *error;
  const std::shared_ptr<CoreSession> session = std::get<std::shared_ptr<CoreSession>>(found);
  if (shut_down(*session)) return current_snapshot(state);

  const CoreApi& api = session->api();
  const FfiPlaybackCapabilityMatrix matrix = api.ovra_get_playback_capability_matrix(session->player());
  if (matrix.canSeek == 0) return CommandError{"playback_seek_unsupported", "当前媒体不支持定位播放", false};
  const bool remote = session_is_remote(*session);
  const FfiSeekAdmissionRequestV1 request{sizeof(FfiSeekAdmissionRequestV1), 1, 1, seek_target_us(position),
                                          seek_tolerance_us(matrix, remote)};
  FfiSeekAdmissionReceiptV1 receipt{};
  std::int32_t rc = 0;
  AudioOutput& sound = session->context().audio_output;
  // Every path from here on must release this hold, which is why the return codes are judged only
  // after the branch that resets or releases.
  sound.hold_clock_feedback();
  {
    // The braces end the scope right after the admission call, before the reset touches the view.
    const SeekAdmissionScope admitting(session->context().native_video.output_handle());
    rc = api.ovra_admit_seek_v1(session->player(), &request, &receipt);
  }
  const bool accepted = rc == 0 && seek_receipt_is_accepted(request.target_us, request.tolerance_us, receipt);
  // The checks are repeated because a newer request or a shutdown can come in during admission.
  // The old output is then not reset and only the hold is released, but an accepted seek still
  // waits for its receipt below.
  if (accepted && state.seek_counter->load() == request_id && !shut_down(*session))
    reset_output_for_seek(*session, position, admitted_event(receipt), std::int64_t(receipt.seek_generation));
  else
    sound.release_clock_feedback();
  if (rc != 0) return admission_failed(rc);
  if (!accepted) return admission_failed(0);
  SeekLandingWait landing =
      wait_seek_landing_terminal(session->context(), receipt, remote ? kRemoteLandingTimeout : kLocalLandingTimeout);
  if (auto* error = std::get_if<CommandError>(&landing)) return *error;
  const FfiSeekLandingTerminalReceiptV1& terminal = std::get<FfiSeekLandingTerminalReceiptV1>(landing);
  if (terminal.terminal_kind != OVRA_SEEK_LANDED || terminal.error_code != 0) return seek_terminal_error(terminal);
  return landed_snapshot(state, session);
}

// Goes through the same serial lock and overtaken check as a position seek, but has no admission
// receipt and therefore waits for no landing; success means only that the core took the command.
SnapshotOrError seek_playback_core_chapter_blocking(const PlaybackCoreState& state, std::uint64_t request_id,
                                                    std::int32_t index) {
  std::lock_guard serial(*state.seek_lock);
  if (state.seek_counter->load() != request_id) return current_snapshot(state);
  auto found = current_session(state);
  if (auto* error = std::get_if<CommandError>(&found)) return *error;
  const std::shared_ptr<CoreSession> session = std::get<std::shared_ptr<CoreSession>>(found);
  // Read before the seek, since the chapter's start time serves as the new position for the output
  // reset.
  const FfiMediaInfo info = session->api().ovra_get_media_info(session->player());
  std::int32_t rc = 0;
  AudioOutput& sound = session->context().audio_output;
  sound.hold_clock_feedback();
  {
    const SeekAdmissionScope admitting(session->context().native_video.output_handle());
    rc = session->api().ovra_seek_to_chapter(session->player(), index);
  }
  // The core lands only once the host dropped its output of the old position, as for any seek.
  if (rc == 0 && index < info.chapterCount && index < OVRA_MEDIA_MAX_CHAPTERS && !shut_down(*session)) {
    reset_output_for_seek(*session, info.chapters[index].startTime,
                          "host_chapter_seek: index=" + std::to_string(index));
  } else {
    sound.release_clock_feedback();
  }
  if (rc != 0) {
    return CommandError{"playback_core_command_failed", "Ovidra Core 控制命令失败，错误码 " + std::to_string(rc), true};
  }
  return landed_snapshot(state, session);
}

}  // namespace ovidra::coreovra
