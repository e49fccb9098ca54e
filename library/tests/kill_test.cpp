// A child process scans and edits the library without pause and is killed with SIGKILL at random
// moments; after every kill the library files must read, and the entries of the source that was
// only edited (never scanned) must all be there. At the end the cut-off cloud walk resumes from its
// checkpoint to the full result.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <thread>

#include "library/scan/cloud_checkpoint.h"
#include "library/scan/source_scan.h"
#include "library/tests/scripted_lister.h"
#include "platform/keychain/memory_secret_store.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;

constexpr int kKills = 50;
constexpr std::size_t kSteadyFiles = 30;
constexpr std::size_t kCloudFolders = 40;

class KillDuringScans : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int folder = 0; folder < 20; ++folder) {
      for (int file = 0; file < 10; ++file) {
        const fs::path video = scanned() / ("Season " + std::to_string(folder)) /
                               ("Show.S" + std::to_string(folder) + "E" + std::to_string(file) + ".mkv");
        ovidra::testing::write_test_file(video, "v");
        ovidra::testing::write_test_file(fs::path(video).replace_extension(".srt"), "s");
      }
    }
    for (std::size_t file = 0; file < kSteadyFiles; ++file) {
      ovidra::testing::write_test_file(steady() / ("Film." + std::to_string(file) + ".2001.mkv"), "v");
    }
    lister_.build_tree(kCloudFolders, 5);
    ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(add_local_library_source(location(), scanned().string())));
    ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(add_local_library_source(location(), steady().string())));
    ASSERT_TRUE(
        std::holds_alternative<LibrarySnapshot>(add_cloud_library_source(location(), std::string("top"), "云")));
    ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(scan_library_source_inner(context(), steady_id(), false)));
  }

  fs::path scanned() const { return folder_.path() / "scanned"; }
  fs::path steady() const { return folder_.path() / "steady"; }
  std::string scanned_id() const { return "local:" + fs::canonical(scanned()).string(); }
  std::string steady_id() const { return "local:" + fs::canonical(steady()).string(); }
  StoreLocation location() { return {folder_.path() / "data", &secrets_}; }
  ScanContext context() { return {location(), scans_, nullptr, &lister_}; }

  // The child's endless work, beginning at step `first`: a scan of the local source, an edit of
  // the steady source's entries, a scan of the cloud source. Says on `ready` when it has begun.
  [[noreturn]] void work(int ready, int first) {
    const char tick = 'r';
    if (::write(ready, &tick, 1) != 1) ::_exit(2);
    for (std::uint64_t step = static_cast<std::uint64_t>(first);; ++step) {
      if (step % 3 == 0) (void)scan_library_source_inner(context(), scanned_id(), false);
      if (step % 3 == 1) edit_steady(step);
      if (step % 3 == 2) (void)scan_library_source_inner(context(), "cloud115:top", false);
    }
  }

  void edit_steady(std::uint64_t round) {
    LibraryStore store(location());
    auto entries = store.read_entries();
    if (auto* list = std::get_if<std::vector<LibraryEntry>>(&entries)) {
      for (LibraryEntry& entry : *list) {
        if (entry.source_id == steady_id()) entry.title = "编辑 " + std::to_string(round);
      }
      (void)store.write_entries(*list);
    }
  }

  ovidra::testing::TempFolder folder_{"library-kill"};
  keychain::MemorySecretStore secrets_;
  ScanSet scans_ = std::make_shared<runtime::Poisonable<std::set<std::string>>>();
  testing::ScriptedLister lister_;
};

TEST_F(KillDuringScans, LibraryFilesSurviveSigkillAtAnyMoment) {
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> pause_us(0, 150'000);
  for (int kill = 0; kill < kKills; ++kill) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_ends[0]);
      work(pipe_ends[1], kill % 3);
    }
    ::close(pipe_ends[1]);
    char tick = 0;
    ASSERT_EQ(::read(pipe_ends[0], &tick, 1), 1);  // the child is at work
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(pipe_ends[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << kill;

    LibraryStore store(location());
    const auto entries = store.read_entries();
    ASSERT_TRUE(std::holds_alternative<std::vector<LibraryEntry>>(entries))
        << "round " << kill << ": " << std::get<CommandError>(entries).code;
    std::map<std::string, std::size_t> per_source;
    for (const LibraryEntry& entry : std::get<0>(entries)) ++per_source[entry.source_id];
    EXPECT_EQ(per_source[steady_id()], kSteadyFiles) << "round " << kill;
    // A scan's result lands whole or not at all.
    EXPECT_TRUE(per_source[scanned_id()] == 0 || per_source[scanned_id()] == 200) << "round " << kill;
    EXPECT_TRUE(per_source["cloud115:top"] == 0 || per_source["cloud115:top"] == kCloudFolders * 5) << "round " << kill;
    const auto sources = store.read_sources();
    ASSERT_TRUE(std::holds_alternative<std::vector<LibrarySource>>(sources)) << "round " << kill;
    EXPECT_EQ(std::get<0>(sources).size(), 3u) << "round " << kill;
    LibrarySource cloud = *find_source(std::get<0>(sources), "cloud115:top");
    EXPECT_TRUE(std::holds_alternative<std::optional<CloudScanState>>(
        read_cloud_scan_checkpoint(location().data_folder, cloud)))
        << "round " << kill;
  }
  // Whatever walk was cut off finishes from where it stopped.
  const auto finished = scan_library_source_inner(context(), "cloud115:top", false);
  ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(finished));
  std::size_t cloud_entries = 0;
  for (const LibraryEntry& entry : std::get<LibrarySnapshot>(finished).entries) {
    cloud_entries += entry.source_id == "cloud115:top" ? 1 : 0;
  }
  EXPECT_EQ(cloud_entries, kCloudFolders * 5);
}

}  // namespace
}  // namespace ovidra::library
