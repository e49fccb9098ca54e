#include "music/scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "common/files/folder_walk.h"
#include "music/identity.h"
#include "music/library_commands.h"
#include "testing/support/recording_emitter.h"
#include "testing/support/temp_data_folder.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::music {
namespace {

namespace fs = std::filesystem;

class MusicLocalScan : public ::testing::Test {
 protected:
  MusicLocalScan() {
    for (const char* file : {"专辑一/01 甲 - 一.mp3", "专辑一/02 甲 - 二.flac", "专辑二/乙 - 三.m4a",
                             "专辑二/深/04 丙 - 四.mp3", "专辑二/cover.jpg", "loose.mp3"}) {
      ovidra::testing::write_test_file(music / file, "audio");
    }
  }

  void add_folder() {
    const auto added = add_local_folder(dir(), music.path().string(), "我的音乐", clock);
    ASSERT_FALSE(error_of(added));
    cid = "local:" + music.path().string();
  }

  Outcome<MusicScanSummary> scan(const std::optional<std::string>& filter = std::nullopt) {
    return scan_library(ScanContext{dir(), events, cancel, nullptr, clock}, filter);
  }

  std::vector<TrackRow> stored() const { return std::get<std::vector<TrackRow>>(read_tracks(dir())); }
  fs::path dir() const { return home.app_data_dir(); }

  ovidra::testing::TempDataFolder home;
  ovidra::testing::TempFolder music{"music-scan"};
  ovidra::testing::RecordingEmitter events;
  runtime::SharedFlag cancel;
  runtime::ManualClock clock;
  std::string cid;
};

TEST_F(MusicLocalScan, ScansTreeIntoIndexWithProgress) {
  add_folder();
  const auto result = scan();
  ASSERT_FALSE(error_of(result)) << error_of(result)->code;
  const auto& summary = std::get<MusicScanSummary>(result);
  EXPECT_EQ(summary.added, 5u);
  EXPECT_EQ(summary.tagged, 4u);
  EXPECT_EQ(summary.unmatched, 1u);
  EXPECT_FALSE(summary.cancelled);
  const auto tracks = stored();
  ASSERT_EQ(tracks.size(), 5u);
  for (const auto& track : tracks) EXPECT_EQ(track.source_id, cid);
  const auto progress = events.events_named("music://scan-progress");
  ASSERT_EQ(progress.size(), 5u);  // four directories and the end
  EXPECT_EQ(progress[2].payload["current"], 3);
  EXPECT_EQ(progress[0].payload["label"], "正在扫描 我的音乐");
  EXPECT_EQ(progress.back().payload["phase"], "done");
  EXPECT_EQ(progress.back().payload["label"], "扫描完成，共 5 首");
  EXPECT_FALSE(home.exists("music-scan-checkpoint.json"));

  const auto albums = std::get<std::vector<AlbumRow>>(list_albums(dir()));
  ASSERT_EQ(albums.size(), 4u);
  EXPECT_EQ(albums[0].title, "music-scan" + music.path().filename().string().substr(10));
  EXPECT_EQ(albums[1].title, "专辑一");
  EXPECT_EQ(albums[1].track_count, 2u);
  EXPECT_EQ(albums[1].artist, "甲");
}

TEST_F(MusicLocalScan, SymlinkLoopIsVisitedOnce) {
  fs::create_directory_symlink(music.path(), music.path() / "专辑一" / "回环");
  add_folder();
  const auto result = scan();
  ASSERT_FALSE(error_of(result));
  EXPECT_EQ(stored().size(), 5u);
  EXPECT_EQ(events.events_named("music://scan-progress").size(), 5u);
}

// Only plain files inside the folder are music: a link to a folder elsewhere is not followed, and
// a named pipe, a link to a device and a dangling link are no tracks (reading the pipe's tags
// would wait for a writer, the device's would never end).
TEST_F(MusicLocalScan, LinksOutOfTheFolderPipesAndDevicesAreSkipped) {
  ovidra::testing::TempFolder elsewhere{"music-scan-elsewhere"};
  ovidra::testing::write_test_file(elsewhere / "外面/01 丁 - 外.mp3", "audio");
  fs::create_directory_symlink(elsewhere / "外面", music / "外链");
  ASSERT_EQ(::mkfifo((music / "专辑一/管道.mp3").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", music / "专辑一/零.flac");
  fs::create_symlink(music / "nowhere.mp3", music / "专辑一/断链.mp3");
  fs::create_symlink(music / "loose.mp3", music / "专辑一/链接.mp3");  // a link to a file of the folder stays
  add_folder();
  const auto result = scan();
  ASSERT_FALSE(error_of(result));
  std::set<std::string> names;
  for (const auto& track : stored()) names.insert(track.name);
  EXPECT_EQ(names, (std::set<std::string>{"01 甲 - 一.mp3", "02 甲 - 二.flac", "乙 - 三.m4a", "04 丙 - 四.mp3",
                                          "loose.mp3", "链接.mp3"}));
}

TEST_F(MusicLocalScan, RescanKeepsEditsAndRemovesVanishedFiles) {
  add_folder();
  ASSERT_FALSE(error_of(scan()));
  const std::string kept = "local:" + (music / "专辑一/01 甲 - 一.mp3").string();
  ASSERT_FALSE(error_of(update_track_fields(dir(), kept, "改过的标题", "甲", "专辑一")));
  fs::remove(music / "loose.mp3");
  const auto result = scan();
  ASSERT_FALSE(error_of(result));
  EXPECT_EQ(std::get<MusicScanSummary>(result).removed, 1u);
  const auto tracks = stored();
  ASSERT_EQ(tracks.size(), 4u);
  const auto edited = std::find_if(tracks.begin(), tracks.end(), [&](const TrackRow& t) { return t.file_id == kept; });
  EXPECT_EQ(edited->title, "改过的标题");
}

TEST_F(MusicLocalScan, CancelKeepsOldTracksAndDeletesCheckpoint) {
  add_folder();
  ASSERT_FALSE(error_of(scan()));
  cancel.set();
  ovidra::testing::write_test_file(music / "新/05 丁 - 五.mp3", "a");
  const auto result = scan();
  ASSERT_FALSE(error_of(result));
  EXPECT_TRUE(std::get<MusicScanSummary>(result).cancelled);
  EXPECT_EQ(std::get<MusicScanSummary>(result).removed, 0u);
  EXPECT_EQ(stored().size(), 5u);
  EXPECT_EQ(events.events_named("music://scan-progress").back().payload["phase"], "cancelled");
  EXPECT_FALSE(home.exists("music-scan-checkpoint.json"));
}

// A scan cut off after its first directory resumes from the checkpoint and ends where a clean scan
// ends; a queued subfolder that can no longer be listed is skipped and named.
TEST_F(MusicLocalScan, ResumeEqualsCleanScanAndSkipsUnlistableSubfolder) {
  add_folder();
  ASSERT_FALSE(error_of(scan()));
  const auto clean = stored();
  ASSERT_FALSE(error_of(update_track_fields(dir(), clean[0].file_id, "", "", "")));  // dirty the index
  const LocalScanRoot root{music.path().string(), music.path().string(), "我的音乐", cid};
  std::deque<MusicScanRoot> queue{LocalScanRoot{root.root, (music / "专辑一").string(), root.label, cid},
                                  LocalScanRoot{root.root, (music / "专辑二").string(), root.label, cid},
                                  LocalScanRoot{root.root, (music / "不见了").string(), root.label, cid}};
  std::vector<TrackRow> found;
  for (const auto& track : clean) {
    if (track.name == "loose.mp3") found.push_back(track);
  }
  ASSERT_FALSE(
      write_scan_checkpoint(dir(), std::nullopt, {root}, queue, {music.path().string()}, found, 1, "我的音乐"));
  ASSERT_TRUE(std::get<MusicLibraryState>(load_library_state(dir())).scan_resume);
  const auto result = scan();
  ASSERT_FALSE(error_of(result));
  EXPECT_EQ(std::get<MusicScanSummary>(result).skipped, std::vector<std::string>{(music / "不见了").string()});
  auto resumed = stored();
  auto sorted_clean = clean;
  sort_tracks(resumed);
  sort_tracks(sorted_clean);
  ASSERT_EQ(resumed.size(), sorted_clean.size());
  for (std::size_t i = 0; i < resumed.size(); ++i) EXPECT_EQ(resumed[i].file_id, sorted_clean[i].file_id);
}

// A scan killed after it listed 专辑一 resumes from its checkpoint; files added to and removed from
// that folder while the scan was down are found: the folder is listed again, not taken as done.
TEST_F(MusicLocalScan, AResumedScanListsAgainWhatChangedSinceItsCheckpoint) {
  add_folder();
  ASSERT_FALSE(error_of(scan()));
  const auto clean = stored();
  const LocalScanRoot root{music.path().string(), music.path().string(), "我的音乐", cid};
  const std::string first = (music / "专辑一").string();
  std::deque<MusicScanRoot> queue{LocalScanRoot{root.root, (music / "专辑二").string(), root.label, cid}};
  std::vector<TrackRow> found;
  for (const auto& track : clean) {
    if (track.name == "loose.mp3" || track.parent_id == first) found.push_back(track);
  }
  ASSERT_EQ(found.size(), 3u);
  ASSERT_FALSE(
      write_scan_checkpoint(dir(), std::nullopt, {root}, queue, {music.path().string(), first}, found, 2, "我的音乐"));
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The tree as it was when the checkpoint was written a minute ago; then 专辑一 changes.
  for (const fs::path& folder : {music.path(), music / "专辑一", music / "专辑二", music / "专辑二/深"}) {
    ovidra::testing::set_test_file_time(folder, now - 120);
  }
  ovidra::testing::set_test_file_time(index_path(dir(), IndexFile::checkpoint), now - 60);
  ovidra::testing::write_test_file(music / "专辑一/03 甲 - 新.mp3", "audio");
  fs::remove(music / "专辑一/02 甲 - 二.flac");

  ASSERT_FALSE(error_of(scan()));
  std::vector<std::string> names;
  for (const auto& track : stored()) names.push_back(track.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"01 甲 - 一.mp3", "03 甲 - 新.mp3", "04 丙 - 四.mp3", "loose.mp3",
                                             "乙 - 三.m4a"}));
}

TEST_F(MusicLocalScan, UnreadableRootFailsAndKeepsIndex) {
  add_folder();
  ASSERT_FALSE(error_of(scan()));
  fs::rename(music.path(), music.path().string() + "-moved");
  const auto result = scan();
  ASSERT_TRUE(error_of(result));
  EXPECT_EQ(error_of(result)->code, "music_local_scan_failed");
  EXPECT_EQ(stored().size(), 5u);
  fs::rename(music.path().string() + "-moved", music.path());
}

TEST_F(MusicLocalScan, FilterMatchingNoFolderFails) {
  add_folder();
  const auto result = scan(std::string("   "));
  ASSERT_TRUE(error_of(result));
  EXPECT_EQ(error_of(result)->code, "music_source_missing");
}

// A scan killed after it skipped an unreadable subfolder resumes from its checkpoint: the folder
// (already visited) is not listed again, its tracks and their edits stay, and it is still named.
TEST_F(MusicLocalScan, AResumedScanKeepsWhatItHadSkipped) {
  add_folder();
  ASSERT_FALSE(error_of(scan()));
  const std::string deep = "local:" + (music / "专辑二/深/04 丙 - 四.mp3").string();
  ASSERT_FALSE(error_of(update_track_fields(dir(), deep, "改过的标题", "丙", "专辑二")));
  const auto clean = stored();
  const LocalScanRoot root{music.path().string(), music.path().string(), "我的音乐", cid};
  const std::string skipped = (music / "专辑二").string();
  std::deque<MusicScanRoot> queue{LocalScanRoot{root.root, (music / "专辑一").string(), root.label, cid}};
  std::vector<TrackRow> found;
  for (const auto& track : clean) {
    if (track.name == "loose.mp3") found.push_back(track);
  }
  ASSERT_FALSE(write_scan_checkpoint(dir(), std::nullopt, {root}, queue, {music.path().string(), skipped}, found, 2,
                                     "我的音乐", {skipped}));
  const auto result = scan();
  ASSERT_FALSE(error_of(result)) << error_of(result)->code;
  EXPECT_EQ(std::get<MusicScanSummary>(result).skipped, std::vector<std::string>{skipped});
  EXPECT_EQ(std::get<MusicScanSummary>(result).removed, 0u);
  const auto tracks = stored();
  EXPECT_EQ(tracks.size(), clean.size());
  const auto edited = std::find_if(tracks.begin(), tracks.end(), [&](const TrackRow& t) { return t.file_id == deep; });
  ASSERT_NE(edited, tracks.end());
  EXPECT_EQ(edited->title, "改过的标题");
}

}  // namespace
}  // namespace ovidra::music

namespace ovidra::music {
namespace {

// A completed scan keeps every track indexed under a subfolder it could not read, with the user's
// edits, in a scan of all folders and in a scan of that one folder; tracks it did find gone go.
TEST_F(MusicLocalScan, TracksUnderAnUnreadableSubfolderStay) {
  add_folder();
  ASSERT_FALSE(error_of(scan()));
  const std::string deep = "local:" + (music / "专辑二/深/04 丙 - 四.mp3").string();
  ASSERT_FALSE(error_of(update_track_fields(dir(), deep, "改过的标题", "丙", "专辑二")));
  fs::remove(music / "loose.mp3");
  for (const std::optional<std::string>& filter : {std::optional<std::string>(), std::optional<std::string>(cid)}) {
    files::ListingFaultForTesting unreadable(music / "专辑二");
    const auto result = scan(filter);
    ASSERT_FALSE(error_of(result)) << error_of(result)->code;
    const auto& summary = std::get<MusicScanSummary>(result);
    EXPECT_FALSE(summary.cancelled);
    EXPECT_EQ(summary.skipped, std::vector<std::string>{(music / "专辑二").string()});
    EXPECT_EQ(summary.removed, filter ? 0u : 1u) << "loose.mp3 went in the first scan";
    const auto tracks = stored();
    EXPECT_EQ(tracks.size(), 4u);
    const auto edited =
        std::find_if(tracks.begin(), tracks.end(), [&](const TrackRow& t) { return t.file_id == deep; });
    ASSERT_NE(edited, tracks.end());
    EXPECT_EQ(edited->title, "改过的标题");
    EXPECT_EQ(std::count_if(tracks.begin(), tracks.end(), [](const TrackRow& t) { return t.album == "专辑二"; }), 2);
  }
}

}  // namespace
}  // namespace ovidra::music
