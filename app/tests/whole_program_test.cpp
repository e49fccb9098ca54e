// The real program under a virtual display: start-up, the second launch, exit_application, and
// the runtime probe. The program path comes from OVIDRA_WHOLE_PROGRAM (set by the build).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "testing/support/temp_data_folder.h"
#include "testing/support/test_files.h"

extern char** environ;

namespace ovidra::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One run of the program with its standard output and error in files.
class ProgramRun {
 public:
  ProgramRun(const fs::path& logs, const std::string& name, std::vector<std::string> args)
      : out_(logs / (name + ".out")), err_(logs / (name + ".err")) {
    args.insert(args.begin(), OVIDRA_WHOLE_PROGRAM);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ProgramRun() {
    if (pid_ <= 0 || status_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  bool started() const { return pid_ > 0; }
  // The exit status once the program has ended within `timeout`; its process descriptor becomes
  // readable when it ends.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    if (status_ || pid_ <= 0) return status_;
    // glibc 2.36 declares pidfd_open without C linkage, so the system call is made directly.
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (process < 0) return std::nullopt;
    pollfd ended{process, POLLIN, 0};
    const int ready = poll(&ended, 1, static_cast<int>(timeout.count()));
    close(process);
    int status = 0;
    if (ready != 1 || waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  std::string out() const { return testing::read_test_file(out_).value_or(""); }
  std::string err() const { return testing::read_test_file(err_).value_or(""); }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class WholeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_dir_ = home_.home() / "run";
    fs::create_directories(runtime_dir_);
    fs::permissions(runtime_dir_, fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
  }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

  fs::path logs() const { return home_.home(); }
  fs::path media(const char* name) const { return home_.home() / name; }

  ovidra::testing::TempDataFolder home_;
  fs::path runtime_dir_;
};

TEST_F(WholeProgram, ASecondLaunchReachesTheRunningPageWhichExitsWithStatusZero) {
  ProgramRun first(logs(), "first", {media("first.mkv").string()});
  ASSERT_TRUE(first.started());

  // The page only starts listening once it has loaded, so launch again until it has heard one.
  // A launch that comes while the first instance is still starting may find it unable to answer
  // yet; it then gives up with status 1 instead of starting a second instance. After a hand-over
  // the first instance gets ample time to end before the next launch, which would otherwise find
  // it gone and become the running instance itself.
  std::optional<int> first_status;
  int launches = 0;
  std::string statuses;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!first_status && std::chrono::steady_clock::now() < deadline) {
    if (first.err().find("app_data_dir: ") == std::string::npos) {
      first_status = first.wait(200ms);
      continue;
    }
    ProgramRun second(logs(), "second-" + std::to_string(launches++), {media("second.mkv").string()});
    ASSERT_TRUE(second.started());
    const std::optional<int> second_status = second.wait(30s);
    ASSERT_TRUE(second_status == 0 || second_status == 1)
        << "after launches " << statuses << "\nstderr of this launch:\n"
        << second.err() << "\nstderr of the first instance:\n"
        << first.err() << "\nfirst ended: " << first.wait(0s).has_value();
    statuses += std::to_string(*second_status) + " ";
    first_status = first.wait(*second_status == 0 ? 15s : 1s);
  }
  ASSERT_EQ(first_status, 0) << "later launches ended with " << statuses << "\nstderr of the first instance:\n"
                             << first.err();
  EXPECT_GE(launches, 1);
  EXPECT_NE(first.err().find("[ovidra] app_data_dir: " + home_.app_data_dir().string() + "\n"), std::string::npos);
}

TEST_F(WholeProgram, TheRuntimeProbePrintsOneLineAndStartsNothing) {
  ProgramRun probe(logs(), "probe", {"/films/a.mkv", "--probe-ai-runtime"});
  ASSERT_TRUE(probe.started());
  const std::optional<int> status = probe.wait(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  const std::string line = probe.out();
  EXPECT_TRUE(line.starts_with("OVIDRA_AI_RUNTIME_CAPABILITY={\"available\":")) << line;
  EXPECT_NE(line.find(",\"llmThreadNum\":"), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with("\"}\n")) << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_FALSE(fs::exists(home_.app_data_dir()));
  EXPECT_TRUE(fs::is_empty(runtime_dir_));
}

}  // namespace
}  // namespace ovidra::app
