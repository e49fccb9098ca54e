// The page commands of the subtitle module, bound into the program's command table.
//
// search_opensubtitles, search_assrt, download_opensubtitles and download_assrt run as tasks and
// hand their network work to the blocking pool; their files lie below `data_folder`, the
// application data folder the shell hands over. Bind at start-up on the main thread.
//
// read_subtitle_provider_keys and write_subtitle_provider_keys (tasks) keep the two services'
// keys in the program's secret store (subtitles/keys/provider_keys.h).
//
// The AI subtitle commands: cancel_ai_subtitle and load_ai_subtitle_cache (synchronous),
// get_ai_subtitle_capability (a task: it reads the secret store), generate_ai_subtitle_window and
// clear_ai_subtitles (tasks), over the process-wide task registry; a window of a cloud file reads its
// audio through `cloud`, the shell's slot of the cloud-drive state, filled before any command runs
// (null: no cloud audio), which must outlive the bodies. ai_runtime_capability_json is the start-up
// probe's record (for the data folder given) as compact JSON.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/command/command_body.h"
#include "cloud/cloud_state.h"

namespace ovidra::subtitles {

void register_subtitle_commands(command::CommandBodies& bodies, const std::shared_ptr<cloud115::Cloud115State>& cloud,
                                const std::filesystem::path& data_folder);

std::string ai_runtime_capability_json(const std::filesystem::path& data_folder);

}  // namespace ovidra::subtitles
