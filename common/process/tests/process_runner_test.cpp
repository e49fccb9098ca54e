/*
 * Runs real /bin/sh children to check captured output, arguments, limits, refusals and the ways a
 * run can end. Most tests pass the result through a helper that expects a finished run; those
 * about refusals and cancels take the failure value out of the variant instead.
 */
#include "common/process/process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "testing/support/process_watch.h"
#include "testing/support/temp_folder.h"

namespace ovidra::process {
namespace {

// On a failed run the std::get throws after the failure is recorded, so the calling test stops
// there.
ProcessOutput finished(const std::variant<ProcessOutput, RunFailure>& result) {
  if (!std::holds_alternative<ProcessOutput>(result)) ADD_FAILURE() << "the run failed";
  return std::get<ProcessOutput>(result);
}

// Standard input is at its end from the start, so `read` fails and "no-input" follows "out" on
// standard output.
TEST(ProcessRunnerTest, CapturesBothStreamsAndTheExitStatus) {
  const ProcessOutput output = finished(
      run_process({"/bin/sh", {"-c", "printf out; printf err >&2; read line || printf no-input; exit 3"}, {}}));
  EXPECT_EQ(output.exit_code, 3);
  EXPECT_EQ(output.standard_output, "outno-input");
  EXPECT_EQ(output.standard_error, "err");
}

// The "sh" after the script becomes $0, so the next argument is $1. Its "$(id)" must come back as
// plain text, since nothing expands it on the way.
TEST(ProcessRunnerTest, PassesArgumentsAsIsAndAddsEnvironment) {
  const ProcessOutput output = finished(
      run_process({"/bin/sh", {"-c", "printf '%s|%s' \"$1\" \"$OVIDRA_X\"", "sh", "a b;$(id)"}, {{"OVIDRA_X", "v"}}}));
  EXPECT_EQ(output.standard_output, "a b;$(id)|v");
}

// Each stream gets 3,000,000 bytes, far more than a pipe holds, so the child can exit with 0 only
// if the bytes past the first 1000 are still read.
TEST(ProcessRunnerTest, BoundsOutputWithoutBlockingTheChild) {
  ProcessCommand command{"/bin/sh", {"-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2"}, {}};
  command.max_output_bytes = 1000;
  const ProcessOutput output = finished(run_process(command));
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.standard_output.size(), 1000u);
  EXPECT_EQ(output.standard_error.size(), 1000u);
}

TEST(ProcessRunnerTest, RefusesRelativeOrMissingPrograms) {
  EXPECT_EQ(std::get<RunFailure>(run_process({"sh", {"-c", "true"}, {}})), RunFailure::kNotStarted);
  EXPECT_EQ(std::get<RunFailure>(run_process({"/nonexistent/tool", {}, {}})), RunFailure::kNotStarted);
}

TEST(ProcessRunnerTest, ASignalledChildHasNoExitCode) {
  EXPECT_FALSE(finished(run_process({"/bin/sh", {"-c", "kill -9 $$"}, {}})).exit_code.has_value());
}

TEST(ProcessRunnerTest, AChildPastItsDeadlineIsCancelledAndOneWithinItFinishes) {
  ProcessCommand slow{"/bin/sh", {"-c", "sleep 60"}, {}};
  slow.deadline = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(std::get<RunFailure>(run_process(slow)), RunFailure::kCancelled);
  // The 30 s bound leaves a slow machine ample room over the 300 ms deadline, yet is well short of
  // the 60 s sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  ProcessCommand quick{"/bin/sh", {"-c", "echo done"}, {}};
  quick.deadline = std::chrono::seconds(60);
  EXPECT_EQ(finished(run_process(quick)).standard_output, "done\n");
}

TEST(ProcessRunnerTest, CancelKillsTheWholeGroup) {
  testing::TempFolder folder;
  const auto pid_file = folder.path() / "helper.pid";
  runtime::SharedFlag cancel;
  std::thread canceller([&] {
    // Waits up to 500 x 20 ms = 10 s for the helper's pid, then cancels regardless, so the test
    // ends even if the file never appears.
    for (int i = 0; i < 500 && !std::filesystem::exists(pid_file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel.set();
  });
  // The pid is written to a temporary name and then renamed, so the canceller cannot see the file
  // before its content is complete.
  const auto result = run_process(
      {"/bin/sh", {"-c", "sleep 60 & echo $! > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; wait", "sh", pid_file.string()}, {}},
      &cancel);
  canceller.join();
  EXPECT_EQ(std::get<RunFailure>(result), RunFailure::kCancelled);
  std::ifstream in(pid_file);
  pid_t helper = 0;
  in >> helper;
  ASSERT_GT(helper, 0);
  // The helper is gone (or a zombie about to be reaped by init): it can no longer run.
  EXPECT_TRUE(ovidra::testing::process_ended(helper));
}

}  // namespace
}  // namespace ovidra::process
