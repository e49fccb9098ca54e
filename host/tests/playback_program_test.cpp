// The whole program under a virtual display with no ALSA device: the page opens the MP4 fixture,
// or a generated hybrid SACD image (audio only), through the bridge, seeks to 2.0 s while it plays
// and plays it to completion on the virtual audio device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "testing/paths/build_paths.h"
#include "testing/support/temp_data_folder.h"
#include "testing/support/test_files.h"

// Runs the playback program as a child process in a private runtime folder with no ALSA device,
// and judges it by its exit status and its standard error. One helper does the whole run and the
// two tests differ only in the media path they hand it. The child inherits this process's
// environment through environ, so the helper sets its variables before the spawn and removes them
// after the wait.
extern char** environ;

namespace ovidra::coreovra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void play_to_completion_without_a_sound_card(std::string media) {
  ovidra::testing::TempDataFolder home;
  const fs::path runtime_dir = home.home() / "run";
  fs::create_directories(runtime_dir);
  // A runtime folder must be accessible to its owner alone, while create_directories leaves the
  // mode to the umask.
  fs::permissions(runtime_dir, fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
  const fs::path no_alsa = home.home() / "asound.conf";
  // ALSA_CONFIG_PATH replaces the system's configuration, so an empty file hides the sound card of
  // a machine that has one.
  ovidra::testing::write_test_file(no_alsa, "");
  setenv("ALSA_CONFIG_PATH", no_alsa.c_str(), 1);

  const fs::path out = home.home() / "program.out";
  const fs::path err = home.home() / "program.err";
  std::string program = ovidra::testing::build_path(OVIDRA_PLAYBACK_PROGRAM);
  char* argv[] = {program.data(), media.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  std::optional<int> status;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!status && std::chrono::steady_clock::now() < deadline) {
    int raw = 0;
    // A death by signal maps to 128 plus its number, as in a shell: SIGSEGV (11) gives 139, which
    // can't pass for a clean exit.
    if (waitpid(pid, &raw, WNOHANG) == pid) status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    std::this_thread::sleep_for(100ms);
  }
  if (!status) {
    // The killed child is still reaped, but status stays empty, so a timeout fails the assertion
    // below with the log attached.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  unsetenv("ALSA_CONFIG_PATH");
  unsetenv("XDG_RUNTIME_DIR");
  const std::string log = ovidra::testing::read_test_file(err).value_or("");
  ASSERT_EQ(status, 0) << "standard error of the program:\n" << log;
  EXPECT_NE(log.find("[ovidra] 未找到 ALSA 音频设备，改用虚拟音频输出（没有声音）\n"), std::string::npos) << log;
  // The expected notice itself contains "ALSA", so the search is for "ALSA lib", which starts the
  // library's own messages.
  for (const char* word : {"失败", "错误", "异常", "ERROR", "ALSA lib"}) {
    EXPECT_EQ(log.find(word), std::string::npos) << log;
  }
}

TEST(PlaybackProgram, SeeksAndPlaysTheFixtureToCompletionWithoutASoundCard) {
  play_to_completion_without_a_sound_card(ovidra::testing::build_path(OVIDRA_FIXTURE_DIR) + "/h264_aac.mp4");
}

TEST(PlaybackProgram, SeeksAndPlaysAnSacdImageToCompletionWithoutASoundCard) {
  play_to_completion_without_a_sound_card(ovidra::testing::build_path(OVIDRA_SACD_FIXTURE_DIR) + "/dsd10_hybrid.iso");
}

}  // namespace
}  // namespace ovidra::coreovra
