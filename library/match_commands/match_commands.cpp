/*
 * Connects command names to the library functions that do the work. A typical body reads its
 * arguments, builds the store location and the TMDB or cloud access it needs, calls one function
 * and turns the outcome into JSON or a CommandError. Those contexts are built inside the call, not
 * at binding, so they use the cloud state present when the command runs. Cancelling is different:
 * it just raises the flag that the scrape contexts also carry.
 */
#include "library/match_commands/match_commands.h"

#include <filesystem>

#include "cloud/file_rename.h"
#include "common/command/json_fields.h"
#include "library/edits/index_refresh.h"
#include "library/edits/metadata_edit.h"
#include "library/renames/rename_history.h"
#include "library/scrape/rematch.h"
#include "library/scrape/scrape.h"
#include "library/tmdb/tmdb_candidates.h"
#include "library/tmdb/tmdb_credential.h"

namespace ovidra::library {
namespace {

using command::CommandCall;
using command::CommandOutcome;

// A failure of the library function is returned as the command's outcome, not thrown. The value's
// type needs a to_json overload, which is looked up when the template is instantiated.
template <class T>
CommandOutcome answer(const Outcome<T>& outcome) {
  if (const auto* failure = std::get_if<CommandError>(&outcome)) return *failure;
  return to_json(std::get<T>(outcome));
}

// Converts the items one by one. Starting from an explicit array makes an empty result answer as
// [] and not as null.
template <class T>
CommandOutcome answer_list(const Outcome<std::vector<T>>& outcome) {
  if (const auto* failure = std::get_if<CommandError>(&outcome)) return *failure;
  json::Value out = json::Value::array();
  for (const T& item : std::get<std::vector<T>>(outcome)) out.push_back(to_json(item));
  return out;
}

// Passes a bare pointer that does not keep the secret store alive, so build a location for each
// call and do not store it. Without cloud state the pointer is null.
StoreLocation location(const std::filesystem::path& data_folder,
                       const std::shared_ptr<cloud115::Cloud115State>& cloud) {
  return {data_folder, cloud ? cloud->settings.secrets.get() : nullptr};
}

// The returned function holds its own share of the cloud state, so the state stays alive as long
// as the function does, even if the slot changes. Without cloud state the result is empty, and the
// rename code has to allow for that.
CloudRename cloud_rename(const std::shared_ptr<cloud115::Cloud115State>& cloud) {
  std::shared_ptr<cloud115::Cloud115State> state = cloud;
  if (!state) return {};
  return [state](const std::string& id, const std::string& name, const std::optional<std::string>& parent) {
    return cloud115::rename_file(*state, id, name, parent);
  };
}

// Hands over the same cancel flag that cancel_scrape_library sets, which is how a cancel reaches a
// scrape that is already running. The events are passed as a pointer to the program's own object,
// not as a copy.
ScrapeContext scrape_context(const std::filesystem::path& data_folder, const LibraryState& state,
                             const std::shared_ptr<cloud115::Cloud115State>& cloud, const CommandCall& call) {
  return {location(data_folder, cloud), tmdb_access(data_folder), state.scrape_cancel, state.scrapes_running,
          &call.program.events};
}

// The update is taken as raw JSON and parsed here, so a bad field can be reported as an argument
// error that names both "update" and the command. Without the catch, the FieldError would leave
// the body as it is.
LibraryMetadataUpdate read_update(const CommandCall& call) {
  const auto value = call.args.required<json::Value>("update");
  try {
    return metadata_update_from_json(value);
  } catch (const command::FieldError& failure) {
    throw command::ArgumentError(command::invalid_args_text("update", call.args.command(), failure.what()));
  }
}

}  // namespace

// The bodies copy data_folder, so the caller's path may go away after binding. The cloud slot is
// captured by reference on purpose: a copy would keep the pointer as it was at binding, possibly
// null, for good.
void register_match_commands(command::CommandBodies& bodies, const LibraryState& state,
                             const std::shared_ptr<cloud115::Cloud115State>& cloud,
                             const std::filesystem::path& data_folder) {
  bodies.bind("save_tmdb_api_key", [data_folder, &cloud](const CommandCall& call) {
    return answer(save_tmdb_api_key(location(data_folder, cloud), call.args.required<std::string>("apiKey")));
  });
  bodies.bind("test_tmdb_api_key", [data_folder, &cloud](const CommandCall& call) {
    const auto key = call.args.required<std::string>("apiKey");
    return answer(test_tmdb_api_key(tmdb_access(data_folder), location(data_folder, cloud), key));
  });
  // Just the query is required. The other fields stay empty optionals when absent, so the search
  // can tell a missing value from an empty one.
  bodies.bind("search_library_match_candidates", [data_folder, &cloud](const CommandCall& call) {
    CandidateSearch search;
    search.query = call.args.required<std::string>("query");
    search.kind = call.args.optional<std::string>("kind");
    search.year = call.args.optional<std::string>("year");
    search.tmdb_id = call.args.optional<std::int64_t>("tmdbId");
    return answer_list(search_library_match_candidates(tmdb_access(data_folder), location(data_folder, cloud), search));
  });
  bodies.bind("scrape_library_source", [&state, data_folder, &cloud](const CommandCall& call) {
    const auto source_id = call.args.required<std::string>("sourceId");
    return answer(scrape_library_source(scrape_context(data_folder, state, cloud, call), source_id));
  });
  bodies.bind("scrape_library", [&state, data_folder, &cloud](const CommandCall& call) {
    return answer(scrape_library(scrape_context(data_folder, state, cloud, call)));
  });
  // Answers null at once and does not wait for the scrape to stop. The return type is spelled out
  // because the body returns a plain JSON value, where most others return what answer() gives
  // them.
  bodies.bind("cancel_scrape_library", [&state](const CommandCall&) -> CommandOutcome {
    // The state is const here, so the flag is set through a copy. This works as long as copies of
    // a SharedFlag refer to one flag; a copy with its own value would cancel nothing.
    runtime::SharedFlag cancel = state.scrape_cancel;
    cancel.set();
    return json::Value();
  });
  bodies.bind("rematch_library_entry", [data_folder, &cloud](const CommandCall& call) {
    RematchRequest request;
    request.entry_id = call.args.required<std::string>("entryId");
    request.match_name = call.args.required<std::string>("matchName");
    request.file_name = call.args.optional<std::string>("fileName");
    request.rename_original = call.args.required<bool>("renameOriginal");
    // The id is read as unsigned and capped before the cast. For example, 9223372036854775808
    // becomes 9223372036854775807, where a bare cast would turn it negative.
    if (const auto id = call.args.optional<std::uint64_t>("tmdbId")) {
      request.tmdb_id = static_cast<std::int64_t>(std::min<std::uint64_t>(*id, INT64_MAX));
    }
    request.tmdb_kind = call.args.optional<std::string>("tmdbKind");
    const RematchContext context{location(data_folder, cloud), tmdb_access(data_folder), cloud_rename(cloud),
                                 &call.program.events};
    return answer(rematch_library_entry(context, request));
  });
  // Gets the same kind of rename function as a rematch, so that undoing a rename can reach the
  // cloud file too.
  bodies.bind("rollback_library_rename", [data_folder, &cloud](const CommandCall& call) {
    const auto id = call.args.required<std::string>("operationId");
    return answer(rollback_library_rename(location(data_folder, cloud), cloud_rename(cloud), id));
  });
  bodies.bind("list_library_rename_history", [data_folder](const CommandCall& call) {
    // A missing entryIds becomes an empty list, so the history function cannot tell the two apart.
    const auto ids = call.args.optional<std::vector<std::string>>("entryIds").value_or(std::vector<std::string>{});
    return answer_list(list_library_rename_history(data_folder, ids));
  });
  bodies.bind("update_library_metadata", [data_folder, &cloud](const CommandCall& call) {
    // Read before the update, so a call that lacks both is refused for its ids first.
    const auto ids = call.args.required<std::vector<std::string>>("entryIds");
    const LibraryMetadataUpdate update = read_update(call);
    return answer(update_library_metadata(location(data_folder, cloud), ids, update));
  });
  bodies.bind("set_library_artwork", [data_folder, &cloud](const CommandCall& call) {
    const auto ids = call.args.required<std::vector<std::string>>("entryIds");
    const auto path = call.args.required<std::string>("imagePath");
    const auto kind = call.args.optional<std::string>("artworkKind");
    return answer(set_library_artwork(location(data_folder, cloud), ids, path, kind));
  });
  // The kind is required here, although set_library_artwork accepts a call without one.
  bodies.bind("clear_library_artwork", [data_folder, &cloud](const CommandCall& call) {
    const auto ids = call.args.required<std::vector<std::string>>("entryIds");
    const auto kind = call.args.required<std::string>("artworkKind");
    return answer(clear_library_artwork(location(data_folder, cloud), ids, kind));
  });
  bodies.bind("remove_library_entries", [data_folder, &cloud](const CommandCall& call) {
    return answer(
        remove_library_entries(location(data_folder, cloud), call.args.required<std::vector<std::string>>("entryIds")));
  });
  bodies.bind("refresh_library_index", [data_folder, &cloud](const CommandCall&) {
    return answer(refresh_library_index(location(data_folder, cloud)));
  });
}

}  // namespace ovidra::library
