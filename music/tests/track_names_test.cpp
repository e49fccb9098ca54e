/*
 * Checks how file names, cloud items and local files become tracks. The parser is run over a table
 * of names; the two builders are then run on a cloud item and on a file written to a temporary
 * folder. The cloud test changes one item step by step, so its later checks depend on the
 * assignments before them.
 */
#include "music/track_names.h"

#include <gtest/gtest.h>

#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::music {
namespace {

TEST(MusicTrackNames, ParseTable) {
  struct Case {
    std::string_view name;
    ParsedTrackName expected;
  };
  // In "2021 Live" the leading number has four characters, one over the limit, so it stays in the
  // title; "01" has no separator after it and becomes a title too.
  const Case cases[] = {
      {"01 Artist - Title.flac", {"Artist", "Title", 1}},
      {"2021 Live.mp3", {std::nullopt, "2021 Live", std::nullopt}},
      {"07. (Intro).mp3", {std::nullopt, "Intro", 7}},
      {"01.mp3", {std::nullopt, "01", std::nullopt}},
      {"[Live] Song [Remix].mp3", {std::nullopt, "Live] Song [Remix", std::nullopt}},
      {"周杰伦 - 晴天.m4a", {"周杰伦", "晴天", std::nullopt}},
      {" - Title.mp3", {std::nullopt, "- Title", std::nullopt}},
      {"notes.txt", {std::nullopt, "notes.txt", std::nullopt}},
      {".mp3", {std::nullopt, ".mp3", std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_track_name(c.name), c.expected) << c.name;
}

TEST(MusicTrackNames, CloudEntries) {
  cloud115::CloudFileItem item{
      .id = "f9", .name = "SONG.MP3", .size = 12, .parent_id = "c1", .path = "/音乐/ 专辑 /", .pick_code = "pc"};
  const auto track = to_track(item, "标签");
  ASSERT_TRUE(track);
  EXPECT_EQ(track->album, "专辑");
  EXPECT_EQ(track->format, "mp3");
  EXPECT_EQ(track->state, "unmatched");
  EXPECT_EQ(track->size, 12u);
  item.path.reset();
  EXPECT_EQ(to_track(item, " 标签 ")->album, "标签");
  item.pick_code = "";
  EXPECT_FALSE(to_track(item, ""));
  // Put back so that the refusals below come from the name or the folder flag, not from the empty
  // pick code.
  item.pick_code = "pc";
  item.name = "cover.JPG";
  EXPECT_FALSE(to_track(item, ""));
  item.name = ".mp3";
  EXPECT_FALSE(to_track(item, ""));
  item.name = "a.mp3";
  item.is_folder = true;
  EXPECT_FALSE(to_track(item, ""));
}

TEST(MusicTrackNames, LocalFiles) {
  ovidra::testing::TempFolder folder;
  ovidra::testing::write_test_file(folder / "专辑/03 A - B.flac", "xyz");
  const auto track = local_track(folder / "专辑/03 A - B.flac", "L");
  ASSERT_TRUE(track);
  EXPECT_EQ(track->file_id, "local:" + (folder / "专辑/03 A - B.flac").string());
  EXPECT_EQ(track->album, "专辑");
  EXPECT_EQ(track->parent_id, (folder / "专辑").string());
  // The three bytes of "xyz", taken from the file's metadata.
  EXPECT_EQ(track->size, 3u);
  EXPECT_EQ(track->state, "tagged");
  EXPECT_EQ(track->track_no, 3u);
  EXPECT_EQ(track->source_type, "local");
  EXPECT_TRUE(track->updated_at);
  EXPECT_FALSE(local_track(folder / "专辑/missing.mp3", "L"));
}

}  // namespace
}  // namespace ovidra::music
