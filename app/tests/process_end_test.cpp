// The program ends while its workers still write files: the end must not free what they use.
#include "app/process_end.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/files/path_lock.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::app {
namespace {

// A child keeps writing one file through the path locks on a thread of its own and ends the
// process in the middle of it; it ends with its code and nothing on its standard error (a
// sanitizer's report of a lock registry destroyed under the writer, or a crash).
TEST(ProcessEnd, WritesStillRunningWhenTheProcessEndsKeepTheirLocks) {
  ovidra::testing::TempFolder folder;
  const std::filesystem::path file = folder.path() / "state.json";
  const std::filesystem::path errors = folder.path() / "stderr.txt";
  for (int round = 0; round < 2; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int log = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (log < 0 || ::dup2(log, STDERR_FILENO) < 0) ::_exit(2);
      std::thread([file] {
        for (int n = 0;; ++n) {
          files::update_file(file, [n](const auto&) { return std::optional<std::string>(std::to_string(n)); });
        }
      }).detach();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      end_process(7);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "round " << round << " ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 7) << "round " << round;
    EXPECT_EQ(ovidra::testing::read_test_file(errors).value_or("?"), "") << "round " << round;
  }
}

}  // namespace
}  // namespace ovidra::app
