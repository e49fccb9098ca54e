/*
 * Checks the music index files from both sides: a test puts raw text into a temporary data folder
 * or calls a storage function, then compares what is read back with the text left on disk. Some
 * reads change the disk themselves, renumbering folders or deleting a bad checkpoint, so those
 * tests look at the file after the read. Track index writes are made with an IndexLock on that
 * index held, across the preceding read too when the new rows derive from it.
 */
#include "music/storage.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <thread>

#include "common/files/atomic_write.h"
#include "testing/support/temp_data_folder.h"

namespace ovidra::music {
namespace {

class MusicStorage : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return home.app_data_dir(); }
  ovidra::testing::TempDataFolder home;
};

// Records the error code as a test failure before std::get throws for the absent value. The
// reference points into the argument, so callers passing a temporary must copy the value within
// the same statement.
template <class T>
const T& value_of(const Outcome<T>& result) {
  if (const auto* error = error_of(result)) ADD_FAILURE() << error->code;
  return std::get<T>(result);
}

TEST_F(MusicStorage, EmptyDataFolderGivesEmptyState) {
  const auto state = value_of(load_library_state(dir()));
  EXPECT_TRUE(state.folders.empty());
  EXPECT_EQ(state.stats.total, 0u);
  EXPECT_FALSE(state.scan_resume);
}

TEST_F(MusicStorage, TrackFileTrailingTextRules) {
  home.write_file("music-tracks.json", "[]\n");
  EXPECT_TRUE(value_of(read_tracks(dir())).empty());
  home.write_file("music-tracks.json", "[] x");
  const auto failed = read_tracks(dir());
  ASSERT_TRUE(error_of(failed));
  EXPECT_EQ(error_of(failed)->code, "music_storage_invalid");
  EXPECT_TRUE(error_of(failed)->retryable);
}

TEST_F(MusicStorage, FoldersWithoutAddedAtAreNumberedAndStoredNewestFirst) {
  // With no addedAt, entries are numbered by position: a is 1, b is 2, c is 3. Newest first then
  // puts c at the front.
  home.write_file("music-folders.json", R"([{"cid":"a","label":"A"},{"cid":"b","label":"B"},{"cid":"c","label":"C"}])");
  const auto folders = value_of(read_folders(dir()));
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0].cid, "c");
  EXPECT_EQ(folders[0].added_at, 3u);
  EXPECT_EQ(folders[2].cid, "a");
  const auto stored = home.read_file("music-folders.json").value();
  // The read also rewrote the file in the new order. The quotes in the search text keep it from
  // matching inside keys such as "cid".
  EXPECT_LT(stored.find("\"c\""), stored.find("\"a\""));
}

TEST_F(MusicStorage, SortedFoldersAreNotRewritten) {
  // Equal times keep their file order, so b stays ahead of a.
  const std::string text = R"([{"cid":"b","label":"B","addedAt":9},{"cid":"a","label":"A","addedAt":9}])";
  home.write_file("music-folders.json", text);
  const auto folders = value_of(read_folders(dir()));
  EXPECT_EQ(folders[0].cid, "b");
  EXPECT_EQ(home.read_file("music-folders.json"), text);
}

TEST_F(MusicStorage, InvalidCheckpointIsDeletedAndReadsAsNone) {
  home.write_file("music-scan-checkpoint.json", R"({"roots":[]})");
  EXPECT_FALSE(value_of(read_scan_checkpoint(dir())));
  EXPECT_FALSE(home.exists("music-scan-checkpoint.json"));
  // Clearing a checkpoint that is already gone is no error.
  EXPECT_FALSE(clear_scan_checkpoint(dir()));
}

TEST_F(MusicStorage, CheckpointSortsVisitedAndGivesResumeLabel) {
  std::deque<MusicScanRoot> queue{LocalScanRoot{"/r", "/r/x", "R", "local:/r"}};
  ASSERT_FALSE(write_scan_checkpoint(dir(), "s", {}, queue, {"b", "a", "B"}, {}, 4, "  "));
  const auto stored = home.read_file("music-scan-checkpoint.json").value();
  // Order is by byte value, so the capital B comes before a.
  EXPECT_NE(stored.find("\"visited\": [\n    \"B\",\n    \"a\",\n    \"b\"\n  ]"), std::string::npos) << stored;
  const auto state = value_of(load_library_state(dir()));
  ASSERT_TRUE(state.scan_resume);
  EXPECT_EQ(state.scan_resume->phase, "paused");
  EXPECT_EQ(state.scan_resume->current, 4u);
  EXPECT_EQ(state.scan_resume->label, "准备继续上次扫描");
  ASSERT_FALSE(write_scan_checkpoint(dir(), std::nullopt, {}, {}, {}, {}, 1, "Jazz"));
  EXPECT_EQ(value_of(load_library_state(dir())).scan_resume->label, "准备继续扫描 Jazz");
}

TEST_F(MusicStorage, StatsCountStatesAndCovers) {
  // Tracks 0 and 2 each have one of the two cover fields set, giving enriched 2; track 1 has
  // neither.
  std::vector<TrackRow> tracks(3);
  tracks[0].state = "tagged";
  tracks[0].cover = "";
  tracks[1].state = "unmatched";
  tracks[2].state = "tagged";
  tracks[2].album_cover = "x";
  const auto state = value_of(library_state(dir(), tracks));
  EXPECT_EQ(state.stats.tagged, 2u);
  EXPECT_EQ(state.stats.unmatched, 1u);
  EXPECT_EQ(state.stats.enriched, 2u);
  EXPECT_EQ(state.stats.total, 3u);
}

// A temporary file that cannot be written is a write failure, one that cannot be renamed into place
// a commit failure; both leave the old file.
TEST_F(MusicStorage, FailedWriteLeavesOldFile) {
  IndexLock lock(dir(), IndexFile::tracks);
  ASSERT_FALSE(write_tracks_locked(dir(), {}));
  const std::vector<TrackRow> tracks{TrackRow{.file_id = "x", .state = "tagged"}};
  {
    files::InjectedWriteFault fault(index_path(dir(), IndexFile::tracks));
    const auto error = write_tracks_locked(dir(), tracks);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, (CommandError{"music_storage_commit_failed", "音乐库本地索引保存未完成", true}));
  }
  EXPECT_EQ(home.read_file("music-tracks.json"), "[]");
  {
    // Files may not grow past 4 bytes: the temporary file's write fails (EFBIG, the signal ignored).
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Only the soft limit drops, so it can be raised again without privileges.
    small.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto error = write_tracks_locked(dir(), tracks);
    // Restored before any assertion can return early, since the limit holds for the whole process,
    // and ahead of the signal handler.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, (CommandError{"music_storage_write_failed", "音乐库本地索引无法写入", true}));
  }
  EXPECT_EQ(home.read_file("music-tracks.json"), "[]");
}

TEST_F(MusicStorage, UncreatableDataFolderFails) {
  home.write_file("blocker", "");
  const auto error = write_featured_locked(home.path("blocker") / "sub", {});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "music_storage_create_failed");
}

// Two writers each bump their own track's counter 200 times through the lock; a lost update would
// leave a count short. The index stays at two tracks so each write is small.
TEST_F(MusicStorage, ConcurrentReadModifyWriteLosesNothing) {
  {
    // Released before the threads start; otherwise they would wait for the lock while join waits
    // for them.
    IndexLock lock(dir(), IndexFile::tracks);
    ASSERT_FALSE(write_tracks_locked(
        dir(), {TrackRow{.file_id = "a", .state = "tagged"}, TrackRow{.file_id = "b", .state = "tagged"}}));
  }
  auto writer = [this](std::size_t slot) {
    for (int i = 0; i < 200; ++i) {
      // Held from read to write: each write stores both rows, so a stale copy would put back the
      // other writer's old counter.
      IndexLock lock(dir(), IndexFile::tracks);
      auto tracks = std::get<std::vector<TrackRow>>(read_tracks(dir()));
      ++tracks.at(slot).size;
      ASSERT_FALSE(write_tracks_locked(dir(), tracks));
    }
  };
  std::thread a(writer, 0);
  std::thread b(writer, 1);
  a.join();
  b.join();
  const auto tracks = value_of(read_tracks(dir()));
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].size, 200u);
  EXPECT_EQ(tracks[1].size, 200u);
}

}  // namespace
}  // namespace ovidra::music
