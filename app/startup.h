// Start-up: the work done once before the page can call anything.
//
// run_setup, after the data folder is resolved (and before the event loop runs), in this order:
//   1. stores the data folder in the app_data_dir cell and writes "[ovidra] app_data_dir: <folder>"
//      to `err`;
//   2. cleans the AI-subtitle temporary folder (ai_temp_cleanup.h), removes the temporaries that
//      interrupted data-file writes of an earlier run left in the data folder and its direct
//      sub-folders (common/files/atomic_write.h), and settles local scans an earlier run left
//      "running" (local/scan/source_scan.h);
//   3. migrates the legacy data folder once (library/migration/legacy_migration.h);
//   4. shows the main window (`show_main_window`);
//   5. queues the launch's arguments, without the program path, as pending open arguments;
//   6. starts the library's scan resumption on the task pool 900 ms later, without waiting.
// Nothing here fails start-up: each step reports its own trouble and the next one runs.
//
// The runtime probe ("--probe-ai-runtime" as a whole argument, anywhere in the list) runs instead
// of all of that: it prints "OVIDRA_AI_RUNTIME_CAPABILITY=<json>" and the program ends. Main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/ai_temp_cleanup.h"
#include "app/runtime_state.h"
#include "library/migration/legacy_migration.h"

namespace ovidra::app {

inline constexpr std::string_view kRuntimeProbeSwitch = "--probe-ai-runtime";
inline constexpr std::string_view kCapabilityLinePrefix = "OVIDRA_AI_RUNTIME_CAPABILITY=";

// What start-up calls in other subsystems. An unset member means that subsystem is not part of
// this build: the step is skipped (the probe then reports the AI runtime unavailable).
struct StartupServices {
  // The AI runtime's capability record as JSON text; nothing when it cannot be written.
  std::function<std::optional<std::string>()> probe_ai_runtime;
  DiagnosticLimit enforce_ai_diagnostic_limit;
  std::function<void()> resume_pending_scans;
  library::MigrationHooks migration;
};

bool wants_runtime_probe(const std::vector<std::string>& args);

// Prints the capability line ({"available":false} when the probe is not part of the build); the exit status is 0.
int run_runtime_probe(const StartupServices& services, std::ostream& out);

void run_setup(RuntimeState& state, const std::filesystem::path& data_folder, const std::vector<std::string>& args,
               const StartupServices& services, const std::function<void()>& show_main_window, std::ostream& out,
               std::ostream& err);

}  // namespace ovidra::app
