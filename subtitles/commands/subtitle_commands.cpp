/*
 * Binds the page's subtitle commands to the functions that do the work. A body reads its arguments
 * first, then calls the search, download, key or AI function and turns its variant into an error
 * or a JSON answer. Searches, downloads, key access and window generation run on the blocking pool
 * while the caller waits; the other AI commands run on the calling thread. Generation and
 * cancelling meet in active_tasks(), where the request id leads to the running task's flag.
 */
#include "subtitles/commands/subtitle_commands.h"

#include <filesystem>
#include <string>

#include "common/runtime/clock.h"
#include "common/runtime/task_pool.h"
#include "common/text/white_space.h"
#include "common/text/utf8.h"
#include "subtitles/ai/ai_cache.h"
#include "subtitles/ai/ai_tools.h"
#include "subtitles/ai/cloud_audio_window.h"
#include "subtitles/ai/task_registry.h"
#include "subtitles/ai/window_pipeline.h"
#include "platform/keychain/secret_store.h"
#include "subtitles/download/subtitle_download.h"
#include "subtitles/keys/provider_keys.h"
#include "subtitles/search/subtitle_search.h"

namespace ovidra::subtitles {
namespace {

using command::CommandCall;
using command::CommandOutcome;

// Runs `work` on the blocking pool and waits; the worker-failure error when it ends abnormally.
template <class Work>
CommandOutcome on_blocking_pool(Work work) {
  // The call blocks until the work is done, so the work may refer to objects that live as long as
  // the call. Only TaskEndedAbnormally becomes an answer here; another exception leaving get()
  // goes on to the caller.
  try {
    return runtime::blocking_pool().spawn(std::move(work)).get();
  } catch (const runtime::TaskEndedAbnormally&) {
    return command::worker_failed(command::Subsystem::kSubtitles);
  }
}

CommandOutcome answer(const SearchOutcome& outcome) {
  if (const auto* error = std::get_if<CommandError>(&outcome)) return *error;
  return to_json(std::get<std::vector<SubtitleCandidate>>(outcome));
}

// A path need not be valid UTF-8, but a JSON string must be, hence the lossy conversion.
CommandOutcome answer(const DownloadOutcome& outcome) {
  if (const auto* error = std::get_if<CommandError>(&outcome)) return *error;
  return json::Value(text::lossy_utf8(std::get<std::filesystem::path>(outcome).string()));
}

void register_search(command::CommandBodies& bodies) {
  // Arguments are taken out before the work is queued, and [=] gives the work its own copies of
  // the strings.
  bodies.bind("search_opensubtitles", [](const CommandCall& call) {
    const auto key = call.args.required<std::string>("apiKey");
    const auto query = call.args.required<std::string>("query");
    const auto language = call.args.required<std::string>("language");
    return on_blocking_pool([=] { return answer(search_opensubtitles(key, query, language)); });
  });
  bodies.bind("search_assrt", [](const CommandCall& call) {
    const auto token = call.args.required<std::string>("token");
    const auto query = call.args.required<std::string>("query");
    const auto language = call.args.required<std::string>("language");
    return on_blocking_pool([=] { return answer(search_assrt(token, query, language)); });
  });
}

void register_download(command::CommandBodies& bodies, const std::filesystem::path& data_folder) {
  // The folder is captured by value because the body is called after the registering function has
  // returned.
  bodies.bind("download_opensubtitles", [data_folder](const CommandCall& call) {
    const auto key = call.args.required<std::string>("apiKey");
    const auto file_id = call.args.required<std::int64_t>("fileId");
    const auto file_name = call.args.required<std::string>("fileName");
    const auto request_id = call.args.required<std::string>("requestId");
    events::EventEmitter& events = call.program.events;
    // A plain [=] would copy the emitter itself. The reference holds because on_blocking_pool
    // waits for the work to end.
    return on_blocking_pool([=, &events] {
      const DownloadContext context{data_folder, events, system_now_ms};
      return answer(download_opensubtitles(context, key, file_id, file_name, request_id));
    });
  });
  bodies.bind("download_assrt", [data_folder](const CommandCall& call) {
    const auto token = call.args.required<std::string>("token");
    const auto subtitle_id = call.args.required<std::int64_t>("subtitleId");
    const auto file_name = call.args.required<std::string>("fileName");
    const auto request_id = call.args.required<std::string>("requestId");
    events::EventEmitter& events = call.program.events;
    return on_blocking_pool([=, &events] {
      const DownloadContext context{data_folder, events, system_now_ms};
      return answer(download_assrt(context, token, subtitle_id, file_name, request_id));
    });
  });
}

// The store is a blocking round trip (D-Bus for the Secret Service), so both run on the pool.
void register_provider_keys(command::CommandBodies& bodies, const std::filesystem::path& data_folder) {
  bodies.bind("read_subtitle_provider_keys", [data_folder](const CommandCall&) {
    return on_blocking_pool([data_folder]() -> CommandOutcome {
      // The opened store is a temporary that lives to the end of this statement, which is long
      // enough for the read.
      auto outcome = read_provider_keys(*open_provider_key_store(data_folder));
      if (const auto* error = std::get_if<CommandError>(&outcome)) return *error;
      return to_json(std::get<ProviderKeys>(outcome));
    });
  });
  bodies.bind("write_subtitle_provider_keys", [data_folder](const CommandCall& call) {
    // Both keys are required arguments, so a page that changes one must send the other along with
    // it.
    ProviderKeys keys{call.args.required<std::string>("assrt"), call.args.required<std::string>("opensubtitles")};
    return on_blocking_pool([data_folder, keys = std::move(keys)]() -> CommandOutcome {
      if (auto error = write_provider_keys(*open_provider_key_store(data_folder), keys)) return *error;
      return json::Value(nullptr);
    });
  });
}

void register_ai_cache(command::CommandBodies& bodies, const std::shared_ptr<cloud115::Cloud115State>& cloud_slot,
                       const std::filesystem::path& data_folder) {
  bodies.bind("get_ai_subtitle_capability", [data_folder](const CommandCall&) -> CommandOutcome {
    return ai_subtitles::to_json(ai_subtitles::probe_program_runtime(data_folder));
  });
  // Runs on the calling thread, being one lookup and a flag store, and so needs no pool thread
  // while a generation occupies one.
  bodies.bind("cancel_ai_subtitle", [](const CommandCall& call) -> CommandOutcome {
    const auto request_id = call.args.required<std::string>("requestId");
    // The view points into request_id, which must stay alive until the cancel call. Trimming
    // matches what generation does before it registers, so " a1 " cancels the task "a1". A blank
    // id is answered with null, like an id that is not running.
    const std::string_view id = text::trim(request_id);
    if (id.empty()) return json::Value(nullptr);
    if (auto error = ai_subtitles::active_tasks().cancel(id)) return *error;
    return json::Value(nullptr);
  });
  bodies.bind("load_ai_subtitle_cache", [data_folder](const CommandCall& call) -> CommandOutcome {
    const auto media_path = call.args.optional<std::string>("mediaPath");
    const auto pick_code = call.args.optional<std::string>("cloudPickCode");
    const auto current = call.args.optional<double>("currentSeconds");
    auto outcome = ai_subtitles::load_ai_subtitle_cache(data_folder, media_path, pick_code, current);
    if (auto* error = std::get_if<CommandError>(&outcome)) return *error;
    return std::move(std::get<json::Value>(outcome));
  });
  // The slot is captured by reference and read at each call, so a state placed in it after
  // registration is still found. It must outlive the bound commands.
  bodies.bind("generate_ai_subtitle_window", [&cloud_slot, data_folder](const CommandCall& call) -> CommandOutcome {
    const auto request = call.args.required<json::Value>("request");
    ai_subtitles::AiSubtitleRequest parsed;
    try {
      parsed = ai_subtitles::read_ai_subtitle_request(request);
    } catch (const command::FieldError& error) {
      // A bad key inside the request object is reported as a bad "request" argument of this
      // command, with the field's own text as the detail.
      throw command::ArgumentError(command::invalid_args_text("request", call.args.command(), error.what()));
    }
    events::EventEmitter& events = call.program.events;
    // This copy shares ownership, so the state stays alive for the whole run even if the slot is
    // changed meanwhile.
    const std::shared_ptr<cloud115::Cloud115State> cloud = cloud_slot;
    return on_blocking_pool([data_folder, parsed, &events, cloud]() -> CommandOutcome {
      // Owns the store, while services holds only the bare pointer, so secrets must stay in scope
      // until the pipeline returns.
      const auto secrets = ai_subtitles::open_ai_secret_store(data_folder);
      ai_subtitles::PipelineServices services{data_folder, events, ai_subtitles::active_tasks(), secrets.get(),
                                              ai_subtitles::program_resource_base()};
      // With no cloud state the attempt stays empty, and the pipeline then serves cloud windows
      // from the cache only.
      if (cloud) services.cloud_audio = ai_subtitles::cloud_audio_attempt(*cloud);
      auto outcome = ai_subtitles::generate_ai_subtitle_window(services, parsed);
      if (auto* error = std::get_if<CommandError>(&outcome)) return *error;
      return std::move(std::get<json::Value>(outcome));
    });
  });
  bodies.bind("clear_ai_subtitles", [data_folder](const CommandCall& call) -> CommandOutcome {
    const auto request_id = call.args.optional<std::string>("requestId");
    const auto media_path = call.args.optional<std::string>("mediaPath");
    const auto pick_code = call.args.optional<std::string>("cloudPickCode");
    // Receives the same registry that generation registers with, so running tasks are visible to
    // the clearing.
    const auto outcome = ai_subtitles::clear_ai_subtitles(data_folder, ai_subtitles::active_tasks(),
                                                          runtime::system_sleeper(), request_id, media_path, pick_code);
    if (const auto* error = std::get_if<CommandError>(&outcome)) return *error;
    return json::Value(std::get<bool>(outcome));
  });
}

}  // namespace

// The same probe as the get_ai_subtitle_capability command, given as JSON text for callers that do
// not go through the command bodies.
std::string ai_runtime_capability_json(const std::filesystem::path& data_folder) {
  return ai_subtitles::to_json(ai_subtitles::probe_program_runtime(data_folder)).dump();
}

void register_subtitle_commands(command::CommandBodies& bodies, const std::shared_ptr<cloud115::Cloud115State>& cloud,
                                const std::filesystem::path& data_folder) {
  register_search(bodies);
  register_download(bodies, data_folder);
  register_provider_keys(bodies, data_folder);
  register_ai_cache(bodies, cloud, data_folder);
}

}  // namespace ovidra::subtitles
