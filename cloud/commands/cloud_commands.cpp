/*
 * Connects the names of the cloud commands to the operations that carry them out. Each body
 * follows one path: read the arguments, refuse when there is no cloud state, call the operation,
 * and turn its result or error into a CommandOutcome. bind_cloud supplies the state for that path,
 * and the `answer` overloads or a type's own JSON function do the conversion. The bodies keep no
 * data of their own; what they share is the slot that holds the state.
 */
#include "cloud/commands/cloud_commands.h"

#include "cloud/cloud_subtitles.h"
#include "cloud/directory_listing.h"
#include "cloud/file_operations.h"
#include "cloud/file_rename.h"
#include "cloud/file_search.h"
#include "cloud/hidden_mode.h"
#include "cloud/playback_history.h"
#include "cloud/playback_resolution.h"
#include "cloud/qr_login.h"
#include "cloud/session_commands.h"
#include "cloud/share_links.h"
#include "cloud/video_thumbnails.h"

namespace ovidra::cloud115 {

namespace {

using Ids = std::vector<std::string>;
using command::CommandArgs;
using CloudSlot = std::shared_ptr<Cloud115State>;

// The overloads are chosen by the operation's return type, so changing what an operation returns
// also changes how its command answers. Here a session snapshot is turned into JSON.
command::CommandOutcome answer(const Outcome<cloud115::SessionSnapshot>& session) {
  if (!session) return session.error();
  return cloud115::snapshot_json(session.value());
}

// For operations that already build their JSON; the value passes through unchanged.
command::CommandOutcome answer(const Outcome<json::Value>& value) {
  if (!value) return value.error();
  return value.value();
}

// A filled Status holds the error. Success has no data to give, so it answers with a default-built
// json::Value.
command::CommandOutcome answer(const Status& status) {
  if (status) return *status;
  return json::Value();
}

// Binds a body that needs the cloud state; the arguments are read before the state is checked.
template <class Body>
void bind_cloud(command::CommandBodies& bodies, const CloudSlot& cloud, std::string_view name, Body body) {
  // The slot is captured by reference and read at each call, so a state placed in it after
  // registration is seen. The slot must therefore outlive the bodies.
  bodies.bind(name, [&cloud, body](const command::CommandCall& call) -> command::CommandOutcome {
    // This copy shares ownership for the length of the call, so the state stays alive while the
    // body uses the raw pointer, even if the slot is emptied meanwhile. A body must not keep the
    // pointer after it returns.
    const std::shared_ptr<Cloud115State> state = cloud;
    return body(call.args, state.get());
  });
}

// Returns a CommandOutcome, the same type as `answer`, so that both can stand as the two arms of a
// conditional expression.
command::CommandOutcome unavailable() { return cloud115::state_unavailable(); }

// Shared by the plain and the advanced search, which differ only in `options`; none given means a
// default-built CloudSearchOptions. A missing offset starts at 0, and hidden files are included
// only on request.
command::CommandOutcome search(const CommandArgs& args, Cloud115State* state,
                               const std::optional<cloud115::CloudSearchOptions>& options) {
  const auto query = args.required<std::string>("query");
  const auto parent = args.optional<std::string>("parentId");
  const std::uint64_t offset = args.optional<std::uint64_t>("offset").value_or(0);
  const bool hidden = args.optional<bool>("includeHidden").value_or(false);
  if (!state) return unavailable();
  Outcome<cloud115::CloudSearchPage> page =
      cloud115::search_files(*state, query, parent, offset, options.value_or(cloud115::CloudSearchOptions{}), hidden);
  if (!page) return page.error();
  return cloud115::search_page_json(page.value());
}

void register_browse_commands(command::CommandBodies& bodies, const CloudSlot& cloud) {
  // This command does not read an "options" argument, so one sent along has no effect.
  bind_cloud(bodies, cloud, "search_115_files",
             [](const CommandArgs& args, Cloud115State* state) { return search(args, state, std::nullopt); });
  bind_cloud(bodies, cloud, "search_115_files_advanced", [](const CommandArgs& args, Cloud115State* state) {
    // Options may be absent here as well; the command then searches just as the plain one does.
    const auto options = args.optional<cloud115::CloudSearchOptions>("options");
    return search(args, state, options);
  });
  bind_cloud(bodies, cloud, "get_115_hidden_content_capability",
             [](const CommandArgs&, Cloud115State* state) -> command::CommandOutcome {
               if (!state) return unavailable();
               auto capability = cloud115::hidden_content_capability(*state);
               if (!capability) return capability.error();
               return cloud115::hidden_capability_json(capability.value());
             });
  bind_cloud(bodies, cloud, "set_115_hidden_visibility",
             [](const CommandArgs& args, Cloud115State* state) -> command::CommandOutcome {
               const bool show = args.required<bool>("showHidden");
               const auto password = args.optional<std::string>("safePassword");
               if (!state) return unavailable();
               Outcome<bool> shown = cloud115::set_hidden_visibility(*state, show, password);
               if (!shown) return shown.error();
               // Answers with the visibility the operation reports, not with the requested flag.
               return json::Value(shown.value());
             });
  bind_cloud(bodies, cloud, "create_115_share",
             [](const CommandArgs& args, Cloud115State* state) -> command::CommandOutcome {
               // Not const, so the list can be moved into the operation instead of copied.
               auto ids = args.required<Ids>("fileIds");
               if (!state) return unavailable();
               Outcome<cloud115::ShareResult> share = cloud115::create_share(*state, std::move(ids));
               if (!share) return share.error();
               return cloud115::share_result_json(share.value());
             });
}

void register_history_commands(command::CommandBodies& bodies, const CloudSlot& cloud) {
  bind_cloud(bodies, cloud, "report_115_playback_history", [](const CommandArgs& args, Cloud115State* state) {
    const auto pick = args.required<std::string>("pickCode");
    const auto kind = args.required<std::string>("kind");
    const auto time = args.required<std::uint64_t>("time");
    // Passed on as an optional, so the operation can tell an absent flag from an explicit false.
    const auto watch_end = args.optional<bool>("watchEnd");
    return state ? answer(cloud115::report_playback_history(*state, pick, kind, time, watch_end)) : unavailable();
  });
  bind_cloud(bodies, cloud, "get_115_playback_history",
             [](const CommandArgs& args, Cloud115State* state) -> command::CommandOutcome {
               const auto pick = args.required<std::string>("pickCode");
               const auto kind = args.required<std::string>("kind");
               if (!state) return unavailable();
               auto record = cloud115::get_playback_history(*state, pick, kind);
               if (!record) return record.error();
               // Having no record is a success, not an error: the page receives a default-built
               // json::Value and must be ready for it.
               return record.value() ? cloud115::playback_history_json(*record.value()) : json::Value();
             });
  bind_cloud(bodies, cloud, "get_115_media_thumbnail",
             [](const CommandArgs& args, Cloud115State* state) -> command::CommandOutcome {
               const auto pick = args.required<std::string>("pickCode");
               const auto kind = args.required<std::string>("kind");
               // The poster URL may be absent; whether it is needed is left to the operation.
               const auto poster = args.optional<std::string>("posterUrl");
               if (!state) return unavailable();
               auto path = cloud115::media_thumbnail(*state, pick, kind, poster);
               if (!path) return path.error();
               // As with the history record, a missing thumbnail is answered with a default-built
               // json::Value, apart from the error case above.
               return path.value() ? json::Value(*path.value()) : json::Value();
             });
  bind_cloud(bodies, cloud, "prepare_115_matching_subtitles", [](const CommandArgs& args, Cloud115State* state) {
    const auto pick = args.required<std::string>("pickCode");
    // Without a parent folder only the service's own list is searched. The pick code argument is
    // required, yet a blank one is accepted and skips that list instead.
    const auto parent = args.optional<std::string>("parentId");
    const auto video = args.required<std::string>("videoFileName");
    return state ? answer(cloud115::prepare_115_matching_subtitles(*state, pick, parent, video)) : unavailable();
  });
}

}  // namespace

// Binds every command of this module, partly through the two helpers above. `cloud` must be a slot
// that outlives `bodies`, not a temporary, because each body refers back to it. The slot may still
// be empty here: commands then answer with the unavailable error until it is filled.
void register_cloud_commands(command::CommandBodies& bodies, const CloudSlot& cloud) {
  bind_cloud(bodies, cloud, "get_115_session", [](const CommandArgs&, Cloud115State* state) {
    // The state is dereferenced only in the chosen arm, so an empty slot never reaches the
    // operation. The bodies below rely on the same form.
    return state ? answer(cloud115::snapshot(*state)) : unavailable();
  });
  bind_cloud(bodies, cloud, "begin_115_login", [](const CommandArgs& args, Cloud115State* state) {
    // A missing flag means false, so a refresh is forced only when the caller asks for it.
    const bool force = args.optional<bool>("forceRefresh").value_or(false);
    return state ? answer(cloud115::begin_115_login(*state, force)) : unavailable();
  });
  bind_cloud(bodies, cloud, "poll_115_login", [](const CommandArgs&, Cloud115State* state) {
    return state ? answer(cloud115::poll_115_login(*state)) : unavailable();
  });
  bind_cloud(bodies, cloud, "restore_115_session", [](const CommandArgs&, Cloud115State* state) {
    return state ? answer(cloud115::restore_115_session(*state)) : unavailable();
  });
  bind_cloud(bodies, cloud, "logout_115", [](const CommandArgs&, Cloud115State* state) {
    return state ? answer(cloud115::logout_115(*state)) : unavailable();
  });
  bind_cloud(bodies, cloud, "list_115_files", [](const CommandArgs& args, Cloud115State* state) {
    // An absent parent is handed on as such; no default folder is chosen here.
    const auto parent = args.optional<std::string>("parentId");
    const bool force = args.optional<bool>("forceRefresh").value_or(false);
    const bool hidden = args.optional<bool>("includeHidden").value_or(false);
    return state ? answer(cloud115::list_115_files(*state, parent, force, hidden)) : unavailable();
  });
  bind_cloud(bodies, cloud, "copy_115_files", [](const CommandArgs& args, Cloud115State* state) {
    auto ids = args.required<Ids>("fileIds");
    const auto to = args.required<std::string>("toCid");
    // The source parents stay optional: an absent list reaches the operation as absent, not as an
    // empty one.
    auto sources = args.optional<Ids>("sourceParentIds");
    // The moves happen only when this arm is chosen, and neither list is used afterwards.
    return state ? answer(cloud115::copy_115_files(*state, std::move(ids), to, std::move(sources))) : unavailable();
  });
  // Takes the same arguments as the copy command, so a change to the argument names of one usually
  // belongs in both.
  bind_cloud(bodies, cloud, "move_115_files", [](const CommandArgs& args, Cloud115State* state) {
    auto ids = args.required<Ids>("fileIds");
    const auto to = args.required<std::string>("toCid");
    auto sources = args.optional<Ids>("sourceParentIds");
    return state ? answer(cloud115::move_115_files(*state, std::move(ids), to, std::move(sources))) : unavailable();
  });
  bind_cloud(bodies, cloud, "delete_115_files", [](const CommandArgs& args, Cloud115State* state) {
    auto ids = args.required<Ids>("fileIds");
    // One parent serves the whole list of ids, unlike the star command below, which takes a list
    // of parents.
    const auto parent = args.optional<std::string>("parentId");
    return state ? answer(cloud115::delete_115_files(*state, std::move(ids), parent)) : unavailable();
  });
  bind_cloud(bodies, cloud, "set_115_files_star", [](const CommandArgs& args, Cloud115State* state) {
    auto ids = args.required<Ids>("fileIds");
    const bool starred = args.required<bool>("starred");
    auto parents = args.optional<Ids>("parentIds");
    return state ? answer(cloud115::update_file_star(*state, std::move(ids), starred, std::move(parents)))
                 : unavailable();
  });
  // The form for a single file takes no parent and calls its own operation, not the list form with
  // one id.
  bind_cloud(bodies, cloud, "set_115_file_star", [](const CommandArgs& args, Cloud115State* state) {
    const auto id = args.required<std::string>("fileId");
    const bool starred = args.required<bool>("starred");
    return state ? answer(cloud115::set_115_file_star(*state, id, starred)) : unavailable();
  });
  // Written out in full because no `answer` overload accepts a CreatedFolder; its own JSON
  // function converts it.
  bind_cloud(bodies, cloud, "create_115_folder",
             [](const CommandArgs& args, Cloud115State* state) -> command::CommandOutcome {
               const auto parent = args.optional<std::string>("parentId");
               const auto name = args.required<std::string>("name");
               if (!state) return unavailable();
               Outcome<cloud115::CreatedFolder> created = cloud115::create_115_folder(*state, parent, name);
               if (!created) return created.error();
               return cloud115::created_folder_json(created.value());
             });
  bind_cloud(bodies, cloud, "rename_115_file", [](const CommandArgs& args, Cloud115State* state) {
    const auto id = args.required<std::string>("fileId");
    const auto name = args.required<std::string>("newName");
    const auto parent = args.optional<std::string>("parentId");
    return state ? answer(cloud115::rename_file(*state, id, name, parent)) : unavailable();
  });
  // The names bound by the helpers and those bound here are all distinct; a new command needs a
  // name of its own too.
  register_browse_commands(bodies, cloud);
  register_history_commands(bodies, cloud);
  bind_cloud(bodies, cloud, "get_115_video_qualities", [](const CommandArgs& args, Cloud115State* state) {
    const auto pick_code = args.required<std::string>("pickCode");
    // Left optional instead of defaulting to false, so the choice for an absent flag belongs to
    // the operation.
    const auto include_origin = args.optional<bool>("includeOrigin");
    return state ? answer(cloud115::get_115_video_qualities(*state, pick_code, include_origin)) : unavailable();
  });
  bind_cloud(bodies, cloud, "resolve_115_file_url", [](const CommandArgs& args, Cloud115State* state) {
    const auto pick_code = args.required<std::string>("pickCode");
    const auto file_name = args.required<std::string>("fileName");
    return state ? answer(cloud115::resolve_115_file_url(*state, pick_code, file_name)) : unavailable();
  });
}

}  // namespace ovidra::cloud115
