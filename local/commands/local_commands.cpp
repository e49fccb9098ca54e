/*
 * Binds the page's command names to bodies that read their arguments, call the catalog, scan,
 * cache, client-state or still-image functions and turn the outcome into a command answer. The
 * `answer` overloads do that last step for most plain outcomes; bodies with a special reply build
 * it themselves. Poster, thumbnail and colour work goes through on_blocking_pool, which waits for
 * the result. The bodies keep references to `clock` and `ai_tasks` but own copies of the folder
 * path.
 */
#include "local/commands/local_commands.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "cache/cache_folders.h"
#include "cache/remote_images.h"
#include "common/json/members.h"
#include "common/runtime/task_pool.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"
#include "local/cache/local_posters.h"
#include "local/catalog/catalog_commands.h"
#include "local/scan/source_scan.h"
#include "local/siblings/sibling_media.h"
#include "local/state/client_state.h"
#include "platform/stills/media_stills.h"

namespace ovidra::local {
namespace {

using command::CommandCall;
using command::CommandOutcome;

template <class T>
CommandOutcome answer(const std::variant<T, CommandError>& outcome) {
  if (const auto* error = std::get_if<CommandError>(&outcome)) return *error;
  return to_json(std::get<T>(outcome));
}

// The catalog, the largest answer, goes out as text written straight from its records.
CommandOutcome answer(const Outcome<LocalCatalog>& outcome) {
  // As a non-template, this overload wins over the template above for the same argument, so a
  // catalog answered here is not built as a json::Value first.
  if (const auto* error = std::get_if<CommandError>(&outcome)) return *error;
  return command::JsonText{to_text(std::get<LocalCatalog>(outcome), json::Layout::kCompact)};
}

CommandOutcome answer(const std::optional<CommandError>& error) {
  if (error) return *error;
  return json::Value(nullptr);
}

// Looks at the first byte only and not at the disk: "/a" passes, "" and "a/b" do not.
bool absolute_text(std::string_view path) { return !path.empty() && path.front() == '/'; }

// The bodies run after this returns, so those that need data_folder copy it. Capturing `&clock`
// refers to the caller's object rather than to the parameter, so it holds as long as that object
// lives.
void register_catalog(command::CommandBodies& bodies, const std::filesystem::path& data_folder,
                      const runtime::Clock& clock) {
  bodies.bind("get_local_catalog", [data_folder](const CommandCall&) { return answer(snapshot(data_folder)); });
  bodies.bind("add_local_source", [data_folder, &clock](const CommandCall& call) {
    const auto path = call.args.required<std::string>("path");
    return answer(add_local_source(data_folder, path, clock));
  });
  bodies.bind("remove_local_source", [data_folder](const CommandCall& call) {
    const auto id = call.args.required<std::string>("sourceId");
    // One id becomes a one-element list, so single and bulk removal share the same code.
    return answer(remove_sources(data_folder, {id}));
  });
  bodies.bind("remove_local_sources", [data_folder](const CommandCall& call) {
    const auto ids = call.args.required<std::vector<std::string>>("sourceIds");
    return answer(remove_sources(data_folder, ids));
  });
  bodies.bind("remove_local_entry", [data_folder](const CommandCall& call) {
    const auto id = call.args.required<std::string>("entryId");
    return answer(remove_local_entry(data_folder, id));
  });
  bodies.bind("is_local_playback_media_available", [](const CommandCall& call) -> CommandOutcome {
    return json::Value(is_local_playback_media_available(call.args.required<std::string>("path")));
  });
  bodies.bind("scan_local_source", [data_folder, &clock](const CommandCall& call) {
    const auto id = call.args.required<std::string>("sourceId");
    // Receives the reply text from the scan; of the outcome itself only the error is used.
    std::string reply;
    const auto outcome = scan_local_source(data_folder, call.program.events, id, clock, &reply);
    // Both returns name CommandOutcome because the lambda declares no return type and the deduced
    // types must agree.
    if (const auto* error = std::get_if<CommandError>(&outcome)) return CommandOutcome(*error);
    return CommandOutcome(command::JsonText{std::move(reply)});
  });
  bodies.bind("list_local_media_siblings", [](const CommandCall& call) -> CommandOutcome {
    const auto outcome = list_local_media_siblings(call.args.required<std::string>("path"));
    if (const auto* error = std::get_if<CommandError>(&outcome)) return *error;
    return to_json(std::get<0>(outcome));
  });
}

void register_caches(command::CommandBodies& bodies, const std::filesystem::path& data_folder,
                     const cache::AiTaskRegistryView& ai_tasks) {
  bodies.bind("get_cache_info",
              [data_folder](const CommandCall&) -> CommandOutcome { return to_json(cache::cache_info(data_folder)); });
  bodies.bind("clear_cache_category", [data_folder, &ai_tasks](const CommandCall& call) {
    const auto category = call.args.required<std::string>("category");
    // Trimmed, so " all " asks for the same as clear_media_cache does.
    return answer(cache::clear_category(data_folder, text::trim(category), ai_tasks));
  });
  bodies.bind("clear_media_cache", [data_folder, &ai_tasks](const CommandCall&) {
    return answer(cache::clear_category(data_folder, "all", ai_tasks));
  });
  bodies.bind("cache_poster_data", [data_folder](const CommandCall& call) -> CommandOutcome {
    const auto url = call.args.required<std::string>("dataUrl");
    return json::or_null(cache::cache_poster_data(data_folder, url));
  });
}

void register_client_state(command::CommandBodies& bodies, const std::filesystem::path& data_folder) {
  bodies.bind("read_client_state", [data_folder](const CommandCall& call) -> CommandOutcome {
    const auto name = call.args.required<std::string>("name");
    // Not const, so that the value can be moved out below instead of copied.
    auto outcome = read_client_state(data_folder, name);
    if (auto* error = std::get_if<CommandError>(&outcome)) return *error;
    return std::move(std::get<json::Value>(outcome));
  });
  bodies.bind("write_client_state", [data_folder](const CommandCall& call) {
    const auto name = call.args.required<std::string>("name");
    const auto value = call.args.required<json::Value>("value");
    return answer(write_client_state(data_folder, name, value));
  });
  bodies.bind("upsert_recent_history", [data_folder](const CommandCall& call) {
    const auto entry = call.args.required<json::Value>("entry");
    return answer(upsert_recent_history(data_folder, entry));
  });
}

// Runs `work` on the blocking pool and waits; nothing when it ends abnormally.
template <class Work>
std::optional<std::invoke_result_t<Work>> on_blocking_pool(Work work) {
  // Only TaskEndedAbnormally becomes nothing; another exception from spawn or get reaches the
  // caller. When `work` itself returns an optional the result is nested: the outer level says
  // whether the task finished, the inner one whether it produced something.
  try {
    return runtime::blocking_pool().spawn(std::move(work)).get();
  } catch (const runtime::TaskEndedAbnormally&) {
    return std::nullopt;
  }
}

void register_stills(command::CommandBodies& bodies, const std::filesystem::path& data_folder) {
  bodies.bind("get_local_media_poster", [data_folder](const CommandCall& call) -> CommandOutcome {
    const std::string path(text::trim(call.args.required<std::string>("path")));
    if (!absolute_text(path)) return json::Value(nullptr);
    const auto poster = on_blocking_pool([data_folder, path] { return local_media_poster_path(data_folder, path); });
    // An abnormal end is a retryable error, while a task that ran but gave no poster answers null.
    if (!poster) return CommandError{"media_poster_worker_failed", "媒体封面提取任务异常退出", true};
    if (!*poster) return json::Value(nullptr);
    // A file path may hold bytes that are not UTF-8, which JSON text cannot carry.
    return json::Value(text::lossy_utf8((*poster)->string()));
  });
  bodies.bind("get_local_media_thumbnail", [](const CommandCall& call) -> CommandOutcome {
    const std::string path(text::trim(call.args.required<std::string>("path")));
    const double position = call.args.required<double>("position");
    // NaN must be turned away here: std::max(NaN, 0.0) returns its first argument, so the clamp
    // below would let it through. Finite positions are clamped from below only, so -3.5 becomes
    // 0.0 and 12.25 stays.
    if (!absolute_text(path) || !std::isfinite(position)) return json::Value(nullptr);
    const auto thumbnail = on_blocking_pool(
        [path, position] { return native_video::extract_local_media_thumbnail(path, std::max(position, 0.0)); });
    if (!thumbnail) return CommandError{"media_thumbnail_worker_failed", "媒体缩略图提取任务异常退出", true};
    return json::or_null(*thumbnail);
  });
  bodies.bind("get_cached_image_color", [data_folder](const CommandCall& call) -> CommandOutcome {
    const std::string path = call.args.required<std::string>("path");
    const auto colour =
        on_blocking_pool([data_folder, path] { return cached_image_color(data_folder, text::trim(path)); });
    // Unlike the poster and thumbnail commands, an abnormal end is not an error here: it gives
    // null, just as an absent colour does.
    if (!colour || !*colour) return json::Value(nullptr);
    return to_json(**colour);
  });
}

}  // namespace

void register_local_commands(command::CommandBodies& bodies, const std::filesystem::path& data_folder,
                             const runtime::Clock& clock, const cache::AiTaskRegistryView& ai_tasks) {
  // No name is bound by two of these groups. Only the catalog needs `clock`, and only the caches
  // need `ai_tasks`.
  register_catalog(bodies, data_folder, clock);
  register_caches(bodies, data_folder, ai_tasks);
  register_client_state(bodies, data_folder);
  register_stills(bodies, data_folder);
}

}  // namespace ovidra::local
