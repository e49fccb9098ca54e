/*
 * Makes a poster by running the named worker program and taking the data URL from its standard
 * output, or in the calling process while no worker is named. The worker's path is shared between
 * threads and guarded by one mutex.
 */
#include "platform/stills/poster_worker.h"

#include <mutex>
#include <string_view>
#include <utility>
#include <variant>

#include "common/process/process_runner.h"
#include "platform/stills/media_stills.h"

namespace ovidra::stills {

namespace {

std::mutex g_worker_mutex;
std::optional<std::filesystem::path> g_worker;

// Returns a copy, so the lock is not held while the worker runs.
std::optional<std::filesystem::path> named_worker() {
  std::lock_guard lock(g_worker_mutex);
  return g_worker;
}

}  // namespace

void set_poster_worker(std::filesystem::path worker) {
  std::lock_guard lock(g_worker_mutex);
  g_worker = std::move(worker);
}

std::optional<std::string> media_poster_isolated(const std::string& path) {
  const std::optional<std::filesystem::path> worker = named_worker();
  if (!worker) return media_poster_data_url(path);
  process::ProcessCommand command;
  command.program = *worker;
  command.arguments = {kPosterWorkerArgument, path};
  command.max_output_bytes = 16 * 1024 * 1024;
  command.deadline = kPosterWorkerDeadline;
  std::variant<process::ProcessOutput, process::RunFailure> ran = process::run_process(command);
  auto* output = std::get_if<process::ProcessOutput>(&ran);
  // Covers both a run that failed and a worker that reported an error.
  if (output == nullptr || output->exit_code != 0) return std::nullopt;
  std::string& url = output->standard_output;
  // Also turns away empty output.
  if (!std::string_view(url).starts_with("data:image/")) return std::nullopt;
  return std::move(url);
}

}  // namespace ovidra::stills
