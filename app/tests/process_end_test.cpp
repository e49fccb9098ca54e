// The program ends while its workers still write files: the end must not free what they use.
#include "app/process_end.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/files/path_lock.h"
#include "testing/paths/build_paths.h"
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

// Threads of the program hold blocks of a loaded library's thread-local storage when it ends (the
// GTK, WebKit and media libraries do): the leak check at the end runs to its end, finds nothing
// leaked in what only those blocks point to, and the process ends with its code.
TEST(ProcessEnd, TheLeakCheckAtTheEndCopesWithThreadsHoldingALoadedLibrarysThreadLocals) {
  ovidra::testing::TempFolder folder;
  const std::filesystem::path errors = folder.path() / "stderr.txt";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int log = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (log < 0 || ::dup2(log, STDERR_FILENO) < 0) ::_exit(2);
    void* module = ::dlopen(ovidra::testing::build_path(OVIDRA_THREAD_LOCAL_MODULE).c_str(), RTLD_NOW);
    if (module == nullptr) ::_exit(3);
    auto* keep_block = reinterpret_cast<void (*)()>(::dlsym(module, "ovidra_test_keep_block"));
    if (keep_block == nullptr) ::_exit(4);
    constexpr int kThreads = 32;
    std::atomic<int> holding{0};
    for (int n = 0; n < kThreads; ++n) {
      std::thread([keep_block, &holding] {
        keep_block();
        holding.fetch_add(1);
        for (;;) ::pause();
      }).detach();
    }
    keep_block();
    while (holding.load() < kThreads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    end_process(7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(ovidra::testing::read_test_file(errors).value_or("?"), "");
}

}  // namespace
}  // namespace ovidra::app
