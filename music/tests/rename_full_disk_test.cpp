// Renames on a data folder that is full or read-only: the index cannot take the new name, so the
// file or folder on disk must get its old name back, or the next scan drops the edited tracks.
#include <gtest/gtest.h>

#include "common/files/atomic_write.h"
#include "music/identity.h"
#include "music/library_commands.h"
#include "music/rename.h"
#include "music/scan.h"
#include "testing/support/recording_emitter.h"
#include "testing/support/small_mount.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::music {
namespace {

namespace fs = std::filesystem;

// Set during static initialisation, before the tests run, so the mounts made by the fixture stay
// private to this process. It holds a value only when that failed, and the value is the reason
// printed by the skip.
const auto kMounts = ovidra::testing::enter_private_mount_namespace();

enum class Fault { kReadOnly, kFull };

// The data folder lies on the small mount and the music folder outside it. The rename on disk can
// therefore succeed while the index write fails, which is the state these tests need.
class MusicRenameOnABrokenDataFolder : public ::testing::TestWithParam<Fault> {
 protected:
  void SetUp() override {
    // A skip returns from SetUp before the mount exists, yet TearDown still runs; that is why it
    // tests mount_ first.
    if (kMounts) GTEST_SKIP() << "needs a private tmpfs (run as root): " << *kMounts;
    // Mounted before anything is written, so the indexes created below end up on the mount.
    mount_.emplace(dir(), 1 << 20);
    ovidra::testing::write_test_file(music / "专辑/01 甲 - 一.mp3", "1");
    ovidra::testing::write_test_file(music / "专辑/02 甲 - 二.mp3", "2");
    ASSERT_FALSE(error_of(add_local_folder(dir(), (music / "专辑").string(), "", clock)));
    scan();
    // This title cannot be derived from the file name. If the row were dropped and built again by
    // a scan, the title would be gone, so it shows whether the edit survived.
    ASSERT_FALSE(error_of(update_track_fields(dir(), id("01 甲 - 一.mp3"), "改过的标题", "甲", "专辑")));
    ASSERT_FALSE(error_of(set_featured_track(dir(), id("01 甲 - 一.mp3"), true)));
    // Taken last, after the edit and the featured mark, so it is the exact text that a failed
    // rename has to leave behind.
    index_before_ = read(IndexFile::tracks);
  }
  void TearDown() override {
    if (mount_) mount_->writable();
  }

  void scan() {
    ASSERT_FALSE(error_of(scan_library(ScanContext{dir(), events, cancel, nullptr, clock}, std::nullopt)));
  }
  void break_folder() const {
    if (GetParam() == Fault::kReadOnly) {
      mount_->read_only();
    } else {
      mount_->fill();
    }
  }
  // After the failure: the folder heals, a scan runs, and the edits are all still there.
  void expect_nothing_lost() {
    // Compared while the folder is still broken, before a scan could write the index again.
    EXPECT_EQ(read(IndexFile::tracks), index_before_);
    mount_->writable();
    // Clears what filled the mount. After the read-only fault there is nothing to clear, and
    // fs::remove then returns false without throwing.
    fs::remove(dir() / ".filler");
    // Stops at the first number without a file: with .inode-0 and .inode-1 present, it ends at i =
    // 2.
    for (int i = 0; fs::remove(dir() / (".inode-" + std::to_string(i))); ++i) {}
    scan();
    const auto tracks = std::get<std::vector<TrackRow>>(read_tracks(dir()));
    ASSERT_EQ(tracks.size(), 2u);
    // The id contains the path, so finding the row by its old id also shows that the scan met the
    // file under its old name.
    const auto edited = std::find_if(tracks.begin(), tracks.end(),
                                     [&](const TrackRow& t) { return t.file_id == id("01 甲 - 一.mp3"); });
    ASSERT_NE(edited, tracks.end());
    EXPECT_EQ(edited->title, "改过的标题");
    EXPECT_EQ(std::get<FeaturedState>(read_featured(dir())).track_ids, std::vector<std::string>{edited->file_id});
  }
  std::string read(IndexFile file) const {
    return ovidra::testing::read_test_file(index_path(dir(), file)).value_or("");
  }
  // A local track's id is "local:" and its full path, so a rename on disk changes the id too.
  std::string id(std::string_view name) const { return "local:" + (music / "专辑" / name).string(); }
  fs::path dir() const { return root / "data"; }

  ovidra::testing::TempFolder root{"music-rename-broken"};
  ovidra::testing::TempFolder music{"music-rename-broken-music"};
  // Declared after root and so destroyed before it: the mount goes first, then the folder that
  // contains it.
  std::optional<ovidra::testing::SmallMount> mount_;
  ovidra::testing::RecordingEmitter events;
  runtime::SharedFlag cancel;
  runtime::ManualClock clock;
  std::string index_before_;
};

TEST_P(MusicRenameOnABrokenDataFolder, TrackRenameIsUndoneOnDisk) {
  break_folder();
  const auto result = rename_track(dir(), nullptr, id("01 甲 - 一.mp3"), "新名字", clock);
  ASSERT_TRUE(error_of(result));
  EXPECT_EQ(error_of(result)->code, "music_storage_write_failed");
  EXPECT_TRUE(fs::exists(music / "专辑/01 甲 - 一.mp3"));
  // Checking both names tells a file that was moved back from one that was copied.
  EXPECT_FALSE(fs::exists(music / "专辑/新名字.mp3"));
  expect_nothing_lost();
}

TEST_P(MusicRenameOnABrokenDataFolder, AlbumRenameIsUndoneOnDisk) {
  const std::string folders_before = read(IndexFile::folders);
  break_folder();
  // An album id is a hash of title, 0x1F and artist. A hex escape takes in every hex digit after
  // it, so an artist starting with 0-9 or a-f would need the literal split after \x1F.
  const auto result = rename_album(dir(), nullptr, short_id(hash_id("专辑\x1F甲")), "新专辑");
  ASSERT_TRUE(error_of(result));
  EXPECT_EQ(error_of(result)->code, "music_storage_write_failed");
  EXPECT_TRUE(fs::exists(music / "专辑/01 甲 - 一.mp3"));
  EXPECT_FALSE(fs::exists(music / "新专辑"));
  EXPECT_EQ(read(IndexFile::folders), folders_before);
  expect_nothing_lost();
}

INSTANTIATE_TEST_SUITE_P(Faults, MusicRenameOnABrokenDataFolder, ::testing::Values(Fault::kReadOnly, Fault::kFull),
                         [](const auto& param_info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names.
                           return param_info.param == Fault::kReadOnly ? "ReadOnly" : "Full";
                         });

// The folder record is written and the track index then fails: the record goes back too.
TEST(MusicRenameUndo, AFailedTrackIndexPutsTheFolderRecordBack) {
  ovidra::testing::TempFolder root{"music-rename-undo"};
  ovidra::testing::TempFolder music{"music-rename-undo-music"};
  runtime::ManualClock clock;
  runtime::SharedFlag cancel;
  ovidra::testing::RecordingEmitter events;
  const fs::path dir = root / "data";
  ovidra::testing::write_test_file(music / "专辑/01 甲 - 一.mp3", "1");
  // The label differs from the folder's name, so a record rebuilt from that name would not pass
  // the comparison of the whole file below.
  ASSERT_FALSE(error_of(add_local_folder(dir, (music / "专辑").string(), "我的专辑", clock)));
  ASSERT_FALSE(error_of(scan_library(ScanContext{dir, events, cancel, nullptr, clock}, std::nullopt)));
  const std::string folders = ovidra::testing::read_test_file(index_path(dir, IndexFile::folders)).value_or("");
  const std::string tracks = ovidra::testing::read_test_file(index_path(dir, IndexFile::tracks)).value_or("");
  {
    // The fault is bound to one path, so the folder record can still be written and no mount is
    // needed. It lasts until the end of the block.
    const files::InjectedWriteFault fault(index_path(dir, IndexFile::tracks));
    EXPECT_TRUE(error_of(rename_album(dir, nullptr, short_id(hash_id("专辑\x1F甲")), "新专辑")));
  }
  EXPECT_TRUE(fs::exists(music / "专辑/01 甲 - 一.mp3"));
  EXPECT_FALSE(fs::exists(music / "新专辑"));
  EXPECT_EQ(ovidra::testing::read_test_file(index_path(dir, IndexFile::folders)), folders);
  EXPECT_EQ(ovidra::testing::read_test_file(index_path(dir, IndexFile::tracks)), tracks);

  // The featured list fails last: the track index and the file go back as well.
  ASSERT_FALSE(error_of(set_featured_track(dir, "local:" + (music / "专辑/01 甲 - 一.mp3").string(), true)));
  {
    // The track was marked as featured just above, so its new id has to go into this list and the
    // write that fails is really reached.
    const files::InjectedWriteFault fault(index_path(dir, IndexFile::featured));
    EXPECT_TRUE(error_of(rename_track(dir, nullptr, "local:" + (music / "专辑/01 甲 - 一.mp3").string(), "新", clock)));
  }
  EXPECT_TRUE(fs::exists(music / "专辑/01 甲 - 一.mp3"));
  EXPECT_FALSE(fs::exists(music / "专辑/新.mp3"));
  EXPECT_EQ(ovidra::testing::read_test_file(index_path(dir, IndexFile::tracks)), tracks);
}

}  // namespace
}  // namespace ovidra::music
