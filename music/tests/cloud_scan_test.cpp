/*
 * Scans a fake cloud drive and checks the index, the progress events and the checkpoint that
 * result. The fixture signs in and registers folder c1 as the music source; each test then shapes
 * the fake's folders or writes a checkpoint before it calls scan. The tests cover a complete walk,
 * a stop at the directory limit and a listing that fails.
 */
#include <gtest/gtest.h>

#include "cloud/tests/cloud_harness.h"
#include "music/library_commands.h"
#include "music/scan.h"
#include "testing/support/recording_emitter.h"

namespace ovidra::music {
namespace {

using ovidra::testing::FakeCloud;

// The parent is fixed to c1, so this entry suits direct children of the source folder only.
json::Value folder_entry(const std::string& id, const std::string& name) {
  return json::Value{{"cid", id}, {"fc", "0"}, {"fn", name}, {"pid", "c1"}};
}

// The pick code is derived from the id, as in pc-f3 for f3, so a test can tell which file a row
// came from.
json::Value audio_entry(const std::string& id, const std::string& name, const std::string& parent) {
  return json::Value{{"fid", id}, {"fc", "1"}, {"fn", name}, {"fs", 100}, {"pc", "pc-" + id}, {"pid", parent}};
}

class MusicCloudScan : public cloud115::testing::CloudTest {
 protected:
  // Signing in comes first so that the scan has a stored session to list folders with.
  void SetUp() override {
    sign_in_stored();
    ASSERT_FALSE(error_of(add_cloud_folder(dir(), "c1", "云端音乐", clock)));
  }
  std::filesystem::path dir() const { return home.app_data_dir(); }
  Outcome<MusicScanSummary> scan() {
    return scan_library(ScanContext{dir(), events, cancel, &cloud(), clock}, std::nullopt);
  }
  ovidra::testing::RecordingEmitter events;
  runtime::SharedFlag cancel;
};

TEST_F(MusicCloudScan, WalksFolderTreeIntoIndex) {
  fake.set_folder("c1", {folder_entry("c2", "专辑"), audio_entry("f1", "01 甲 - 一.mp3", "c1"),
                         audio_entry("f2", "cover.jpg", "c1")});
  // f1 is listed here a second time. It must not become a second row, and cover.jpg is no audio
  // file, so four file entries give two tracks.
  fake.set_folder("c2", {audio_entry("f3", "乙 - 二.flac", "c2"), audio_entry("f1", "01 甲 - 一.mp3", "c1")});
  const auto result = scan();
  ASSERT_FALSE(error_of(result)) << error_of(result)->code << error_of(result)->message;
  EXPECT_EQ(std::get<MusicScanSummary>(result).added, 2u);
  const auto tracks = std::get<std::vector<TrackRow>>(read_tracks(dir()));
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].file_id, "f1");
  // f1 lies directly in the source folder, so its album is that folder's label.
  EXPECT_EQ(tracks[0].album, "云端音乐");
  EXPECT_EQ(tracks[1].pick_code, "pc-f3");
  EXPECT_EQ(tracks[1].source_id, "c1");
  EXPECT_EQ(tracks[1].parent_id, "c2");
  const auto progress = events.events_named("music://scan-progress");
  // Two folders are listed and a closing event follows; the second event names the subfolder.
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[1].payload["label"], "正在扫描 专辑");
  // The walk lock is free again once the scan has ended.
  EXPECT_TRUE(cloud().scan_lock.try_lock());
  // The successful try_lock above took the lock, so it has to be given back.
  cloud().scan_lock.unlock();
}

// A scan resumed at 1,998 directories lists two more and stops before the 2,001st.
TEST_F(MusicCloudScan, StopsAtTheDirectoryLimit) {
  for (const char* id : {"c2", "c3", "c4"}) fake.set_folder(id, {audio_entry(std::string(id) + "-f", "a.mp3", id)});
  const MusicScanRoot root = CloudScanRoot{"c1", "云端音乐", "c1"};
  std::deque<MusicScanRoot> queue;
  for (const char* id : {"c2", "c3", "c4"}) queue.push_back(CloudScanRoot{id, id, "c1"});
  // The count starts at 1998 with c2, c3 and c4 queued: c2 makes 1999, c3 makes 2000, and c4 is
  // never requested.
  ASSERT_FALSE(write_scan_checkpoint(dir(), std::nullopt, {root}, queue, {"c1"}, {}, 1998, "云端音乐"));
  const auto result = scan();
  ASSERT_FALSE(error_of(result)) << error_of(result)->code;
  // Reaching the limit is reported as a cancelled scan, not as an error, and the two tracks found
  // are kept.
  EXPECT_TRUE(std::get<MusicScanSummary>(result).cancelled);
  const auto progress = events.events_named("music://scan-progress");
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[1].payload["current"], 2000);
  EXPECT_EQ(progress.back().payload["phase"], "cancelled");
  EXPECT_EQ(progress.back().payload["label"], "扫描已取消，共保留 2 首");
  EXPECT_EQ(fake.requests_to("/open/ufile/files").size(), 2u);
  // The checkpoint is gone, so the next scan starts afresh instead of resuming at the limit.
  EXPECT_FALSE(home.exists("music-scan-checkpoint.json"));
}

TEST_F(MusicCloudScan, ListingFailureKeepsCheckpointForResume) {
  fake.set_folder("c1", {folder_entry("c2", "专辑"), audio_entry("f1", "a.mp3", "c1")});
  fake.set_folder("c2", {audio_entry("f3", "b.mp3", "c2")});
  // Both steps are needed: the expired access token calls for a refresh, and the revoked refresh
  // token makes that refresh fail.
  fake.revoke_refresh_token();
  fake.expire_access_token();
  ASSERT_TRUE(error_of(scan()));
  // The failed scan leaves its checkpoint behind, which the library state offers for resuming.
  EXPECT_TRUE(std::get<MusicLibraryState>(load_library_state(dir())).scan_resume);
}

}  // namespace
}  // namespace ovidra::music
