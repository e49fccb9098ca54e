/*
 * Turns the page's playback commands into calls on the calling window's session and answers with a
 * snapshot or other JSON. Opening, stopping, closing and seeking run on the blocking pool while
 * the command waits; the other session commands work on the calling thread under the window's
 * inner lock. Arguments are checked before that lock is taken or a request number is drawn, so a
 * refused command changes nothing. The control commands share with_session, which supplies the
 * lock, the session check and the refreshed snapshot. The hardware decoding switch belongs to no
 * window.
 */
#include "host/playback_commands.h"

#include <functional>
#include <cmath>
#include <filesystem>
#include <future>
#include <memory>

#include "common/files/special_file.h"
#include "common/runtime/task_pool.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"
#include "host/core_config.h"
#include "host/media_info.h"
#include "host/media_open.h"
#include "host/seek_playback.h"
#include "host/snapshot_refresh.h"

namespace ovidra::coreovra {

namespace {

using command::CommandCall;
using command::CommandOutcome;

PlaybackCoreState window_state(PlaybackCoreRegistry& cores, const CommandCall& call) {
  return cores.for_window(call.window_label);
}

// For arguments refused up front: the last field is false here, while failures of the core or of a
// worker carry true.
CommandError invalid(std::string_view code, std::string_view message) {
  return CommandError{std::string(code), std::string(message), false};
}

CommandError command_failed(std::int32_t rc) {
  return CommandError{"playback_core_command_failed", "Ovidra Core 控制命令失败，错误码 " + std::to_string(rc), true};
}

// An error passes through unchanged; only a snapshot is turned into JSON.
CommandOutcome answer(SnapshotOrError result) {
  if (auto* error = std::get_if<CommandError>(&result)) return std::move(*error);
  return std::get<PlaybackCoreSnapshot>(result).to_json();
}

// Runs `work` on the blocking pool and waits; an abnormal end answers `failure`.
template <class Fn>
CommandOutcome on_blocking_pool(Fn work, std::string_view failure,
                                std::string_view failure_code = "playback_core_worker_failed") {
  // The wait blocks the calling thread until the work is done, so the command keeps its simple
  // call-and-answer form. `failure` and `failure_code` are used on this thread only and never
  // travel to the pool, which is why views are enough for them.
  std::future<SnapshotOrError> result = runtime::blocking_pool().spawn(std::move(work));
  try {
    // An exception thrown by the work comes out of get() here and becomes an ordinary command
    // error.
    return answer(result.get());
  } catch (const std::exception&) {
    return CommandError{std::string(failure_code), std::string(failure), true};
  }
}

// The common course of a control command: the window's session under its CoreInner lock, the
// command's calls (an error from them answers the command), then the refreshed snapshot.
template <class Fn>
CommandOutcome with_session(PlaybackCoreRegistry& cores, const CommandCall& call, Fn&& act) {
  // The state stays in a local for the whole call because the lock below belongs to its `inner`.
  const PlaybackCoreState state = window_state(cores, call);
  auto inner = state.inner->lock();
  // Must come before the first use of the contents: a poisoned lock is answered as an error and
  // its data is not read.
  if (std::optional<CommandError> broken = inner_unusable(inner)) return *broken;
  if (!inner->session) return session_unavailable_error();
  // A failed command returns before the refresh, so the stored snapshot remains as it was. Calls
  // that `act` made before its failure are not undone.
  if (std::optional<CommandError> failed = act(*inner->session)) return *failed;
  refresh_snapshot(*inner);
  return inner->snapshot.to_json();
}

// --- opening, stopping, closing ---------------------------------------------------------------

CommandOutcome open_playback_core_media(PlaybackCoreRegistry& cores, const CommandCall& call) {
  const std::string path(text::trim(call.args.required<std::string>("path")));
  if (path.empty()) return invalid("playback_path_empty", "媒体没有可读取的路径或 URL");
  const PlaybackCoreState state = cores.for_window(call.window_label);
  // The number is drawn on the calling thread, before the work is queued, so opens are ordered by
  // when they were asked and not by when a worker picks them up.
  const std::uint64_t id = state.begin_open_request();
  // The time is read here too, so it marks the request itself and any wait for a worker comes
  // after it.
  OpenRequest request{path, cores.environment().monotonic().monotonic_now(), std::nullopt, id, 0.0};
  return on_blocking_pool(
      [environment = cores.environment(), state, request] { return open_media_blocking(environment, state, request); },
      "Ovidra Core 媒体打开任务异常退出");
}

// Unlike a close, a stop leaves the window's state in the registry.
CommandOutcome stop_playback_core(PlaybackCoreRegistry& cores, const CommandCall& call) {
  const PlaybackCoreState state = window_state(cores, call);
  return on_blocking_pool([state] { return stop_playback_core_blocking(state); }, "Ovidra Core 停止任务异常退出");
}

CommandOutcome close_playback_core(PlaybackCoreRegistry& cores, const CommandCall& call) {
  // The state leaves the registry first and the session is closed afterwards through the copy held
  // here. A window without a state is not an error: it gets the "released" snapshot, so closing
  // twice is harmless to the page.
  std::optional<PlaybackCoreState> state = cores.remove(call.window_label);
  if (!state) return PlaybackCoreSnapshot::unavailable(kSessionReleasedMessage).to_json();
  // Done before the close is queued, so open or seek work in flight is superseded without waiting
  // for a worker to become free.
  state->supersede_in_flight();
  // The copy captured by the lambda keeps the state available until the close has run.
  return on_blocking_pool([state = *state] { return close_playback_core_blocking(*state.inner); },
                          "Ovidra Core 会话关闭任务异常退出");
}

// --- seeking -----------------------------------------------------------------------------------

CommandOutcome seek_playback_core(PlaybackCoreRegistry& cores, const CommandCall& call) {
  const auto position = call.args.required<double>("position");
  // The finite test is needed for NaN, which would pass the comparison with zero.
  if (!std::isfinite(position) || position < 0.0) return invalid("playback_seek_invalid", "seek 位置无效");
  const PlaybackCoreState state = window_state(cores, call);
  // fetch_add returns the old value, so one is added to get this seek's own number: with the
  // counter at 4, it becomes 5 and the id is 5. The newest seek's id therefore equals the counter,
  // and an older one can be told by comparing the two.
  const std::uint64_t id = state.seek_counter->fetch_add(1) + 1;
  return on_blocking_pool([state, id, position] { return seek_playback_core_blocking(state, id, position); },
                          "Ovidra Core seek 任务异常退出", "playback_seek_worker_failed");
}

// On the blocking pool: a chapter seek in the Ready state runs the core's seek on the calling
// thread, which must not be the main thread.
CommandOutcome seek_playback_core_chapter(PlaybackCoreRegistry& cores, const CommandCall& call) {
  const auto index = call.args.required<std::int32_t>("index");
  if (index < 0) return invalid("playback_chapter_invalid", "章节索引无效");
  const PlaybackCoreState state = window_state(cores, call);
  // Drawn from the same counter as position seeks, so the two kinds stand in one order and a later
  // one of either kind outdates an earlier one.
  const std::uint64_t id = state.seek_counter->fetch_add(1) + 1;
  return on_blocking_pool([state, id, index] { return seek_playback_core_chapter_blocking(state, id, index); },
                          "Ovidra Core seek 任务异常退出", "playback_seek_worker_failed");
}

// --- status ------------------------------------------------------------------------------------

CommandOutcome get_playback_core_status(PlaybackCoreRegistry& cores, const CommandCall& call) {
  // A window without a session still gets its snapshot here, whereas the control commands answer
  // an error in that case.
  const PlaybackCoreState state = window_state(cores, call);
  auto inner = state.inner->lock();
  if (std::optional<CommandError> broken = inner_unusable(inner)) return *broken;
  refresh_snapshot(*inner);
  return inner->snapshot.to_json();
}

// The same refresh as the status command; only the form written from the snapshot differs.
CommandOutcome get_playback_core_projection(PlaybackCoreRegistry& cores, const CommandCall& call) {
  const PlaybackCoreState state = window_state(cores, call);
  auto inner = state.inner->lock();
  if (std::optional<CommandError> broken = inner_unusable(inner)) return *broken;
  refresh_snapshot(*inner);
  return inner->snapshot.write_projection();
}

CommandOutcome get_playback_core_media_info(PlaybackCoreRegistry& cores, const CommandCall& call) {
  const PlaybackCoreState state = window_state(cores, call);
  auto inner = state.inner->lock();
  if (std::optional<CommandError> broken = inner_unusable(inner)) return *broken;
  if (!inner->session) return session_unavailable_error();
  const CoreSession& session = *inner->session;
  const auto info = std::make_unique<FfiMediaInfo>(session.api().ovra_get_media_info(session.player()));
  // Asking for the media info also tells the core how long a frame lasts: 25 fps gives 1 / 25 =
  // 0.04 s. An unknown rate (zero, negative or not finite) is skipped, as its inverse would be no
  // usable duration.
  if (std::isfinite(info->videoFps) && info->videoFps > 0.0) {
    session.api().ovra_set_frame_duration(session.player(), 1.0 / info->videoFps);
  }
  return media_info_json(*info);
}

CommandOutcome get_playback_core_subtitle(PlaybackCoreRegistry& cores, const CommandCall& call) {
  // The page's offset is optional and limited to one second either way: a missing one counts as 0
  // and 2.5 becomes 1.0.
  const double offset = std::clamp(call.args.optional<double>("offsetSeconds").value_or(0.0), -1.0, 1.0);
  const PlaybackCoreState state = window_state(cores, call);
  auto inner = state.inner->lock();
  if (std::optional<CommandError> broken = inner_unusable(inner)) return *broken;
  // Null means "nothing to show now". No session, no usable clock, no selected track and no active
  // cue all answer it, so the page can keep asking without handling errors.
  if (!inner->session) return json::Value(nullptr);
  const CoreSession& session = *inner->session;
  const double clock = session.api().ovra_get_current_time(session.player());
  if (!std::isfinite(clock)) return json::Value(nullptr);
  const auto info = std::make_unique<FfiMediaInfo>(session.api().ovra_get_media_info(session.player()));
  if (info->subtitleSelectedIndex < 0) return json::Value(nullptr);
  // This lock is taken while the inner lock is held. Code that needs both must keep that order, or
  // two threads could wait for each other.
  auto cues = session.context().subtitle_events.lock();
  if (cues.poisoned()) {
    return CommandError{"playback_core_subtitle_unavailable", "Ovidra Core 字幕事件暂时不可用", true};
  }
  // Pruning and the lookup use the same clock and offset, so both judge the cues at the same
  // moment.
  cues->prune(clock, offset);
  const std::optional<CoreSubtitleEvent> cue = cues->active_cue(info->subtitleSelectedIndex, clock, offset);
  return cue ? subtitle_cue_json(*cue) : json::Value(nullptr);
}

CommandOutcome get_playback_core_audio_spectrum(PlaybackCoreRegistry& cores, const CommandCall& call) {
  const PlaybackCoreState state = window_state(cores, call);
  auto inner = state.inner->lock();
  if (std::optional<CommandError> broken = inner_unusable(inner)) return *broken;
  // Without a session the answer is a default spectrum and not an error.
  if (!inner->session) return spectrum_json(SpectrumState{});
  return spectrum_json(inner->session->context().audio_output.poll_spectrum());
}

// --- control -----------------------------------------------------------------------------------

CommandOutcome pause_playback_core(PlaybackCoreRegistry& cores, const CommandCall& call) {
  return with_session(cores, call, [](CoreSession& session) -> std::optional<CommandError> {
    // The core pauses first, so the time read further down is the one it stopped at.
    session.api().ovra_pause(session.player());
    session.context().audio_output.set_paused(true);
    // The view's timebase follows the core's clock only by small rate nudges, so it may stand a
    // few frames behind: it holds at the core's paused time, where the page's position says the
    // picture is (the frames up to it are queued already).
    if (auto view = session.context().native_video.output_handle()) {
      const double time = session.api().ovra_get_current_time(session.player());
      // Resuming moves the view to the core's time and the hold right after stops it there; the
      // other order would leave it running. Without a usable time the view is simply held where it
      // stands.
      if (std::isfinite(time) && time >= 0.0) ovra_native_video_output_resume(view->view(), time);
      ovra_native_video_output_hold(view->view());
    }
    return std::nullopt;
  });
}

CommandOutcome play_playback_core(PlaybackCoreRegistry& cores, const CommandCall& call) {
  return with_session(cores, call, [](CoreSession& session) -> std::optional<CommandError> {
    // The native view resumes at the time read before the core plays. After the end the core
    // plays again from the start: what the host still holds of the end goes, as for a seek,
    // or the sound clock and the view would run on from the end.
    const bool replay = session.api().ovra_get_state(session.player()) == OVRA_STATE_COMPLETED;
    // After the end the core's time would still be that of the end, so a replay uses 0. The
    // completed state has to be read before ovra_play, which changes it.
    const double time = replay ? 0.0 : session.api().ovra_get_current_time(session.player());
    session.api().ovra_play(session.player());
    // The reset comes after the core has been told to play and before sound and view are let go,
    // so neither resumes with what is left of the end.
    if (replay) reset_output_for_seek(session, 0.0, "host_replay_from_start");
    session.context().audio_output.set_paused(false);
    if (auto view = session.context().native_video.output_handle()) ovra_native_video_output_resume(view->view(), time);
    return std::nullopt;
  });
}

CommandOutcome set_playback_core_volume(PlaybackCoreRegistry& cores, const CommandCall& call) {
  // The range is checked on the float that is passed on, not on the page's double: 1.00000001
  // rounds to 1.0f and is accepted.
  const auto volume = float(call.args.required<double>("volume"));
  if (!std::isfinite(volume) || volume < 0.0f || volume > 1.0f) {
    return invalid("playback_volume_invalid", "音量必须在 0 到 100% 之间");
  }
  return with_session(cores, call, [volume](CoreSession& session) -> std::optional<CommandError> {
    // The host's sound output and the core are both given the volume, so the two stay in
    // agreement.
    session.context().audio_output.set_volume(volume);
    session.api().ovra_set_volume(session.player(), volume);
    return std::nullopt;
  });
}

CommandOutcome set_playback_core_rate(PlaybackCoreRegistry& cores, const CommandCall& call) {
  const auto rate = float(call.args.required<double>("rate"));
  // Both limits are included: 0.5 and 4 pass, and NaN is caught by the finite test.
  if (!std::isfinite(rate) || rate < 0.5f || rate > 4.0f) {
    return invalid("playback_rate_invalid", "播放速度必须在 0.5x 到 4x 之间");
  }
  return with_session(cores, call, [rate](CoreSession& session) -> std::optional<CommandError> {
    // Sound, view and core must get the same rate, or sound and picture would drift away from the
    // core's clock. With no view installed the middle call does nothing.
    session.context().audio_output.set_rate(rate);
    session.context().native_video.set_rate(rate);
    session.api().ovra_set_rate(session.player(), rate);
    return std::nullopt;
  });
}

CommandOutcome select_playback_core_audio_track(PlaybackCoreRegistry& cores, const CommandCall& call) {
  const auto index = call.args.required<std::int32_t>("index");
  if (index < 0) return invalid("playback_audio_track_invalid", "音轨索引无效");
  return with_session(cores, call, [index](CoreSession& session) -> std::optional<CommandError> {
    // Reset before the switch, so that sound of the new track cannot be thrown away with the old.
    // If the core then refuses the track, the reset has still happened.
    session.context().audio_output.reset();
    // On a disc the core reads the new track again from the playing position, through a seek
    // whose admission waits for the frame callback in flight: a full view lets that one go.
    const SeekAdmissionScope admitting(session.context().native_video.output_handle());
    // `admitting` lives until the lambda returns and so covers the whole call, on the error path
    // as well.
    const std::int32_t rc = session.api().ovra_select_audio_track(session.player(), index);
    if (rc != 0) return command_failed(rc);
    return std::nullopt;
  });
}

// An external file's cues all arrive during the call that selects it, and never again: they are
// held for the rest of the open, past seeks and pruning. (Its tracks have stream indexes below
// -100000; the embedded ones start at 0.)
void hold_external_cues(CoreSession& session) {
  // Asked after the selection, since the info must already name the new track.
  const auto info = std::make_unique<FfiMediaInfo>(session.api().ovra_get_media_info(session.player()));
  const std::int32_t track = info->subtitleSelectedIndex;
  // The index is checked against the reported count and the array's size, because the count alone
  // could exceed what the array holds. A negative index means that no track is selected.
  if (track < 0 || track >= std::min(info->subtitleTrackCount, std::int32_t(OVRA_MEDIA_MAX_SUBTITLE_TRACKS))) return;
  // For example, stream index -100001 belongs to an external file and is held, while 2 is an
  // embedded track and is left to normal pruning.
  if (info->subtitleTracks[track].streamIndex >= -100000) return;
  auto cues = session.context().subtitle_events.lock();
  if (!cues.poisoned()) cues->hold_track(track);
}

CommandOutcome select_playback_core_subtitle_track(PlaybackCoreRegistry& cores, const CommandCall& call) {
  const auto index = call.args.required<std::int32_t>("index");
  // -1 is let through as "no track"; only lower values are refused.
  if (index < -1) return invalid("playback_subtitle_track_invalid", "字幕轨道索引无效");
  return with_session(cores, call, [index](CoreSession& session) -> std::optional<CommandError> {
    // Cleared before the selection and not after it: an external file delivers its cues during the
    // call, so clearing afterwards would lose them for good. A refused selection leaves the list
    // empty.
    session.context().clear_subtitle_events();
    const std::int32_t rc = session.api().ovra_select_subtitle_track(session.player(), index);
    if (rc != 0) return command_failed(rc);
    // Selecting no track brings no cues to hold.
    if (index >= 0) hold_external_cues(session);
    return std::nullopt;
  });
}

// The track label of an external subtitle: its file (or last folder) name, "本地字幕" otherwise.
std::string subtitle_label(const std::string& path) {
  // "/a/b.srt" gives "b.srt". "/a/disc/" has no file name, so its parent "/a/disc" is used and
  // gives "disc". For "/" the name stays empty and the fixed label is answered.
  std::filesystem::path file(path);
  if (!file.has_filename()) file = file.parent_path();
  const std::string name = file.filename().string();
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) return "本地字幕";
  return name;
}

// What the user reads when a subtitle file does not load: what is wrong with the file, and the
// core's code for a report.
CommandError subtitle_load_failed(std::int32_t rc) {
  const char* reason = nullptr;
  // Only codes with a meaning for a subtitle file get their own words. The error's code string is
  // the same as in command_failed, so the page can tell the cases apart only by the message.
  switch (rc) {
    case OVRA_ERR_DEMUX_OPEN:
      reason = "无法打开字幕文件";
      break;
    case OVRA_ERR_NO_STREAMS:
      reason = "字幕文件中没有可显示的字幕";
      break;
    case OVRA_ERR_DECODER:
      reason = "无法识别字幕文件的文字编码或格式";
      break;
    case OVRA_ERR_NO_MEMORY:
      reason = "内存不足，无法读取字幕文件";
      break;
    case OVRA_ERR_UNSUPPORTED:
      reason = "字幕格式不受支持，或已加载的外挂字幕过多";
      break;
    default:
      return command_failed(rc);
  }
  return CommandError{"playback_core_command_failed",
                      std::string("字幕加载失败：") + reason + "（错误码 " + std::to_string(rc) + "）", true};
}

CommandOutcome load_playback_core_external_subtitle(PlaybackCoreRegistry& cores, const CommandCall& call) {
  const std::string path(text::trim(call.args.required<std::string>("path")));
  if (path.empty()) return invalid("playback_subtitle_path_empty", "字幕文件路径为空");
  // The path goes to the core as a C string, which ends at the first NUL: "a.srt", a NUL and "x"
  // would open "a.srt", a different file from the one named.
  if (path.find('\0') != std::string::npos) {
    return invalid("playback_subtitle_path_invalid", "字幕文件路径包含无法读取的字符");
  }
  // Checked before the session is locked: opening something like a named pipe can block until a
  // writer appears, and the window's other commands would wait for the lock meanwhile.
  if (files::names_special_file(path)) {
    return CommandError{"playback_core_command_failed", "字幕文件不是普通文件，无法加载", false};
  }
  const std::string label = subtitle_label(path);
  return with_session(cores, call, [&](CoreSession& session) -> std::optional<CommandError> {
    // Starts at an invalid id, so a load that reports success without setting one is recognised
    // below.
    std::int32_t asset_id = -1;
    const std::int32_t rc =
        session.api().ovra_load_external_subtitle(session.player(), path.c_str(), "und", label.c_str(), &asset_id);
    // A file that fails to load returns before the cues are cleared, so the current track's cues
    // remain.
    if (rc != 0) return subtitle_load_failed(rc);
    // With no usable id there is nothing to select: the command succeeds and the present selection
    // and its cues stay.
    if (asset_id < 1) return std::nullopt;
    // Between load and selection is the right place: the file is known to be good, and its cues
    // arrive only during the next call.
    session.context().clear_subtitle_events();
    const std::int32_t selected = session.api().ovra_select_external_subtitle(session.player(), asset_id);
    if (selected != 0) return command_failed(selected);
    hold_external_cues(session);
    return std::nullopt;
  });
}

// --- sound -------------------------------------------------------------------------------------

bool within_equalizer_limit(double gain) { return std::isfinite(gain) && std::fabs(gain) <= kEqualizerLimitDb; }

// The shared last step of both sound commands. It does not check the gains again, so callers must
// have done so.
CommandOutcome apply_sound(PlaybackCoreRegistry& cores, const CommandCall& call, std::uint8_t mode,
                           bool equalizer_enabled, const std::array<float, kEqualizerBands>& bands) {
  return with_session(cores, call, [&](CoreSession& session) -> std::optional<CommandError> {
    session.context().audio_output.apply_processing(mode, equalizer_enabled, bands);
    return std::nullopt;
  });
}

CommandOutcome set_playback_core_audio_processing(PlaybackCoreRegistry& cores, const CommandCall& call) {
  const auto mode_name = call.args.required<std::string>("mode");
  const auto equalizer_enabled = call.args.required<bool>("equalizerEnabled");
  const auto gains = call.args.required<std::vector<double>>("bands");
  const std::optional<std::uint8_t> mode = parse_sound_mode(mode_name);
  if (!mode) return invalid("playback_audio_mode_invalid", "声音模式无效");
  std::array<float, kEqualizerBands> bands{};
  // A list of the wrong length makes `valid` false at once, the loop does not start, and no
  // element beyond the list is read.
  bool valid = gains.size() == kEqualizerBands;
  for (std::size_t i = 0; valid && i < kEqualizerBands; ++i) {
    // The narrowed float is the value tested, so what is checked is exactly what is applied. The
    // loop stops at the first bad gain, and nothing has reached the session by then.
    bands[i] = float(gains[i]);
    valid = within_equalizer_limit(double(bands[i]));
  }
  if (!valid) return invalid("playback_equalizer_invalid", "10 段均衡器增益必须在 -12 dB 到 +12 dB 之间");
  return apply_sound(cores, call, *mode, equalizer_enabled, bands);
}

CommandOutcome set_playback_core_equalizer(PlaybackCoreRegistry& cores, const CommandCall& call) {
  const auto bass = float(call.args.required<double>("bass"));
  const auto mid = float(call.args.required<double>("mid"));
  const auto treble = float(call.args.required<double>("treble"));
  for (float gain : {bass, mid, treble}) {
    if (!within_equalizer_limit(double(gain))) {
      return invalid("playback_equalizer_invalid", "均衡器增益必须在 -12 dB 到 +12 dB 之间");
    }
  }
  // Three controls spread over ten bands: four for bass, three for mid, three for treble. Bass 3,
  // mid 0 and treble -2 give 3, 3, 3, 3, 0, 0, 0, -2, -2, -2.
  const std::array<float, kEqualizerBands> bands = {bass, bass, bass, bass, mid, mid, mid, treble, treble, treble};
  // The equalizer is switched on only if some gain is at least 0.01 dB in either direction: gains
  // of 0, 0.005 and 0 leave it off, while a single -2 turns it on.
  const bool enabled = std::max({std::fabs(bass), std::fabs(mid), std::fabs(treble)}) >= 0.01f;
  // The mode is always 0 here, so this command also replaces a mode chosen earlier through the
  // audio processing command.
  return apply_sound(cores, call, /*original=*/0, enabled, bands);
}

}  // namespace

// The registry is bound by reference because the commands must share one set of window states, so
// it has to outlive the bodies. The strings are the names the page calls and must match its side
// exactly.
void register_playback_commands(command::CommandBodies& bodies, PlaybackCoreRegistry& cores) {
  bodies.bind_with("open_playback_core_media", std::ref(cores), open_playback_core_media);
  bodies.bind_with("stop_playback_core", std::ref(cores), stop_playback_core);
  bodies.bind_with("close_playback_core", std::ref(cores), close_playback_core);
  bodies.bind_with("seek_playback_core", std::ref(cores), seek_playback_core);
  bodies.bind_with("seek_playback_core_chapter", std::ref(cores), seek_playback_core_chapter);
  bodies.bind_with("get_playback_core_status", std::ref(cores), get_playback_core_status);
  bodies.bind_with("get_playback_core_projection", std::ref(cores), get_playback_core_projection);
  bodies.bind_with("get_playback_core_media_info", std::ref(cores), get_playback_core_media_info);
  bodies.bind_with("get_playback_core_subtitle", std::ref(cores), get_playback_core_subtitle);
  bodies.bind_with("get_playback_core_audio_spectrum", std::ref(cores), get_playback_core_audio_spectrum);
  bodies.bind_with("pause_playback_core", std::ref(cores), pause_playback_core);
  bodies.bind_with("play_playback_core", std::ref(cores), play_playback_core);
  bodies.bind_with("set_playback_core_volume", std::ref(cores), set_playback_core_volume);
  bodies.bind_with("set_playback_core_rate", std::ref(cores), set_playback_core_rate);
  bodies.bind_with("select_playback_core_audio_track", std::ref(cores), select_playback_core_audio_track);
  bodies.bind_with("select_playback_core_subtitle_track", std::ref(cores), select_playback_core_subtitle_track);
  bodies.bind_with("load_playback_core_external_subtitle", std::ref(cores), load_playback_core_external_subtitle);
  bodies.bind_with("set_playback_core_audio_processing", std::ref(cores), set_playback_core_audio_processing);
  bodies.bind_with("set_playback_core_equalizer", std::ref(cores), set_playback_core_equalizer);
  // Both answer whether video decodes in hardware, not only what the switch holds.
  bodies.bind("set_hardware_acceleration_enabled", [](const CommandCall& call) -> CommandOutcome {
    const auto enabled = call.args.required<bool>("enabled");
    // The switch is set first and then read back for the answer: turning it on where hardware
    // decoding is not available stores the wish but answers false.
    set_hardware_acceleration_enabled(enabled);
    return json::Value(hardware_acceleration_enabled() && kHardwareDecodeAvailable);
  });
  bodies.bind("get_hardware_acceleration_enabled", [](const CommandCall&) -> CommandOutcome {
    return json::Value(hardware_acceleration_enabled() && kHardwareDecodeAvailable);
  });
}

}  // namespace ovidra::coreovra
