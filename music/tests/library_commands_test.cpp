/*
 * Runs the library commands against real index files in a temporary data folder. The fixture
 * writes four tracks before each test; the commands then read and change the files, and the tests
 * check both the answers and what was stored. Small helpers unwrap results or turn an error into
 * one comparable string. Covered are listing and search, featured entries, ordering, track edits
 * and folders, with the exact error texts.
 */
#include "music/library_commands.h"

#include <gtest/gtest.h>

#include "music/identity.h"
#include "testing/support/temp_data_folder.h"
#include "testing/support/temp_folder.h"

namespace ovidra::music {
namespace {

// The file name is the id plus .mp3, so a search can hit a row by its name even when title and
// artist do not match.
TrackRow track_row(std::string id, std::optional<std::string> title, std::optional<std::string> artist,
                   std::optional<std::string> album) {
  TrackRow row;
  row.file_id = id;
  row.name = id + ".mp3";
  row.title = std::move(title);
  row.artist = std::move(artist);
  row.album = std::move(album);
  row.state = "tagged";
  return row;
}

template <class T>
T ok(Outcome<T> result) {
  if (const auto* error = error_of(result)) {
    // ADD_FAILURE records the error without leaving the function, which an ASSERT could not do
    // here because a value is returned. The test goes on with an empty T, so T needs a default
    // constructor.
    ADD_FAILURE() << error->code << " " << error->message;
    return T{};
  }
  return std::get<T>(std::move(result));
}

template <class T>
std::string code(const Outcome<T>& result) {
  // Success gives an empty string, so a command that wrongly succeeds shows up as a mismatch with
  // the expected text.
  const auto* error = error_of(result);
  return error ? error->code + " " + error->message : "";
}

class MusicCommands : public ::testing::Test {
 protected:
  MusicCommands() {
    // write_tracks_locked expects the caller to hold this lock. It is released at the end of the
    // constructor, before a test runs a command that takes it; the locks are not recursive.
    IndexLock lock(dir(), IndexFile::tracks);
    // t2 and t4 share one album, t1 has its own, and t3 has neither artist nor album, so the four
    // rows make three albums and three artists.
    EXPECT_FALSE(write_tracks_locked(
        dir(), {track_row("t1", "xabcx", "乙", "B"), track_row("t2", "晴天", "甲", "A"),
                track_row("t3", "雨", std::nullopt, std::nullopt), track_row("t4", "Other", "甲", "A")}));
  }
  std::filesystem::path dir() const { return home.app_data_dir(); }
  std::int64_t album(std::string_view title, std::string_view artist) const {
    return short_id(hash_id(std::string(title) + "\x1F" + std::string(artist)));
  }
  static std::vector<std::string> ids(const std::vector<TrackRow>& tracks) {
    std::vector<std::string> out;
    for (const auto& t : tracks) out.push_back(t.file_id);
    return out;
  }
  ovidra::testing::TempDataFolder home;
};

TEST_F(MusicCommands, ListAndSearchTable) {
  struct Case {
    std::optional<std::uint64_t> limit, offset;
    std::optional<std::string> search;
    std::vector<std::string> expected;
  };
  // A limit of 0 still gives one row, and an offset past the end gives none. The search text is
  // trimmed and ignores case: "  ABC " finds xabcx. Artist, file name and album are searched too;
  // "a" finds t2 and t4 through album A.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, {"t3", "t1", "t2", "t4"}},
      {0, std::nullopt, std::nullopt, {"t3"}},
      {2, 1, std::nullopt, {"t1", "t2"}},
      {std::nullopt, 9, std::nullopt, {}},
      {std::nullopt, std::nullopt, "  ABC ", {"t1"}},
      {std::nullopt, std::nullopt, "甲", {"t2", "t4"}},
      {std::nullopt, std::nullopt, "t3.MP3", {"t3"}},
      {99'999, std::nullopt, "a", {"t1", "t2", "t4"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(ok(list_tracks(dir(), c.limit, c.offset, c.search))), c.expected);
  // The answer follows the library's order rather than the request's, names t1 once and skips the
  // unknown id.
  EXPECT_EQ(ids(ok(tracks_by_ids(dir(), {"t4", "t1", "t1", "zz"}))), (std::vector<std::string>{"t1", "t4"}));
}

// The listing kept between calls follows every change of the index: an edit made here, a
// rescan's rewrite, and a file replaced from outside.
TEST_F(MusicCommands, ListingFollowsEveryIndexChange) {
  // This first call fills the kept listing; a stale copy would make the checks after each change
  // below fail.
  EXPECT_EQ(ids(ok(list_tracks(dir(), std::nullopt, std::nullopt, "晴天"))), std::vector<std::string>{"t2"});
  ok(update_track_fields(dir(), "t2", "阴天", "甲", "A"));
  EXPECT_TRUE(ok(list_tracks(dir(), std::nullopt, std::nullopt, "晴天")).empty());
  EXPECT_EQ(ids(ok(list_tracks(dir(), std::nullopt, std::nullopt, "阴天"))), std::vector<std::string>{"t2"});
  // This write bypasses write_tracks_locked, so the process's write counter stays the same and the
  // change has to be noticed from the file itself. The new row has no title and is found by its
  // file name.
  home.write_file("music-tracks.json",
                  R"([{"fileId":"n1","pickCode":"","name":"晴天.mp3","state":"unmatched","size":1}])");
  EXPECT_EQ(ids(ok(list_tracks(dir(), std::nullopt, std::nullopt, "晴天"))), std::vector<std::string>{"n1"});
  home.write_file("music-tracks.json", "[] broken");
  const auto broken = list_tracks(dir(), std::nullopt, std::nullopt, std::nullopt);
  // An unreadable index must give its error, not the listing kept from the last good read.
  ASSERT_TRUE(error_of(broken));
  EXPECT_EQ(error_of(broken)->code, "music_storage_invalid");
}

TEST_F(MusicCommands, FeaturedTracksAndAlbums) {
  EXPECT_EQ(ok(set_featured_track(dir(), " t1 ", true)).tracks.size(), 1u);
  const auto view = ok(set_featured_track(dir(), "t2", true));
  // A newly featured track goes to the front.
  EXPECT_EQ(ids(view.tracks), (std::vector<std::string>{"t2", "t1"}));
  // Featuring t1 again moves it to the front instead of adding it a second time.
  EXPECT_EQ(ids(ok(set_featured_track(dir(), "t1", true)).tracks), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(code(set_featured_track(dir(), "", true)), "music_track_missing 精选曲目缺少文件标识");
  // An id that is not in the library is refused even when the call would take it off the list.
  EXPECT_EQ(code(set_featured_track(dir(), "nope", false)), "music_track_missing 音乐库中找不到需要加入精选的曲目");

  const std::int64_t full = hash_id("A\x1F甲");
  const auto albums = ok(set_featured_album(dir(), full, true));
  ASSERT_EQ(albums.albums.size(), 1u);
  EXPECT_EQ(albums.albums[0].id, album("A", "甲"));
  // The command was given the full hash but stores the short id, the form the album rows carry.
  EXPECT_EQ(ok(read_featured(dir())).album_ids, std::vector<std::int64_t>{album("A", "甲")});
  EXPECT_TRUE(ok(set_featured_album(dir(), album("A", "甲"), false)).albums.empty());
  EXPECT_EQ(code(set_featured_album(dir(), 5, true)), "music_album_missing 音乐库中找不到需要加入精选的专辑");
}

TEST_F(MusicCommands, ReorderKindsAndErrors) {
  const auto a = std::to_string(album("A", "甲"));
  const auto b = std::to_string(album("B", "乙"));
  // Without a target the item goes to the end. No order was stored yet, so the command first has
  // to take in the current albums, which is why all three ids are stored afterwards.
  ok(reorder(dir(), " album ", b, std::nullopt));
  auto featured = ok(read_featured(dir()));
  EXPECT_EQ(featured.album_order_ids.back(), album("B", "乙"));
  EXPECT_EQ(featured.album_order_ids.size(), 3u);
  EXPECT_EQ(ok(list_albums(dir())).back().title, "B");
  // B stood last and now moves before A, which was first, so B leads the list. Spaces around an id
  // are accepted.
  ok(reorder(dir(), "album", b, "  " + a));
  EXPECT_EQ(ok(list_albums(dir())).front().title, "B");
  // A leading plus sign is accepted, and ordering an album that is not yet featured adds it to the
  // featured list.
  ok(reorder(dir(), "featured-album", "+" + a, std::nullopt));
  EXPECT_EQ(ok(load_featured_view(dir())).albums.size(), 1u);
  // Unlike set_featured_track, ordering does not check the library: the unknown t9 is stored as
  // given.
  ok(reorder(dir(), "featured-track", "t9", std::nullopt));
  EXPECT_EQ(ok(read_featured(dir())).track_ids, std::vector<std::string>{"t9"});

  struct Case {
    std::string kind, item;
    std::optional<std::string> before;
    std::string expected;
  };
  // Kinds are case-sensitive. An id must be a whole number: a bare sign, trailing letters, a
  // fraction or an empty text fail, and so does the twenty-digit value, which exceeds the 64-bit
  // maximum 9223372036854775807. A bad target has its own message, apart from a bad item.
  const Case cases[] = {
      {"Album", "1", std::nullopt, "music_reorder_kind_invalid 音乐排序类型无效"},
      {"album", "12a", std::nullopt, "music_album_missing 专辑标识无效"},
      {"album", "+", std::nullopt, "music_album_missing 专辑标识无效"},
      {"album", "99999999999999999999", std::nullopt, "music_album_missing 专辑标识无效"},
      {"album", "1", "x", "music_album_missing 目标专辑标识无效"},
      {"featured-album", "", std::nullopt, "music_album_missing 精选专辑标识无效"},
      {"artist", "-", std::nullopt, "music_artist_missing 艺人标识无效"},
      {"artist", "1", "1.5", "music_artist_missing 目标艺人标识无效"},
  };
  const auto before = ok(read_featured(dir()));
  for (const auto& c : cases) EXPECT_EQ(code(reorder(dir(), c.kind, c.item, c.before)), c.expected) << c.kind;
  // Refused commands leave the stored state exactly as it was.
  EXPECT_EQ(ok(read_featured(dir())), before);
}

TEST_F(MusicCommands, TrackEditsRemovalAndReports) {
  // The title is trimmed, and the blank artist and album are cleared. The title alone keeps the
  // row tagged, so the count stays at 4.
  auto state = ok(update_track_fields(dir(), "t2", "  新标题 ", "", " "));
  EXPECT_EQ(state.stats.tagged, 4u);
  // With every field blank the row becomes unmatched and turns up in the unmatched report.
  state = ok(update_track_fields(dir(), "t4", "", "", ""));
  EXPECT_EQ(state.stats.unmatched, 1u);
  const auto unmatched = ok(list_unmatched(dir()));
  ASSERT_EQ(unmatched.size(), 1u);
  EXPECT_EQ(unmatched[0]["reason"], "文件名未解析出艺人和曲名");
  const auto t2 = ok(tracks_by_ids(dir(), {"t2"}))[0];
  EXPECT_EQ(t2.title, "新标题");
  EXPECT_FALSE(t2.artist);
  EXPECT_FALSE(t2.artist_display);
  EXPECT_EQ(code(update_track_fields(dir(), "zz", "", "", "")), "music_track_missing 音乐库中找不到需要编辑的曲目");

  ok(set_featured_track(dir(), "t1", true));
  EXPECT_EQ(ok(remove_track(dir(), "t1")).stats.total, 3u);
  // Removing the track also takes it off the featured list, so no stale id stays behind.
  EXPECT_TRUE(ok(read_featured(dir())).track_ids.empty());
  EXPECT_EQ(code(remove_track(dir(), "t1")), "music_track_missing 音乐库中找不到需要移除的曲目");
  // An empty status means success; the id is trimmed here as well.
  EXPECT_FALSE(report_play(dir(), " t2 "));
  EXPECT_EQ(report_play(dir(), "t1")->message, "音乐库中找不到这首曲目");
  EXPECT_FALSE(update_duration(dir(), "t2", 0));
  // Zero is stored as a value and is not treated as an absent duration.
  EXPECT_EQ(ok(tracks_by_ids(dir(), {"t2"}))[0].duration_ms, 0u);
}

TEST_F(MusicCommands, SnapshotAndArtistViews) {
  const auto snap = ok(snapshot(dir()));
  EXPECT_EQ(ids(snap.tracks), (std::vector<std::string>{"t3", "t1", "t2", "t4"}));  // 乙 sorts before 甲
  EXPECT_EQ(snap.albums.size(), 3u);
  EXPECT_EQ(snap.artists.size(), 3u);
  const std::int64_t jia = short_id(hash_id("甲"));
  // The short id is used here and the full hash in the next check; both must find the same artist.
  EXPECT_EQ(ok(tracks_for_artist(dir(), jia)).size(), 2u);
  EXPECT_EQ(ok(list_artist_albums(dir(), hash_id("甲"))).size(), 1u);
  // An unknown album id gives an empty list, not an error.
  EXPECT_EQ(ok(list_album_tracks(dir(), 42)).size(), 0u);
}

TEST_F(MusicCommands, Folders) {
  runtime::ManualClock clock;
  EXPECT_EQ(code(add_cloud_folder(dir(), "  ", "", clock)), "music_folder_missing 音乐库文件夹缺少目录标识");
  auto state = ok(add_cloud_folder(dir(), " c1 ", "", clock));
  // The blank label is replaced by a default name, and the id is stored without its spaces.
  EXPECT_EQ(state.folders[0].label, "115 音乐文件夹");
  EXPECT_EQ(state.folders[0].added_at, 1'700'000'000'000u);
  state = ok(add_cloud_folder(dir(), "c1", "爵士", clock));
  // Adding the same id again updates the label of the existing entry and creates no second one.
  EXPECT_EQ(state.folders.size(), 1u);
  EXPECT_EQ(state.folders[0].label, "爵士");
  EXPECT_EQ(code(add_local_folder(dir(), " ", "", clock)), "music_local_folder_missing 音乐库本地目录不能为空");
  EXPECT_EQ(code(add_local_folder(dir(), "/no/such/dir", "", clock)),
            "music_local_folder_invalid 所选本地目录不存在或不可读取");
  // A NUL would cut the path short at the system call: the stored root would never scan.
  for (const std::string& hostile : {std::string("/\0/etc", 6), std::string("\0", 1), std::string("/tmp\0", 5)}) {
    // The explicit lengths in the list above keep the NUL bytes; built from a plain literal, the
    // strings would end at the first one.
    EXPECT_EQ(code(add_local_folder(dir(), hostile, "", clock)),
              "music_local_folder_invalid 所选本地目录不存在或不可读取");
  }
  // Adding c1 once more changes nothing in number, so the answer serves to count the stored
  // folders.
  EXPECT_EQ(ok(add_cloud_folder(dir(), "c1", "爵士", clock)).folders.size(), 1u) << "nothing else was stored";
  state = ok(add_local_folder(dir(), "/", "", clock));
  // The root path has no last folder name to use, so the default label applies. The id is the path
  // with local: in front.
  EXPECT_EQ(state.folders[0].label, "本地音乐目录");
  EXPECT_EQ(state.folders[0].cid, "local:/");
  ovidra::testing::TempFolder picked{"picked"};
  std::filesystem::create_directory(picked / "爵士乐");
  state = ok(add_local_folder(dir(), (picked / "爵士乐").string() + "//", "", clock));
  EXPECT_EQ(state.folders[0].label, "爵士乐") << "a path ending in separators is named by its last folder";
  // Three folders were stored: c1, the root and the picked one. Two remain.
  EXPECT_EQ(ok(remove_folder(dir(), "c1")).folders.size(), 2u);
}

}  // namespace
}  // namespace ovidra::music
