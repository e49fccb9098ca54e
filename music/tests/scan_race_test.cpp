// A music scan whose walk began before a folder was removed or an album renamed must not write
// back what it saw: removed tracks stay removed, renamed ones keep their new paths and their
// edits, after a rescan too. The scan reads each track's tags right after listing its folder; the
// other command starts the moment the scan opens one of the album's files, so it lands after the
// walk saw the old state. The folder removal is held to land before the scan stores too (the test
// keeps the track index locked until it is done); the album rename races the scan's store freely.
#include <gtest/gtest.h>

#include <thread>

#include "music/identity.h"
#include "music/library_commands.h"
#include "music/rename.h"
#include "music/scan.h"
#include "testing/support/open_watch.h"
#include "testing/support/recording_emitter.h"
#include "testing/support/temp_data_folder.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::music {
namespace {

namespace fs = std::filesystem;
using ovidra::testing::OpenWatch;

constexpr int kRounds = 20;
constexpr int kPerFolder = 10;

class MusicScanRace : public ::testing::Test {
 protected:
  static std::string song(int i) {
    return (i < 9 ? "0" : "") + std::to_string(i + 1) + " 甲 - 歌" + std::to_string(i) + ".mp3";
  }
  void write_album(const fs::path& folder) const {
    for (int i = 0; i < kPerFolder; ++i) ovidra::testing::write_test_file(folder / song(i), "audio");
  }
  Outcome<MusicScanSummary> scan() {
    return scan_library(ScanContext{dir(), events, cancel, nullptr, clock}, std::nullopt);
  }
  std::vector<TrackRow> tracks() const { return std::get<std::vector<TrackRow>>(read_tracks(dir())); }
  // Every track names a file that exists, once.
  void expect_in_step_with_disk(const std::string& label, std::size_t count) const {
    std::set<std::string> paths;
    for (const auto& track : tracks()) {
      ASSERT_TRUE(track.path) << label;
      EXPECT_TRUE(fs::exists(*track.path)) << label << " stale " << *track.path;
      EXPECT_TRUE(paths.insert(*track.path).second) << label << " twice " << *track.path;
    }
    EXPECT_EQ(paths.size(), count) << label;
  }
  fs::path dir() const { return home.app_data_dir(); }

  ovidra::testing::TempDataFolder home;
  ovidra::testing::TempFolder music{"music-scan-race"};
  ovidra::testing::RecordingEmitter events;
  runtime::SharedFlag cancel;
  runtime::ManualClock clock;
};

TEST_F(MusicScanRace, ScanAgainstFolderRemovalBringsNothingBack) {
  write_album(music / "留下");
  write_album(music / "移除");
  ASSERT_FALSE(error_of(add_local_folder(dir(), (music / "留下").string(), "", clock)));
  const std::string removed = "local:" + (music / "移除").string();
  for (int round = 0; round < kRounds; ++round) {
    const std::string label = "round " + std::to_string(round);
    ASSERT_FALSE(error_of(add_local_folder(dir(), (music / "移除").string(), "", clock))) << label;
    if (round % 2 == 1) {  // a rescan, not the first
      ASSERT_FALSE(error_of(scan())) << label;
    }
    const OpenWatch opened(music / "移除" / song(round % kPerFolder));
    std::optional<IndexLock> store_held(std::in_place, dir(), IndexFile::tracks);
    std::thread scanner([&] { EXPECT_FALSE(error_of(scan())) << label; });
    EXPECT_TRUE(opened.wait()) << label;
    const auto removal = remove_folder(dir(), removed);
    store_held.reset();
    scanner.join();
    ASSERT_FALSE(error_of(removal)) << label;
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) {
        ASSERT_FALSE(error_of(scan())) << label;
      }
      expect_in_step_with_disk(label + " pass " + std::to_string(pass), kPerFolder);
      for (const auto& track : tracks()) EXPECT_NE(track.source_id, removed) << label;
    }
  }
}

TEST_F(MusicScanRace, ScanAgainstAlbumRenameKeepsTheNewPathsAndEdits) {
  write_album(music / "专辑0");
  write_album(music / "其他");
  ASSERT_FALSE(error_of(add_local_folder(dir(), music.path().string(), "", clock)));
  ASSERT_FALSE(error_of(scan()));
  const auto album_of = [&](const std::string& folder) -> std::optional<AlbumRow> {
    const auto albums = std::get<std::vector<AlbumRow>>(list_albums(dir()));
    for (const auto& album : albums) {
      const auto songs = std::get<std::vector<TrackRow>>(list_album_tracks(dir(), album.id));
      if (!songs.empty() && fs::path(*songs.front().path).parent_path() == music / folder) return album;
    }
    return std::nullopt;
  };
  const auto edited_id = [&](const std::string& folder) { return "local:" + (music / folder / song(0)).string(); };
  {
    const auto album = album_of("专辑0");
    ASSERT_TRUE(album);
    ASSERT_FALSE(error_of(update_track_fields(dir(), edited_id("专辑0"), "改过的标题", "甲", album->title)));
  }
  for (int round = 0; round < kRounds; ++round) {
    const std::string label = "round " + std::to_string(round);
    const std::string from = "专辑" + std::to_string(round);
    const std::string to = "专辑" + std::to_string(round + 1);
    const auto album = album_of(from);
    ASSERT_TRUE(album) << label;
    const OpenWatch opened(music / from / song((round * 3) % kPerFolder));
    std::thread scanner([&] { EXPECT_FALSE(error_of(scan())) << label; });
    EXPECT_TRUE(opened.wait()) << label;
    const auto renamed = rename_album(dir(), nullptr, album->id, to);
    scanner.join();
    ASSERT_FALSE(error_of(renamed)) << label << " " << error_of(renamed)->message;
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) {
        ASSERT_FALSE(error_of(scan())) << label;
      }
      const std::string at = label + " pass " + std::to_string(pass);
      expect_in_step_with_disk(at, 2 * kPerFolder);
      const auto list = tracks();
      const auto edited =
          std::find_if(list.begin(), list.end(), [&](const TrackRow& t) { return t.file_id == edited_id(to); });
      ASSERT_NE(edited, list.end()) << at;
      EXPECT_EQ(edited->title, "改过的标题") << at;
      EXPECT_EQ(edited->album, to) << at;
    }
  }
}

}  // namespace
}  // namespace ovidra::music
