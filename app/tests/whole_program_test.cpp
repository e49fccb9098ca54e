// The real program under a virtual display: start-up, the second launch, exit_application, an
// event for a closed window, and the runtime probe. The program path comes from
// OVIDRA_WHOLE_PROGRAM (set by the build).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "testing/paths/build_paths.h"
#include "testing/support/child_process.h"
#include "testing/support/temp_data_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One run of the program with its standard output and error in files named for the run.
class ProgramRun : public testing::ChildProcess {
 public:
  ProgramRun(const fs::path& logs, const std::string& name, std::vector<std::string> args)
      : ChildProcess(program_and(std::move(args)), logs / (name + ".out"), logs / (name + ".err")) {}

 private:
  static std::vector<std::string> program_and(std::vector<std::string> args) {
    args.insert(args.begin(), ovidra::testing::build_path(OVIDRA_WHOLE_PROGRAM));
    return args;
  }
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

// A song from the library plays in a hidden player window, whose page polls its player every
// 500 ms and moves on to the next song by that poll: hidden, its timers keep their pace (WebKit
// slows those of a hidden page to one a second, which held the next song back by up to a second).
TEST_F(WholeProgram, AHiddenPlayerWindowsTimersKeepTheirPace) {
  setenv("OVIDRA_WEBVIEW_CONSOLE", "1", 1);
  ProgramRun run(logs(), "hidden-player", {media("hidden-player.mp3").string()});
  unsetenv("OVIDRA_WEBVIEW_CONSOLE");
  ASSERT_TRUE(run.started());
  // The figures are the page's; the exit status is not what this case reads.
  ASSERT_TRUE(run.wait(120s).has_value()) << run.out() << run.err();
  const std::string out = run.out() + run.err();
  const std::size_t line = out.find("[whole-program] hidden player ");
  ASSERT_NE(line, std::string::npos) << out;
  const std::string figures = out.substr(line, out.find('\n', line) - line);
  EXPECT_NE(figures.find("\"visibility\":\"hidden\""), std::string::npos) << figures;
  const auto number = [&](const std::string& key) {
    const std::size_t at = figures.find("\"" + key + "\":");
    return at == std::string::npos ? 0.0 : std::stod(figures.substr(at + key.size() + 3));
  };
  const double per_second = number("ticks") / std::max(number("seconds"), 0.1);
  // A 100 ms timer: about 10 a second at its pace, at most 1 a second slowed.
  EXPECT_GE(per_second, 5.0) << figures;
}

// An event sent to a player window that has closed is refused: the main page's progress flush at
// exit, which waits for that window's answer, then ends at once instead of waiting out its 2 s.
TEST_F(WholeProgram, AnEventForAClosedPlayerWindowIsRefused) {
  setenv("OVIDRA_WEBVIEW_CONSOLE", "1", 1);
  ProgramRun run(logs(), "gone-player", {media("gone-player.mkv").string()});
  unsetenv("OVIDRA_WEBVIEW_CONSOLE");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait(120s).has_value()) << run.out() << run.err();
  const std::string out = run.out() + run.err();
  EXPECT_NE(out.find("[whole-program] gone player refused"), std::string::npos) << out;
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
