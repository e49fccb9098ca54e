/*
 * Covers renaming of tracks and albums, from the rules for a name to its effects on disk, in the
 * indexes and in the cloud, and also the stream URL of a cloud track. Local cases write real
 * files, register and scan their folder, rename, then check files and indexes together. This
 * matters because local track ids contain the path and album ids are hashed from title and artist,
 * so a rename changes ids that other records refer to. Cloud cases hand in the client and inspect
 * the requests that reached the fake server.
 */
#include "music/rename.h"

#include <gtest/gtest.h>

#include "cloud/tests/cloud_harness.h"
#include "music/identity.h"
#include "music/library_commands.h"
#include "music/scan.h"
#include "music/stream_url.h"
#include "testing/support/recording_emitter.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::music {
namespace {

namespace fs = std::filesystem;

TEST(MusicRenameRules, NamesAndExtensions) {
  struct Case {
    std::string_view current, next, expected;
  };
  // The current file decides the type. "New.flac" loses its audio extension and gets .mp3, while
  // the ".5" of "Live 1.5" is no audio extension and stays part of the name. An added extension is
  // in lower case, but one typed with the same type keeps its case, as in "New.MP3". A trailing
  // dot is kept, hence "New..mp3", and a file without an extension gets none.
  const Case cases[] = {
      {"Song.MP3", "New", "New.mp3"},
      {"Song.MP3", "New.MP3", "New.MP3"},
      {"Song.MP3", "New.flac", "New.mp3"},
      {"Song.MP3", "Live 1.5", "Live 1.5.mp3"},
      {"Song", "New", "New"},
      {"Song.mp3", "Song", "Song.mp3"},
      {"Song.mp3", "New.", "New..mp3"},
      {"Song.mp3", "The.Band.2019", "The.Band.2019.mp3"},
  };
  for (const auto& c : cases) EXPECT_EQ(preserve_audio_extension(c.current, c.next), c.expected) << c.next;
  // The two names with a NUL need an explicit length, since a plain literal would end there. The
  // last one also contains a slash and must give the NUL message, so that check comes first.
  const struct {
    std::string_view name;
    std::string_view message;
  } bads[] = {{"", "文件名不能为空，也不能包含路径分隔符"},
              {" ", "文件名不能为空，也不能包含路径分隔符"},
              {".", "文件名不能为空，也不能包含路径分隔符"},
              {"..", "文件名不能为空，也不能包含路径分隔符"},
              {"a/b", "文件名不能为空，也不能包含路径分隔符"},
              {"a\\b", "文件名不能为空，也不能包含路径分隔符"},
              {std::string_view("a\0b", 3), "文件名不能包含空字符（NUL）"},
              {std::string_view("\0/", 2), "文件名不能包含空字符（NUL）"}};
  for (const auto& bad : bads) {
    const auto result = validate_music_name(bad.name, "文件名");
    ASSERT_TRUE(error_of(result)) << bad.name;
    EXPECT_EQ(error_of(result)->message, bad.message);
  }
  // Outer spaces are trimmed before the checks, which is why a single space above counts as empty.
  // The second argument only names the thing in the messages.
  EXPECT_EQ(std::get<std::string>(validate_music_name("  好 ", "x")), "好");
}

class MusicRename : public cloud115::testing::CloudTest {
 protected:
  void SetUp() override {
    sign_in_stored();
    store_cookie();
    // The names matter: "Song" and "Other" give no artist, "02 甲 - 二" gives 甲, and 深 is a folder
    // nested in the album. Later tests count on this mix.
    for (const char* file : {"专辑/Song.MP3", "专辑/02 甲 - 二.mp3", "专辑/Other.mp3", "专辑/深/乙 - 三.mp3"}) {
      ovidra::testing::write_test_file(music / file, "audio");
    }
  }
  std::filesystem::path dir() const { return home.app_data_dir(); }
  // The folder has to be registered before the scan, which is not given a path of its own.
  void scan_local(const fs::path& folder) {
    ASSERT_FALSE(error_of(add_local_folder(dir(), folder.string(), "", clock)));
    ASSERT_FALSE(error_of(scan_library(ScanContext{dir(), events, cancel, nullptr, clock}, std::nullopt)));
  }
  std::vector<TrackRow> tracks() const { return std::get<std::vector<TrackRow>>(read_tracks(dir())); }
  std::string local_id(std::string_view relative) const { return "local:" + (music / relative).string(); }

  ovidra::testing::TempFolder music{"music-rename"};
  ovidra::testing::RecordingEmitter events;
  runtime::SharedFlag cancel;
};

// A cloud track's URL is the client's direct download URL; its refusals are the answer.
TEST_F(MusicRename, StreamUrlOfACloudTrackIsItsDownloadUrl) {
  const std::string fresh = "https://cdn.115.com/a.flac?t=" + std::to_string(now() + 3600);
  fake.set_video_answers("pc1",
                         {.download = json::Value{{"state", true}, {"data", {{"fid1", {{"url", {{"url", fresh}}}}}}}}});
  // The spaces around the pick code are trimmed: the fake has an answer for "pc1" only.
  const auto url = stream_url(&cloud(), " pc1 ", "a.flac");
  ASSERT_FALSE(error_of(url)) << error_of(url)->message;
  EXPECT_EQ(std::get<std::string>(url), fresh);
  EXPECT_EQ(fake.requests_to("/open/ufile/downurl").size(), 1u);

  // An answer that reports success but carries no file is still an error, with a code of its own.
  fake.set_video_answers("pc2", {.download = json::Value{{"state", true}, {"data", json::Value::object()}}});
  EXPECT_EQ(error_of(stream_url(&cloud(), "pc2", "b.flac"))->code, "cloud_media_url_missing");
  EXPECT_EQ(error_of(stream_url(&cloud(), " ", "a.flac"))->code, "cloud_file_missing_pick_code");
}

TEST_F(MusicRename, LocalTrackKeepsExtensionAndFollowsFeatured) {
  scan_local(music.path());
  ASSERT_FALSE(error_of(set_featured_track(dir(), local_id("专辑/Song.MP3"), true)));
  // The unchanged name is already taken on disk by the track itself, and this must not count as a
  // conflict.
  const auto unchanged = rename_track(dir(), nullptr, local_id("专辑/Song.MP3"), "Song.MP3", clock);
  ASSERT_FALSE(error_of(unchanged));
  // The new name is trimmed, gets the old extension in lower case and is then read again for its
  // fields: 01 becomes track number 1 and 丙 the artist.
  const auto result = rename_track(dir(), nullptr, local_id("专辑/Song.MP3"), " 01 丙 - Song ", clock);
  ASSERT_FALSE(error_of(result)) << error_of(result)->message;
  const auto& track = std::get<TrackRow>(result);
  EXPECT_EQ(track.name, "01 丙 - Song.mp3");
  EXPECT_EQ(track.artist, "丙");
  EXPECT_EQ(track.track_no, 1u);
  EXPECT_EQ(track.format, "mp3");
  EXPECT_TRUE(fs::exists(music / "专辑/01 丙 - Song.mp3"));
  EXPECT_FALSE(fs::exists(music / "专辑/Song.MP3"));
  // The featured list stores the id with the path in it, so the old id has to be replaced, not
  // merely kept.
  EXPECT_EQ(std::get<FeaturedState>(read_featured(dir())).track_ids,
            std::vector<std::string>{local_id("专辑/01 丙 - Song.mp3")});
}

TEST_F(MusicRename, LocalTrackConflictLeavesBothFiles) {
  scan_local(music.path());
  // The conflict shows only once ".mp3" has been added, so the finished name is the one to compare
  // with the files on disk.
  const auto result = rename_track(dir(), nullptr, local_id("专辑/Other.mp3"), "02 甲 - 二", clock);
  ASSERT_TRUE(error_of(result));
  EXPECT_EQ(error_of(result)->code, "music_file_exists");
  EXPECT_TRUE(fs::exists(music / "专辑/Other.mp3"));
  EXPECT_EQ(ovidra::testing::read_test_file(music / "专辑/02 甲 - 二.mp3"), "audio");
  EXPECT_EQ(error_of(rename_track(dir(), nullptr, "nope", "x", clock))->code, "music_track_missing");
}

// Hostile names for both rename commands: control characters (a NUL would cut the name short
// at the system call) and names longer than any file system allows are refused before anything
// moves, with the name-invalid code, never taken for an existing file.
TEST_F(MusicRename, HostileNamesAreRefusedBeforeAnyFileMoves) {
  fs::remove_all(music / "专辑/深");
  scan_local(music.path());
  // Besides ASCII controls the list has U+009F as its two UTF-8 bytes, marks that change text
  // direction, and code points that Unicode reserves as noncharacters. For the lengths, a usual
  // limit is 255 bytes: 300 is over it, and 253 becomes 257 with the extension.
  const std::string hostile[] = {std::string("a\0b", 3),
                                 "line\nbreak",
                                 "cr\rhere",
                                 "tab\tname",
                                 "esc\x1b",
                                 "del\x7f",
                                 "c1\xc2\x9f",
                                 "song\u202E3pm.exe",  // shows as "songexe.mp3"
                                 "rtl\u200F",
                                 "iso\u2068late",
                                 "non\uFDEFchar",
                                 "non\uFFFFchar",
                                 "plane\U0001FFFE",
                                 std::string(300, 'n'),
                                 std::string(1 << 20, 'n'),
                                 std::string(253, 'n')};  // fits alone, too long with ".mp3"
  // Tracks whose file name gives no artist are grouped under 未知艺人, so this is the album of
  // Song.MP3 and Other.mp3.
  const std::int64_t album = short_id(hash_id("专辑\x1F未知艺人"));
  for (const std::string& name : hostile) {
    const auto track = rename_track(dir(), nullptr, local_id("专辑/Other.mp3"), name, clock);
    // Only the first 20 bytes are printed, as one of the names is a megabyte long.
    ASSERT_TRUE(error_of(track)) << name.substr(0, 20);
    EXPECT_EQ(error_of(track)->code, "music_name_invalid") << name.substr(0, 20);
    // An album is a folder and gets no extension, so 253 bytes is a length it may have.
    if (name.size() != 253) {
      // The folder still holds a track by 甲, one of the grounds for refusal in LocalAlbumRefusals.
      // Getting the name code here shows that the name is checked before the folder's contents.
      const auto renamed_album = rename_album(dir(), nullptr, album, name);
      ASSERT_TRUE(error_of(renamed_album)) << name.substr(0, 20);
      EXPECT_EQ(error_of(renamed_album)->code, "music_name_invalid") << name.substr(0, 20);
    }
  }
  EXPECT_TRUE(fs::exists(music / "专辑/Other.mp3"));
  EXPECT_EQ(tracks().size(), 3u);
}

TEST_F(MusicRename, LocalAlbumRefusals) {
  scan_local(music.path());
  // 专辑 holds tracks of other albums (the file names give other artists) and a nested album.
  const auto songs = album_tracks(tracks(), short_id(hash_id("专辑\x1F未知艺人")));
  // Song.MP3 and Other.mp3; the other two of the four files belong to different albums although
  // they lie under the same folder.
  ASSERT_EQ(songs.size(), 2u);
  const auto result = rename_album(dir(), nullptr, short_id(hash_id("专辑\x1F未知艺人")), "新专辑");
  ASSERT_TRUE(error_of(result));
  EXPECT_EQ(error_of(result)->code, "music_album_rename_unsafe");
  EXPECT_TRUE(fs::exists(music / "专辑"));
}

TEST_F(MusicRename, LocalAlbumMovesWithItsFolderRecord) {
  // Starts over with two files that name no artist, so the folder belongs to a single album and
  // may be moved.
  fs::remove_all(music / "专辑");
  ovidra::testing::write_test_file(music / "专辑/a.mp3", "1");
  ovidra::testing::write_test_file(music / "专辑/b.mp3", "2");
  // The registered folder is the album folder itself, so the rename has to change the folder
  // record along with the tracks.
  scan_local(music / "专辑");
  const std::int64_t id = short_id(hash_id("专辑\x1F未知艺人"));
  ASSERT_FALSE(error_of(set_featured_album(dir(), id, true)));
  // Puts the album into the order list as well, so both lists hold the old id and both must get
  // the new one.
  ASSERT_FALSE(error_of(reorder(dir(), "album", std::to_string(id), std::nullopt)));
  ovidra::testing::write_test_file(music / "已有/x", "");
  EXPECT_EQ(error_of(rename_album(dir(), nullptr, id, "已有"))->code, "music_file_exists");
  // Passes the full hash, where the call above passed the short id: both forms find the album, and
  // the returned row has the short one. The refused rename before it must have left the album
  // usable.
  const auto result = rename_album(dir(), nullptr, hash_id("专辑\x1F未知艺人"), "新专辑");
  ASSERT_FALSE(error_of(result)) << error_of(result)->message;
  const std::int64_t new_id = short_id(hash_id("新专辑\x1F未知艺人"));
  EXPECT_EQ(std::get<AlbumRow>(result).id, new_id);
  EXPECT_TRUE(fs::exists(music / "新专辑/a.mp3"));
  const auto featured = std::get<FeaturedState>(read_featured(dir()));
  EXPECT_EQ(featured.album_ids, std::vector<std::int64_t>{new_id});
  EXPECT_EQ(featured.album_order_ids, std::vector<std::int64_t>{new_id});
  const auto folders = std::get<std::vector<MusicFolder>>(read_folders(dir()));
  EXPECT_EQ(folders[0].cid, "local:" + (music / "新专辑").string());
  EXPECT_EQ(folders[0].label, "新专辑");
  // Source id, file id and path have to change together; a row that kept its old path would point
  // at no file.
  for (const auto& track : tracks()) {
    EXPECT_EQ(track.source_id, folders[0].cid);
    EXPECT_EQ(track.file_id, "local:" + *track.path);
    EXPECT_TRUE(fs::exists(*track.path));
  }
}

TEST_F(MusicRename, CloudTrackAndAlbumGoToTheCloud) {
  // The file id and the parent folder id are independent of the name, unlike the ids of local
  // tracks.
  TrackRow a{.file_id = "f1", .pick_code = "p1", .name = "Song.MP3", .state = "unmatched", .parent_id = "c9"};
  a.album = "云专辑";
  TrackRow b = a;
  b.file_id = "f2";
  b.name = "b.mp3";
  {
    // write_tracks_locked expects its caller to hold the index lock. The block releases it before
    // the renames, which update the same index.
    IndexLock lock(dir(), IndexFile::tracks);
    ASSERT_FALSE(write_tracks_locked(dir(), {a, b}));
  }
  const auto track = rename_track(dir(), &cloud(), "f1", "新歌", clock);
  ASSERT_FALSE(error_of(track)) << error_of(track)->message;
  EXPECT_EQ(std::get<TrackRow>(track).name, "新歌.mp3");
  // The name changes but the id does not, so the album rename below still finds this row's folder.
  EXPECT_EQ(std::get<TrackRow>(track).file_id, "f1");
  auto renames = fake.requests_to("/files/batch_rename");
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0].form_value("files_new_name[f1]"), "新歌.mp3");

  const auto album = rename_album(dir(), &cloud(), short_id(hash_id("云专辑\x1F未知艺人")), "新云专辑");
  ASSERT_FALSE(error_of(album)) << error_of(album)->message;
  EXPECT_EQ(std::get<AlbumRow>(album).title, "新云专辑");
  renames = fake.requests_to("/files/batch_rename");
  // One more request, not one for each of the two tracks: the album is renamed through their
  // common parent folder c9.
  ASSERT_EQ(renames.size(), 2u);
  EXPECT_EQ(renames[1].form_value("files_new_name[c9]"), "新云专辑");
}

}  // namespace
}  // namespace ovidra::music
