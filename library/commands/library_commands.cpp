/*
 * Binds command names to short bodies that read their arguments, build a StoreLocation and call
 * the store, the file name preview, the source functions, the NFO export or the scans. Bodies that
 * need the store build its location anew on each call from the data folder and the cloud slot. The
 * two scan commands and the start-up resumption go through one helper that assembles the
 * ScanContext, so they share the same set of running scans. Failures travel back as CommandError
 * values, successes as JSON.
 */
#include "library/commands/library_commands.h"

#include <filesystem>
#include <string>
#include <vector>

#include "library/names/release_name.h"
#include "library/nfo/nfo_export.h"
#include "library/scan/source_scan.h"
#include "library/store/library_store.h"

namespace ovidra::library {
namespace {

using command::CommandCall;
using command::CommandOutcome;

// Folds both sides of an Outcome into the command's answer: a CommandError passes through
// unchanged, and a value goes through to_json, so T needs an overload of it.
template <class T>
CommandOutcome answer(const Outcome<T>& outcome) {
  if (const auto* failure = std::get_if<CommandError>(&outcome)) return *failure;
  return to_json(std::get<T>(outcome));
}

// The secret store is handed on as a raw pointer that the cloud state owns, so a StoreLocation
// must not be kept beyond that state.
StoreLocation location(const std::filesystem::path& data_folder,
                       const std::shared_ptr<cloud115::Cloud115State>& cloud) {
  return {data_folder, cloud ? cloud->settings.secrets.get() : nullptr};
}

// Runs `scan` with the scan context of the program (a lister over its cloud client, if any).
template <class Scan>
auto with_scan_context(const LibraryState& state, const std::shared_ptr<cloud115::Cloud115State>& cloud,
                       const std::filesystem::path& data_folder, events::EventEmitter* events, Scan scan) {
  // The lister lives in this stack frame and the context holds only a pointer to it, so `scan` has
  // to finish its work before it returns and must not store the context.
  std::optional<ClientCloudLister> lister;
  if (cloud) lister.emplace(*cloud);
  return scan(ScanContext{location(data_folder, cloud), state.scans_running, events, lister ? &*lister : nullptr});
}

}  // namespace

void resume_pending_scans(const LibraryState& state, const std::shared_ptr<cloud115::Cloud115State>& cloud,
                          const std::filesystem::path& data_folder, events::EventEmitter& events) {
  // The call inside the lambda takes one argument and so picks the overload on ScanContext, not
  // this function again.
  with_scan_context(state, cloud, data_folder, &events,
                    [](const ScanContext& context) { resume_pending_scans(context); });
}

void register_library_commands(command::CommandBodies& bodies, const LibraryState& state,
                               const std::shared_ptr<cloud115::Cloud115State>& cloud,
                               const std::filesystem::path& data_folder) {
  // The folder is copied into the body, but the cloud slot is captured by reference: it is read
  // when the command runs, where a copy would freeze whatever it held at binding.
  bodies.bind("get_library_snapshot", [data_folder, &cloud](const CommandCall&) {
    LibraryStore store(location(data_folder, cloud));
    return answer(store.snapshot());
  });
  bodies.bind("save_library_group_order", [data_folder, &cloud](const CommandCall& call) -> CommandOutcome {
    // The normalized keys are both written and returned, so the page sees the order as stored,
    // which may differ from what it sent.
    const auto keys = normalize_group_order(call.args.required<std::vector<std::string>>("groupKeys"));
    LibraryStore store(location(data_folder, cloud));
    if (auto failure = store.write_group_order(keys)) return *failure;
    json::Value out = json::Value::array();
    for (const std::string& key : keys) out.push_back(key);
    return out;
  });
  bodies.bind("preview_library_file_name", [](const CommandCall& call) -> CommandOutcome {
    const auto file_name = call.args.required<std::string>("fileName");
    const auto directory = call.args.optional<std::string>("directory");
    auto preview = file_name_preview(file_name, directory.value_or(""));
    if (!preview) return error("library_parse_name_empty", "文件名不能为空", false);
    return std::move(*preview);
  });
  bodies.bind("add_local_library_source", [data_folder, &cloud](const CommandCall& call) {
    return answer(add_local_library_source(location(data_folder, cloud), call.args.required<std::string>("path")));
  });
  bodies.bind("add_cloud_library_source", [data_folder, &cloud](const CommandCall& call) {
    const auto parent_id = call.args.optional<std::string>("parentId");
    return answer(
        add_cloud_library_source(location(data_folder, cloud), parent_id, call.args.required<std::string>("name")));
  });
  bodies.bind("remove_library_source", [data_folder, &cloud](const CommandCall& call) {
    return answer(remove_library_source(location(data_folder, cloud), call.args.required<std::string>("sourceId")));
  });
  bodies.bind("export_library_nfo", [data_folder, &cloud](const CommandCall& call) -> CommandOutcome {
    const auto entry_id = call.args.required<std::string>("entryId");
    const bool overwrite = call.args.required<bool>("overwrite");
    auto written = export_library_nfo(location(data_folder, cloud), entry_id, overwrite);
    if (const auto* failure = std::get_if<CommandError>(&written)) return *failure;
    return json::Value(std::get<std::string>(written));
  });
  bodies.bind("scan_library_source", [&state, data_folder, &cloud](const CommandCall& call) {
    const auto source_id = call.args.required<std::string>("sourceId");
    // This scan gets the calling program's event emitter, while scan_library below passes null.
    return answer(with_scan_context(state, cloud, data_folder, &call.program.events, [&](const ScanContext& context) {
      return scan_library_source_inner(context, source_id, /*resumed=*/false);
    }));
  });
  bodies.bind("scan_library", [&state, data_folder, &cloud](const CommandCall&) {
    return answer(with_scan_context(state, cloud, data_folder, nullptr,
                                    [](const ScanContext& context) { return scan_library(context); }));
  });
}

}  // namespace ovidra::library
