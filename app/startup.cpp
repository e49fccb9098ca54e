/*
 * Brings the data folder into a settled state and then opens the program to the user. Order
 * matters: leftovers are cleared while nothing of this run writes or scans yet, because the
 * clean-up takes whatever it finds for the remains of an earlier run. The scan resumption
 * therefore comes last and on another thread.
 */
#include "app/startup.h"

#include <algorithm>
#include <chrono>

#include "app/data_folder.h"
#include "app/open_arguments.h"
#include "common/files/atomic_write.h"
#include "local/scan/source_scan.h"
#include "common/runtime/task_pool.h"

namespace ovidra::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnavailableCapability = R"({"available":false})";
constexpr auto kScanResumptionDelay = std::chrono::milliseconds(900);

void migrate_legacy_data(const fs::path& data_folder, const StartupServices& services, std::ostream& out,
                         std::ostream& err) {
  const std::optional<fs::path> legacy = legacy_data_folder();
  if (!legacy) return;
  library::migrate_legacy_folder(*legacy, data_folder, services.migration, out, err);
}

// What an earlier run cut off: write temporaries nothing will finish, scans nothing still runs.
void settle_interrupted_work(const fs::path& data_folder, std::ostream& err) {
  std::error_code error;
  (void)files::remove_stale_write_temporaries(data_folder);
  // A folder that cannot be opened sets `error` and the loop body never runs; a failing increment
  // ends the walk the same way.
  for (fs::directory_iterator folder(data_folder, error); !error && folder != fs::directory_iterator();
       folder.increment(error)) {
    // Its own error code keeps one unreadable entry from ending the walk. Symbolic links are
    // passed over, so the clean-up does not follow them out of the data folder.
    std::error_code type_error;
    if (folder->is_directory(type_error) && !folder->is_symlink(type_error)) {
      (void)files::remove_stale_write_temporaries(folder->path());
    }
  }
  if (auto failure = local::settle_interrupted_scans(data_folder)) {
    err << "[ovidra] 本地媒体扫描状态无法更新: " << failure->message << '\n';
  }
}

void start_scan_resumption(const StartupServices& services) {
  if (!services.resume_pending_scans) return;
  // The function is copied into the task, which runs about 900 ms later and must not depend on the
  // caller's `services` still being alive.
  runtime::task_pool().spawn([resume = services.resume_pending_scans] {
    runtime::system_sleeper().sleep_for(kScanResumptionDelay);
    resume();
  });
}

}  // namespace

bool wants_runtime_probe(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kRuntimeProbeSwitch) != args.end();
}

int run_runtime_probe(const StartupServices& services, std::ostream& out) {
  // The caller reads the capability line; the status stays 0 even when nothing is available.
  const std::optional<std::string> capability = services.probe_ai_runtime ? services.probe_ai_runtime() : std::nullopt;
  // std::endl flushes the line, so a reader on a pipe has it before the process ends.
  out << kCapabilityLinePrefix << capability.value_or(std::string(kUnavailableCapability)) << std::endl;
  return 0;
}

void run_setup(RuntimeState& state, const fs::path& data_folder, const std::vector<std::string>& args,
               const StartupServices& services, const std::function<void()>& show_main_window, std::ostream& out,
               std::ostream& err) {
  err << "[ovidra] app_data_dir: " << data_folder.string() << '\n';
  set_app_data_dir(data_folder);
  // The cell keeps the first folder it was given, so reading it back makes the steps below work
  // where app_data_dir() points.
  const fs::path stored = app_data_dir();
  clean_ai_temporary_files(stored / "cache/ai-subtitles", runtime::system_clock().wall_now(),
                           services.enforce_ai_diagnostic_limit, out);
  settle_interrupted_work(stored, err);
  migrate_legacy_data(stored, services, out, err);
  show_main_window();
  std::error_code error;
  // The error-code form does not throw; an unreadable working folder is passed on as an empty
  // string.
  const fs::path folder = fs::current_path(error);
  queue_open_arguments(state, launch_open_arguments(args, error ? std::string() : folder.string()));
  start_scan_resumption(services);
}

}  // namespace ovidra::app
