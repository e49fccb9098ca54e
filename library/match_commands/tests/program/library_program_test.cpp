// The real program under a virtual display against the standalone TMDB fake: the page tests the
// key, adds a local source, scans and scrapes it; the library then holds matched entries whose
// posters are files in the data folder. Paths of the programs come from the build.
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
#include "common/json/strict_reader.h"
#include "testing/support/test_files.h"

extern char** environ;

namespace ovidra::library::testing {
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

TEST(LibraryWholeProgram, LocalSourceIsScannedAndScrapedWithPostersInTheDataFolder) {
  ovidra::testing::TempDataFolder home;
  const fs::path runtime_dir = home.home() / "run";
  fs::create_directories(runtime_dir);
  fs::permissions(runtime_dir, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
  const fs::path films = home.home() / "Films";
  ovidra::testing::write_test_file(films / "Blue.Harbor.2019.1080p.mkv", "film");
  ovidra::testing::write_test_file(films / "Red.River.2001.mkv", "film");

  const fs::path endpoints = home.home() / "endpoints.json";
  Process fake({OVIDRA_FAKE_TMDB, endpoints.string(), "200"}, home.home() / "fake.log", /*piped_stdin=*/true);
  ASSERT_TRUE(fake.started());
  for (int i = 0; i < 200 && !fs::exists(endpoints); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(endpoints)) << fake.log();
  ::setenv("OVIDRA_ENDPOINTS_FILE", endpoints.c_str(), 1);
  ::setenv("OVIDRA_SECRET_STORE", "file", 1);

  Process program({OVIDRA_LIBRARY_PROGRAM, (films / "Red.River.2001.mkv").string()}, home.home() / "program.log");
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.wait(150s), 0) << program.log();

  const auto library =
      json::parse_strict(ovidra::testing::read_test_file(home.app_data_dir() / "library.json").value_or(""));
  ASSERT_TRUE(library && library->is_array()) << program.log();
  ASSERT_EQ(library->size(), 2u);
  for (const json::Value& entry : *library) {
    EXPECT_EQ(entry["scrapeState"], "matched");
    const fs::path poster = entry["posterUrl"].get<std::string>();
    EXPECT_EQ(poster.parent_path(), home.app_data_dir() / "tmdb-cache");
    EXPECT_TRUE(fs::is_regular_file(poster));
  }
  EXPECT_EQ(program.log().find("fake-v3-key"), std::string::npos);
  EXPECT_EQ(ovidra::testing::read_test_file(home.app_data_dir() / "tmdb.json").value_or("").find("fake-v3-key"),
            std::string::npos);
}

}  // namespace
}  // namespace ovidra::library::testing
