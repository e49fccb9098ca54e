// The real program under a virtual display: its page adds a local folder of generated audio files,
// scans it and lists the albums (music/tests/program_page). The program path comes from
// OVIDRA_MUSIC_ALBUMS_PROGRAM (set by the build).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/json/strict_reader.h"
#include "testing/paths/build_paths.h"
#include "testing/support/environment.h"
#include "testing/support/temp_data_folder.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

// POSIX leaves this declaration to the program; posix_spawn takes it below to give the child this
// process's environment.
extern char** environ;

namespace ovidra::music {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the program on `folder` until it ends (at most two minutes); its exit status, or nothing.
std::optional<int> run_program(const fs::path& folder, const fs::path& out) {
  // argv needs writable characters, so both strings are named locals that stay alive across the
  // spawn.
  std::string program = ovidra::testing::build_path(OVIDRA_MUSIC_ALBUMS_PROGRAM);
  std::string argument = folder.string();
  char* argv[] = {program.data(), argument.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added: descriptor 1 already points at `out` here, so
  // standard error lands in the same file.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  // posix_spawn does no PATH search and returns an error number instead of setting errno, hence
  // the comparison with 0.
  const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  int status = 0;
  // With WNOHANG waitpid returns 0 while the child is still running, so the loop can watch the
  // deadline between polls.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // A killed child stays a zombie until it is waited for; this wait may block, but SIGKILL
      // cannot be ignored.
      waitpid(pid, nullptr, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(50ms);
  }
  // A program ended by a signal has no exit status, so it gives nothing, as a failed spawn or a
  // timeout does.
  return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

// The JSON after `marker` on its line of the program's output.
std::optional<json::Value> printed(const std::string& output, std::string_view marker) {
  const auto at = output.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + marker.size();
  // If no newline follows, find gives npos and the count is far too large; substr cuts it at the
  // end of the text.
  return json::parse_strict(output.substr(start, output.find('\n', start) - start));
}

TEST(MusicWholeProgram, ScansALocalFolderAndListsItsAlbums) {
  ovidra::testing::TempDataFolder home;
  const fs::path runtime_dir = home.home() / "run";
  fs::create_directories(runtime_dir);
  // The XDG rules ask for a runtime directory that its owner alone can access, so the mode is set
  // to 0700 whatever the umask was.
  fs::permissions(runtime_dir, fs::perms::owner_all);
  ovidra::testing::SavedEnvironment saved{"XDG_RUNTIME_DIR", "OVIDRA_WEBVIEW_CONSOLE", "OVIDRA_SECRET_STORE",
                                          "GTK_A11Y"};
  // Set in this process because the child inherits its environment; the calls must therefore come
  // before run_program.
  ovidra::testing::set_or_unset_env("XDG_RUNTIME_DIR", runtime_dir.c_str());
  ovidra::testing::set_or_unset_env("OVIDRA_WEBVIEW_CONSOLE", "1");
  ovidra::testing::set_or_unset_env("OVIDRA_SECRET_STORE", "file");
  ovidra::testing::set_or_unset_env("GTK_A11Y", "none");

  ovidra::testing::TempFolder music{"music-program"};
  const fs::path audio = ovidra::testing::build_path(OVIDRA_MUSIC_AUDIO_DIR);
  for (const auto& [from, to] : {std::pair{"tagged.mp3", "叶惠美/a.mp3"},
                                 {"tagged.flac", "叶惠美/b.flac"},
                                 {"tagged.m4a", "海/c.m4a"},
                                 {"plain.mp3", "散曲/05 某人 - 某歌.mp3"}}) {
    fs::create_directories((music / to).parent_path());
    fs::copy_file(audio / from, music / to);
  }

  const fs::path out = home.home() / "program.out";
  const auto status = run_program(music.path(), out);
  const std::string output = ovidra::testing::read_test_file(out).value_or("");
  // An empty optional is unequal to 0, so a failed spawn or a timeout stops the test here too,
  // with the program's output as the message.
  ASSERT_EQ(status, 0) << output;
  ASSERT_EQ(output.find("MUSIC_FAILED="), std::string::npos) << output;
  const auto summary = printed(output, "MUSIC_SCAN=");
  ASSERT_TRUE(summary) << output;
  EXPECT_EQ((*summary)["added"], 4);
  const auto albums = printed(output, "MUSIC_ALBUMS=");
  ASSERT_TRUE(albums) << output;
  // Four files make three albums because a.mp3 and b.flac carry the same album and artist tags.
  ASSERT_EQ(albums->size(), 3u) << output;
  EXPECT_EQ((*albums)[0]["title"], "Tides");
  EXPECT_EQ((*albums)[1]["title"], "叶惠美");
  EXPECT_EQ((*albums)[1]["trackCount"], 2);
  EXPECT_TRUE((*albums)[1]["cover"].is_string());
  // plain.mp3 has no tags: the album comes from its folder, and the artist from the part of the
  // file name between the number and the dash.
  EXPECT_EQ((*albums)[2]["title"], "散曲");
  EXPECT_EQ((*albums)[2]["artist"], "某人");
}

}  // namespace
}  // namespace ovidra::music
