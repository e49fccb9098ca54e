/*
 * Tests the path from an audio file's tags to the album and artist lists. The first tests call the
 * steps one by one: reading tags, applying them to a track row and storing an embedded cover. The
 * last one adds a local folder, scans it and reads the lists back from the index, so it depends on
 * those steps working together. Expected values come from generated audio files and a picture that
 * lies beside them.
 */
#include "music/audio_tags.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "music/embedded_covers.h"
#include "music/identity.h"
#include "music/library_commands.h"
#include "music/scan.h"
#include "music/track_names.h"
#include "testing/paths/build_paths.h"
#include "testing/support/recording_emitter.h"
#include "testing/support/temp_data_folder.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::music {
namespace {

namespace fs = std::filesystem;

const fs::path kAudio = ovidra::testing::build_path(OVIDRA_MUSIC_AUDIO_DIR);

// value() throws when the picture cannot be read, so a lost fixture fails the test instead of
// comparing covers with an empty string.
std::string cover_bytes() { return ovidra::testing::read_test_file(kAudio / "cover.jpg").value(); }

// One file for each container, since MP3, FLAC and M4A store text, track numbers and pictures in
// different ways; the result must look the same.
TEST(MusicAudioTags, ReadFromGeneratedFiles) {
  struct Case {
    const char* file;
    const char* title;
    const char* artist;
    const char* album;
    std::uint32_t track_no;
  };
  const Case cases[] = {
      {"tagged.mp3", "晴天", "周杰伦", "叶惠美", 3},
      {"tagged.flac", "东风破", "周杰伦", "叶惠美", 4},
      {"tagged.m4a", "Blue", "Ocean", "Tides", 7},
  };
  for (const auto& c : cases) {
    const auto tags = read_audio_tags(kAudio / c.file);
    ASSERT_TRUE(tags) << c.file;
    EXPECT_EQ(tags->title, c.title) << c.file;
    EXPECT_EQ(tags->artist, c.artist) << c.file;
    EXPECT_EQ(tags->album, c.album) << c.file;
    EXPECT_EQ(tags->track_no, c.track_no) << c.file;
    // The cover must be the picture's exact bytes, because the stored file is later compared with
    // them as well.
    EXPECT_EQ(tags->cover, cover_bytes()) << c.file;
  }
}

TEST(MusicAudioTags, UntaggedNonMediaAndSpecialFiles) {
  const auto plain = read_audio_tags(kAudio / "plain.mp3");
  // Audio without tags is a success with empty fields, while the files below that are not audio
  // give no result at all.
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->title || plain->artist || plain->album || plain->track_no || plain->cover);

  ovidra::testing::TempFolder folder;
  ovidra::testing::write_test_file(folder / "text.mp3", "not audio at all");
  // The .mp3 extension is not enough: the content has to be audio.
  EXPECT_FALSE(read_audio_tags(folder / "text.mp3"));
  EXPECT_FALSE(read_audio_tags(folder / "missing.mp3"));
  // A named pipe would block an open; it is refused without being opened.
  ASSERT_EQ(::mkfifo((folder / "pipe.mp3").c_str(), 0600), 0);
  EXPECT_FALSE(read_audio_tags(folder / "pipe.mp3"));
}

TEST(MusicAudioTags, TagsReplaceNameValuesAndDecideTheState) {
  TrackRow track;
  track.title = "B";
  track.artist = "A";
  track.artist_display = "A";
  track.album = "文件夹";
  track.track_no = 1;
  track.state = "tagged";
  // Only the title and number are supplied. They replace "B" and 1, while the artist and album
  // taken from the names survive because absent tags overwrite nothing.
  apply_audio_tags(track, AudioTags{.title = "真名", .track_no = 9});
  EXPECT_EQ(track.title, "真名");
  EXPECT_EQ(track.artist, "A");
  EXPECT_EQ(track.album, "文件夹");
  EXPECT_EQ(track.track_no, 9u);
  EXPECT_EQ(track.state, "tagged");

  TrackRow untitled{.file_id = "x", .name = "x.mp3", .state = "unmatched"};
  apply_audio_tags(untitled, AudioTags{.artist = "歌手", .album = "专辑"});
  // The artist tag also fills artist_display, which was empty in this row.
  EXPECT_EQ(untitled.artist_display, "歌手");
  EXPECT_EQ(untitled.state, "unmatched");  // still no title
  // This call brings only a title; the artist set by the previous call is still in the row, and
  // the state now changes to tagged.
  apply_audio_tags(untitled, AudioTags{.title = "歌"});
  EXPECT_EQ(untitled.state, "tagged");
}

TEST(MusicEmbeddedCovers, StoredOnceAsAssetFile) {
  ovidra::testing::TempDataFolder home;
  const auto url = store_embedded_cover(home.app_data_dir(), cover_bytes());
  ASSERT_TRUE(url);
  // The absolute path is percent-encoded into the URL, so its leading slash appears as %2F.
  ASSERT_TRUE(url->starts_with("asset://localhost/%2F")) << *url;
  EXPECT_TRUE(url->ends_with(".jpg")) << *url;
  // Storing the same bytes again must give the same URL and, as the count below shows, no second
  // file.
  EXPECT_EQ(store_embedded_cover(home.app_data_dir(), cover_bytes()), url);
  const fs::path folder = home.app_data_dir() / kCoverFolder;
  ASSERT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_EQ(ovidra::testing::read_test_file(fs::directory_iterator(folder)->path()), cover_bytes());
  // SVG text is refused as a cover, so nothing is returned for it.
  EXPECT_FALSE(store_embedded_cover(home.app_data_dir(), "<svg/>"));
}

// Tagged files group by their tags whatever folder they lie in; untagged ones by their file and
// folder names.
TEST(MusicAudioTags, ScanGroupsAlbumsAndArtistsWithAndWithoutTags) {
  ovidra::testing::TempDataFolder home;
  ovidra::testing::TempFolder music{"music-tags"};
  for (const auto& [from, to] : {std::pair{"tagged.mp3", "乱放/a.mp3"},
                                 {"tagged.flac", "别处/b.flac"},
                                 {"tagged.m4a", "别处/c.m4a"},
                                 {"plain.mp3", "散曲/05 某人 - 某歌.mp3"}}) {
    fs::create_directories((music / to).parent_path());
    fs::copy_file(kAudio / from, music / to);
  }
  runtime::ManualClock clock;
  // The folder must be registered before the scan, which takes its sources from the stored folder
  // list.
  ASSERT_FALSE(error_of(add_local_folder(home.app_data_dir(), music.path().string(), "", clock)));
  ovidra::testing::RecordingEmitter events;
  runtime::SharedFlag cancel;
  // A local source needs no cloud state, so null is passed for it; the empty filter leaves the
  // scan unrestricted to one source.
  const auto scanned = scan_library(ScanContext{home.app_data_dir(), events, cancel, nullptr, clock}, std::nullopt);
  ASSERT_FALSE(error_of(scanned)) << error_of(scanned)->code;
  // The count includes plain.mp3: its file name yields an artist and a title, which is enough for
  // the tagged state.
  EXPECT_EQ(std::get<MusicScanSummary>(scanned).tagged, 4u);

  const auto albums = std::get<std::vector<AlbumRow>>(list_albums(home.app_data_dir()));
  ASSERT_EQ(albums.size(), 3u);
  // Albums follow the bytewise order of their keys, so the Latin title precedes the Chinese ones.
  EXPECT_EQ(albums[0].title, "Tides");
  EXPECT_EQ(albums[0].artist, "Ocean");
  EXPECT_EQ(albums[1].title, "叶惠美");
  EXPECT_EQ(albums[1].track_count, 2u);
  EXPECT_EQ(albums[2].title, "散曲");
  EXPECT_EQ(albums[2].artist, "某人");
  EXPECT_FALSE(albums[2].cover);
  ASSERT_TRUE(albums[1].cover);
  EXPECT_EQ(albums[0].cover, albums[1].cover);  // one picture, one file

  const auto artists = std::get<std::vector<ArtistRow>>(list_artists(home.app_data_dir()));
  ASSERT_EQ(artists.size(), 3u);
  EXPECT_EQ(artists[0].name, "Ocean");
  EXPECT_EQ(artists[1].name, "周杰伦");
  EXPECT_EQ(artists[1].track_count, 2u);
  // Two tracks but one album: the MP3 and the FLAC lie in different folders, yet their tags agree.
  EXPECT_EQ(artists[1].album_count, 1u);
  EXPECT_EQ(artists[2].name, "某人");

  const auto album_tracks = std::get<std::vector<TrackRow>>(list_album_tracks(home.app_data_dir(), albums[1].id));
  ASSERT_EQ(album_tracks.size(), 2u);
  // The tag numbers 3 and 4 reach the index; the untagged file's 05 belongs to another album.
  for (const auto& track : album_tracks) EXPECT_TRUE(track.track_no == 3u || track.track_no == 4u);
}

}  // namespace
}  // namespace ovidra::music
