// A scan killed with SIGKILL at any moment leaves a readable index and checkpoint, and the next
// scan resumes to the same end as an uninterrupted one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "common/files/folder_walk.h"
#include "music/library_commands.h"
#include "music/scan.h"
#include "testing/support/recording_emitter.h"
#include "testing/support/temp_data_folder.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::music {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFolders = 60;

// Reports each progress event as one byte on a pipe and moves the clock a second on, so that the
// scan writes a checkpoint after every directory.
class PipeEmitter final : public events::EventEmitter {
 public:
  PipeEmitter(int fd, runtime::ManualClock& clock) : fd_(fd), clock_(clock) {}
  void emit_all(std::string_view, const json::Value&) override {
    clock_.advance(1s);
    const char byte = 'e';
    if (::write(fd_, &byte, 1) != 1) _exit(3);
  }
  void emit_to(std::string_view, std::string_view, const json::Value&) override {}

 private:
  int fd_;
  runtime::ManualClock& clock_;
};

class MusicScanKill : public ::testing::Test {
 protected:
  MusicScanKill() {
    for (int i = 0; i < kFolders; ++i) {
      for (int n = 1; n <= 3; ++n) {
        ovidra::testing::write_test_file(
            music / ("专辑" + std::to_string(i)) / ("0" + std::to_string(n) + " 甲 - 歌" + std::to_string(n) + ".mp3"),
            "audio");
      }
    }
  }

  fs::path dir() const { return home.app_data_dir(); }

  Outcome<MusicScanSummary> scan_here() {
    ovidra::testing::RecordingEmitter events;
    return scan_library(ScanContext{dir(), events, cancel, nullptr, clock}, std::nullopt);
  }

  // Runs a scan in a child process and kills it after `events` progress events.
  void scan_and_kill_after(int events) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      runtime::ManualClock child_clock;
      PipeEmitter emitter(fds[1], child_clock);
      scan_library(ScanContext{dir(), emitter, cancel, nullptr, child_clock}, std::nullopt);
      _exit(0);
    }
    ::close(fds[1]);
    int heard = 0;
    char byte = 0;
    while (heard < events && ::read(fds[0], &byte, 1) == 1) ++heard;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(fds[0]);
    ASSERT_EQ(heard, events) << "the scan ended before it could be killed";
    EXPECT_TRUE(WIFSIGNALED(status));
  }

  ovidra::testing::TempDataFolder home;
  ovidra::testing::TempFolder music{"music-kill"};
  runtime::SharedFlag cancel;
  runtime::ManualClock clock;
};

TEST_F(MusicScanKill, KilledScansLeaveReadableFilesAndResumeToTheCleanResult) {
  ASSERT_FALSE(error_of(add_local_folder(dir(), music.path().string(), "音乐", clock)));
  ASSERT_FALSE(error_of(scan_here()));
  const auto first = std::get<std::vector<TrackRow>>(read_tracks(dir()));
  ASSERT_EQ(first.size(), std::size_t{kFolders} * 3);
  ovidra::testing::write_test_file(music / "新专辑/01 乙 - 新歌.mp3", "audio");

  // Each killed scan resumes the checkpoint of the one before; three together visit about half
  // the tree.
  for (const int events : {5, 10, 15}) {
    scan_and_kill_after(events);
    const auto index = read_tracks(dir());
    ASSERT_FALSE(error_of(index)) << "after " << events << " events: " << error_of(index)->code;
    EXPECT_TRUE(std::get<std::vector<TrackRow>>(index) == first) << "after " << events << " events";
    const auto checkpoint = read_scan_checkpoint(dir());
    ASSERT_FALSE(error_of(checkpoint));
    EXPECT_TRUE(std::get<std::optional<MusicScanCheckpoint>>(checkpoint)) << "after " << events << " events";
  }

  const auto resumed = scan_here();
  ASSERT_FALSE(error_of(resumed));
  EXPECT_FALSE(home.exists("music-scan-checkpoint.json"));
  EXPECT_EQ(std::get<std::vector<TrackRow>>(read_tracks(dir())).size(), first.size() + 1);
}

// Folders skipped as unreadable before the kill are not listed again by the resumed scan: their
// tracks stay and the summary still names them.
TEST_F(MusicScanKill, AResumedScanKeepsTheTracksOfTheFoldersItHadSkipped) {
  ASSERT_FALSE(error_of(add_local_folder(dir(), music.path().string(), "音乐", clock)));
  ASSERT_FALSE(error_of(scan_here()));
  const auto first = std::get<std::vector<TrackRow>>(read_tracks(dir()));
  {
    std::vector<std::unique_ptr<files::ListingFaultForTesting>> unreadable;
    for (int i = 0; i < kFolders; ++i) {
      unreadable.push_back(std::make_unique<files::ListingFaultForTesting>(music / ("专辑" + std::to_string(i))));
    }
    scan_and_kill_after(20);  // the root and 19 albums, each skipped; the last may miss the checkpoint
  }
  const auto resumed = scan_here();
  ASSERT_FALSE(error_of(resumed));
  EXPECT_GE(std::get<MusicScanSummary>(resumed).skipped.size(), 18u);
  EXPECT_EQ(std::get<MusicScanSummary>(resumed).removed, 0u);
  EXPECT_EQ(std::get<std::vector<TrackRow>>(read_tracks(dir())).size(), first.size());
}

}  // namespace
}  // namespace ovidra::music
