// The page's commands of local media and caches, bound to the dispatcher's table.
//
// Catalog, siblings, cache, poster-data and client-state commands are synchronous; the scan,
// poster, thumbnail and colour commands run as tasks and hand their file and image work to the
// blocking pool. Every body reads its arguments first and works below `data_folder`, the
// application data folder the shell hands over. `clock` stamps catalog times; `ai_tasks` says
// whether AI subtitle work holds the temporary folders. Both must outlive the bodies. Bind once at
// start-up.
#pragma once

#include <filesystem>

#include "common/command/command_body.h"
#include "cache/ai_task_registry.h"
#include "common/runtime/clock.h"

namespace ovidra::local {

void register_local_commands(command::CommandBodies& bodies, const std::filesystem::path& data_folder,
                             const runtime::Clock& clock, const cache::AiTaskRegistryView& ai_tasks);

}  // namespace ovidra::local
