// The movie and TV library's command bodies, bound into the dispatcher's table.
//
//   get_library_snapshot (task: it reads the secret store)   the LibrarySnapshot
//   save_library_group_order {groupKeys}          the saved keys
//   preview_library_file_name {fileName, directory?}   the name preview
//   add_local_library_source {path}, add_cloud_library_source {parentId?, name},
//   remove_library_source {sourceId}              the LibrarySnapshot
//   export_library_nfo {entryId, overwrite}        the path of the NFO file written
//   scan_library_source {sourceId} (task), scan_library (task)   the LibrarySnapshot
// resume_pending_scans is the start-up reconciliation of the library files and resumption of
// cut-off cloud scans (the shell calls it on the task pool 900 ms after start-up).
// The store lives in `data_folder`, the application data folder the shell hands over; the TMDB
// credential in the cloud state's secret store. `state` is the library's record of the scans that
// run; `cloud` is the shell's slot of the cloud-drive state, filled before any command runs (null:
// no cloud sources are walked and no secret store is read). Both must outlive the bodies.
#pragma once

#include <filesystem>
#include <memory>

#include "common/command/command_body.h"
#include "cloud/cloud_state.h"
#include "common/events/event_emitter.h"
#include "library/commands/library_state.h"

namespace ovidra::library {

void register_library_commands(command::CommandBodies& bodies, const LibraryState& state,
                               const std::shared_ptr<cloud115::Cloud115State>& cloud,
                               const std::filesystem::path& data_folder);
void resume_pending_scans(const LibraryState& state, const std::shared_ptr<cloud115::Cloud115State>& cloud,
                          const std::filesystem::path& data_folder, events::EventEmitter& events);

}  // namespace ovidra::library
