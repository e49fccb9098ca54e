// Running an outside program as a child process that can be cancelled.
//
// The program is named by an absolute path and gets an argument vector (no shell). Its standard
// input is /dev/null; standard output and standard error are read through pipes while it runs, so
// a chatty child never blocks, and each is kept up to `max_output_bytes` (the rest is read and
// dropped). The child leads its own process group: cancelling (the flag is polled every 120 ms)
// kills the whole group with SIGKILL, and so does the end of the child, so no helper it started
// outlives it. A command with a deadline is cancelled the same way once it has run that long.
// `environment` entries are set on top of the inherited environment. Blocking:
// call from the blocking pool. Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/runtime/shared_flag.h"

namespace ovidra::process {

struct ProcessCommand {
  std::filesystem::path program;  // absolute
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> environment;
  std::size_t max_output_bytes = 4 * 1024 * 1024;
  std::optional<std::chrono::steady_clock::duration> deadline;  // then kCancelled once it passed
};

struct ProcessOutput {
  std::optional<int> exit_code;  // nothing when a signal ended the child
  std::string standard_output;
  std::string standard_error;
};

enum class RunFailure { kNotStarted, kCancelled, kWaitFailed };

std::variant<ProcessOutput, RunFailure> run_process(const ProcessCommand& command,
                                                    const runtime::SharedFlag* cancel = nullptr);

}  // namespace ovidra::process
