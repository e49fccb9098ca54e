/*
 * Turns the two cloud play commands into a resolved source and a core open. open_cloud_file
 * numbers the request, resolves the target, checks that the request is still current and hands the
 * URL to open_cloud_media, which waits for the blocking pool. Resolution and core open each have
 * their own single retry, and both drop the cached sources first. The same resolver later serves
 * the lease refresh, with the quality pinned to the one that was opened.
 */
#include "host/cloud_media_commands.h"

#include <algorithm>
#include <array>
#include <future>

#include "cloud/playback_resolution.h"
#include "common/runtime/task_pool.h"
#include "common/text/white_space.h"
#include "host/cloud_source_choice.h"

namespace ovidra::coreovra {

namespace {

using cloud115::Cloud115State;
using command::CommandCall;
using command::CommandOutcome;

// What one command plays; a lease refresh resolves the same target again.
struct CloudTarget {
  std::string pick_code;
  std::string file_name;
  std::optional<std::string> wanted_quality;
  bool music = false;
};

CommandOutcome cloud_media_answer(SnapshotOrError result) {
  if (auto* error = std::get_if<CommandError>(&result)) return std::move(*error);
  return std::get<PlaybackCoreSnapshot>(result).to_json();
}

// Music refuses video file names and reads the file directly. The video path takes any name, and
// choose_cloud_video_source falls back to a direct read for one that is not a video.
Outcome<CloudSourceChoice> resolve_target(Cloud115State& cloud, const CloudTarget& target) {
  if (!target.music) return choose_cloud_video_source(cloud, target.pick_code, target.file_name, target.wanted_quality);
  if (cloud115::is_video_file_name(target.file_name)) {
    return CommandError{"cloud_music_file_is_video", "当前文件不是音频，不能使用音乐直读入口", false};
  }
  return choose_direct_read(cloud, target.pick_code, target.file_name);
}

// Both conditions must hold: the error is marked retryable and its code is listed. Another code,
// such as cloud_video_quality_unavailable, is final, because asking again at once would not bring
// the quality back.
bool is_transient(const CommandError& error) {
  static constexpr std::array<std::string_view, 5> kCodes = {"cloud_network_error", "cloud_request_failed",
                                                             "invalid_cloud_response", "cloud_media_url_expired",
                                                             "cloud_video_sources_empty"};
  return error.retryable && std::find(kCodes.begin(), kCodes.end(), error.code) != kCodes.end();
}

// Video resolutions that fail for a transient reason get one more try with the cache dropped.
Outcome<CloudSourceChoice> resolve_with_retry(Cloud115State& cloud, const CloudTarget& target) {
  // Music errors are returned after the first try. The second answer is returned whatever it is,
  // so one call resolves at most twice.
  Outcome<CloudSourceChoice> choice = resolve_target(cloud, target);
  if (choice || target.music || !is_transient(choice.error())) return choice;
  cloud115::invalidate_playback_source_cache(cloud, target.pick_code);
  return resolve_target(cloud, target);
}

// The returned function outlives the command that made it, so it owns its target, shares the cloud
// state and holds a copy of the environment. Each failure gives nullopt, which the core receives
// as "no context". For the generation, a current value of 5000 with a clock at 4990 gives 5001,
// while a clock at 6000 gives 6000; a negative current value counts as 0.
LeaseRefresh lease_refresh(std::shared_ptr<Cloud115State> cloud, CloudTarget target,
                           const CoreHostEnvironment& environment) {
  return [cloud = std::move(cloud), target = std::move(target),
          environment](const FfiOpenContext& current) -> std::optional<PreparedOpenContext> {
    // Without this the resolver could return the cached address that the core is asking to have
    // renewed.
    cloud115::invalidate_playback_source_cache(*cloud, target.pick_code);
    Outcome<CloudSourceChoice> choice = resolve_target(*cloud, target);
    if (!choice) return std::nullopt;
    CloudOpenContext context = make_cloud_open_context(environment.monotonic(), target.pick_code,
                                                       choice.value().headers, choice.value().quality, target.music);
    // A refresh must raise the generation even when the clock did not move on.
    context.url_generation = std::max(
        context.url_generation, static_cast<std::uint64_t>(std::max<std::int64_t>(current.url_generation, 0)) + 1);
    auto prepared = prepare_open_context(context, choice.value().url);
    if (std::holds_alternative<CommandError>(prepared)) return std::nullopt;
    return std::get<PreparedOpenContext>(std::move(prepared));
  };
}

// A resolution that failed, or an open superseded before the core opened, leaves the window's
// shut-down session installed; take it out so the snapshot tells the user why nothing plays.
CommandError abandon_open(const PlaybackCoreState& state, std::uint64_t id, CommandError error) {
  std::shared_ptr<CoreSession> dead;
  {
    auto inner = state.inner->lock();
    // Checked under the lock: if a newer request has begun, the installed session and the snapshot
    // are its concern and stay untouched.
    if (inner.poisoned() || ensure_current_open_request(state, id)) return error;
    dead = std::move(inner->session);
    inner->snapshot = PlaybackCoreSnapshot::unavailable(error.message);
  }
  return error;
}

CommandOutcome open_cloud_file(PlaybackCoreRegistry& registry, const std::shared_ptr<Cloud115State>& cloud_slot,
                               const CommandCall& call, bool music) {
  const std::string pick_code(text::trim(call.args.required<std::string>("pickCode")));
  const auto file_name = call.args.required<std::string>("fileName");
  const auto quality = music ? std::nullopt : call.args.optional<std::string>("qualityId");
  const bool refresh_source = call.args.optional<bool>("refreshSource").value_or(false);
  const double start_position = call.args.optional<double>("startPosition").value_or(0.0);
  // Both checks come before begin_open_request, so a call that fails them does not supersede an
  // open already under way.
  if (pick_code.empty()) return cloud115::missing_pick_code();
  // The slot is read when the command runs, and this copy keeps the state alive until the command
  // ends.
  const std::shared_ptr<Cloud115State> cloud = cloud_slot;
  if (!cloud) return cloud115::state_unavailable();

  const CoreHostEnvironment& environment = registry.environment();
  const PlaybackCoreState state = registry.for_window(call.window_label);
  const std::uint64_t id = state.begin_open_request();
  // Taken once, before the cache is dropped and outside the loop. After a failed core open,
  // source_resolve_ms therefore also includes the time of that first attempt.
  const runtime::MonotonicTime started = environment.monotonic().monotonic_now();
  if (refresh_source) cloud115::invalidate_playback_source_cache(*cloud, pick_code);

  CloudTarget target{pick_code, file_name, std::nullopt, music};
  // A blank qualityId counts as no wish, which lets the default choice apply.
  if (quality && !text::is_blank(*quality)) target.wanted_quality = *quality;
  // Runs at most twice. As each round may resolve twice, one command makes up to four resolutions.
  for (bool open_retried = false;;) {
    Outcome<CloudSourceChoice> choice = resolve_with_retry(*cloud, target);
    if (!choice) return abandon_open(state, id, choice.error());
    // Resolving may take long enough for another open to start in this window, so the request is
    // checked again before the core is touched.
    if (std::optional<CommandError> stale = ensure_current_open_request(state, id)) return *stale;

    // The refresh must renew the quality that is playing, not make a new default choice. The pin
    // goes on a copy, so a retry of the open still chooses from the original wish.
    CloudTarget pinned = target;
    if (choice.value().quality) pinned.wanted_quality = choice.value().quality->id;
    CloudOpenRequest request{choice.value().url,
                             choice.value().headers,
                             choice.value().quality,
                             pick_code,
                             started,
                             state,
                             whole_milliseconds(environment.monotonic().monotonic_now() - started),
                             start_position,
                             id,
                             music};
    SnapshotOrError opened =
        open_cloud_media(environment, std::move(request), lease_refresh(cloud, pinned, environment));
    const auto* error = std::get_if<CommandError>(&opened);
    // Only this code leads to another round; other errors, and a second failure, go back to the
    // page.
    if (error && error->code == "playback_core_open_failed" && !open_retried) {
      open_retried = true;
      cloud115::invalidate_playback_source_cache(*cloud, pick_code);
      continue;
    }
    return cloud_media_answer(std::move(opened));
  }
}

}  // namespace

// Blocks the calling thread until the pool task is done. The task owns copies of the environment
// and the state, and an exception it throws comes out of get(), where it becomes
// playback_core_worker_failed.
SnapshotOrError open_cloud_media(const CoreHostEnvironment& environment, CloudOpenRequest request, LeaseRefresh lease) {
  CloudOpenContext context = make_cloud_open_context(environment.monotonic(), request.pick_code, request.headers,
                                                     request.quality, request.music_direct_read);
  OpenRequest open{
      request.url,        request.started, request.source_resolve_ms, request.open_request_id, request.start_position,
      std::move(context), std::move(lease)};
  std::future<SnapshotOrError> result =
      runtime::blocking_pool().spawn([environment, state = request.state, open = std::move(open)] {
        return open_media_blocking(environment, state, open);
      });
  try {
    return result.get();
  } catch (const std::exception&) {
    return CommandError{"playback_core_worker_failed", "Ovidra Core 云媒体打开任务异常退出", true};
  }
}

// The slot is captured by reference, so a cloud state stored after registration is still found.
// The two commands differ only in the music flag.
void register_cloud_media_commands(command::CommandBodies& bodies, PlaybackCoreRegistry& cores,
                                   const std::shared_ptr<Cloud115State>& cloud) {
  bodies.bind("open_playback_core_cloud_media",
              [&cores, &cloud](const CommandCall& call) { return open_cloud_file(cores, cloud, call, false); });
  bodies.bind("open_playback_core_music",
              [&cores, &cloud](const CommandCall& call) { return open_cloud_file(cores, cloud, call, true); });
}

}  // namespace ovidra::coreovra
