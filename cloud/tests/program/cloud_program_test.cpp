// The real program under a virtual display against the standalone fake service: a QR login
// through the bridge, a listing of the root, and a restart that finds the session still signed
// in (file secret store) and plays a cloud video through the real core, in the main window and
// then in the player window "player-1". Paths of the programs come from the build.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/support/temp_data_folder.h"
#include "testing/support/test_files.h"

extern char** environ;

namespace ovidra::cloud115::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Process {
 public:
  Process(std::vector<std::string> args, const fs::path& log, bool piped_stdin = false) : log_(log) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (piped_stdin && ::pipe(input_) == 0) {
      posix_spawn_file_actions_adddup2(&actions, input_[0], STDIN_FILENO);
      posix_spawn_file_actions_addclose(&actions, input_[1]);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (input_[0] >= 0) ::close(input_[0]);
  }
  ~Process() {
    if (input_[1] >= 0) ::close(input_[1]);
    if (pid_ > 0 && !status_ && !wait(5s)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(50ms);
    }
    return status_;
  }
  std::string log() const { return ovidra::testing::read_test_file(log_).value_or(""); }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  int input_[2] = {-1, -1};
  std::optional<int> status_;
};

TEST(CloudWholeProgram, QrLoginListsTheRootAndAfterARestartPlaysACloudVideoInMainAndPlayerOne) {
  ovidra::testing::TempDataFolder home;
  const fs::path runtime_dir = home.home() / "run";
  fs::create_directories(runtime_dir);
  fs::permissions(runtime_dir, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);

  const fs::path endpoints = home.home() / "endpoints.json";
  Process fake({OVIDRA_FAKE_CLOUD, endpoints.string(), "200", std::string(OVIDRA_FIXTURE_DIR) + "/h264_aac.mp4"},
               home.home() / "fake.log", /*piped_stdin=*/true);
  ASSERT_TRUE(fake.started());
  for (int i = 0; i < 200 && !fs::exists(endpoints); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(endpoints)) << fake.log();
  ::setenv("OVIDRA_ENDPOINTS_FILE", endpoints.c_str(), 1);
  ::setenv("OVIDRA_SECRET_STORE", "file", 1);
  ::setenv("OVIDRA_OPEN_APP_ID", "100195123", 1);

  Process first({OVIDRA_CLOUD_PROGRAM}, home.home() / "first.log");
  ASSERT_TRUE(first.started());
  EXPECT_EQ(first.wait(150s), 0) << first.log();
  const fs::path token_item = home.app_data_dir() / "secrets/115-oauth-token-state";
  ASSERT_TRUE(fs::exists(token_item)) << first.log();
  EXPECT_EQ(fs::status(token_item).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::exists(home.app_data_dir() / "115-account-profile.json"));

  Process second({OVIDRA_CLOUD_PROGRAM, (home.home() / "restarted.mkv").string()}, home.home() / "second.log");
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(150s), 0) << second.log();
  const std::string output = first.log() + second.log();
  for (const char* secret : {"fake-access", "fake-refresh", "fakeseid", "code_verifier"})
    EXPECT_EQ(output.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace ovidra::cloud115::testing
