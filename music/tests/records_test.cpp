/*
 * Checks the JSON form of the music records in both directions. Records go through to_json and a
 * writer and are compared with literal text, so a renamed key or a changed key order fails here.
 * Reading starts from literal text or a written record and must give an equal record or throw
 * RecordError. The track reading rules all start from one bare track and change a single key at a
 * time, so a failure points at that key.
 */
#include "music/records.h"

#include <gtest/gtest.h>

#include "common/json/strict_reader.h"
#include "common/json/writer.h"

namespace ovidra::music {
namespace {

json::Value parse(std::string_view text) { return json::parse_strict(text).value(); }

// The complete text of a track that has only an id, a pick code, a name and a state. Absent
// optional values are written as null instead of being left out, while size and sourceType have
// real defaults.
constexpr std::string_view kBareTrack =
    R"({"fileId":"f1","pickCode":"p1","name":"a.mp3","title":null,"artist":null,"album":null,"cover":null,)"
    R"("albumCover":null,"durationMs":null,"format":null,"trackNo":null,"state":"unmatched","size":0,)"
    R"("artistDisplay":null,"parentId":null,"path":null,"sourceType":"cloud115","sourceId":null,"updatedAt":null,)"
    R"("artistImage":null,"lyric":null,"lyricSource":null})";

TEST(MusicRecords, BareTrackWritesAllKeysInOrderAndRoundTrips) {
  TrackRow track{.file_id = "f1", .pick_code = "p1", .name = "a.mp3", .state = "unmatched"};
  EXPECT_EQ(json::write_compact(to_json(track)), kBareTrack);
  EXPECT_EQ(track_from_json(to_json(track)), track);
}

TEST(MusicRecords, FullTrackRoundTrips) {
  // Values are given by position, so a member added to or moved within TrackRow needs the same
  // change here. The empty pick code must come back as empty text, and 4294967295 is the largest
  // 32-bit track number.
  TrackRow track{"local:/m/晴天.flac",
                 "",
                 "晴天.flac",
                 "晴天",
                 "周",
                 "叶",
                 "c",
                 "ac",
                 1234,
                 "flac",
                 4294967295u,
                 "tagged",
                 99,
                 "周",
                 "/m",
                 "/m/晴天.flac",
                 "local",
                 "local:/m",
                 "1700000000",
                 "img",
                 "歌词\n",
                 "LRCLIB"};
  // Passes through text, unlike the bare track, so the escaping of the newline in the lyric and
  // the non-ASCII names are covered as well.
  EXPECT_EQ(track_from_json(parse(json::write_pretty(to_json(track)))), track);
}

TEST(MusicRecords, TrackReadingRules) {
  auto without = [](std::string_view key) {
    json::Value value = parse(kBareTrack);
    value.erase(std::string(key));
    return value;
  };
  // A missing sourceType is filled in; the five keys below have no default and are refused when
  // absent.
  EXPECT_EQ(track_from_json(without("sourceType")).source_type, "cloud115");
  for (std::string_view key : {"fileId", "pickCode", "name", "state", "size"}) {
    EXPECT_THROW(track_from_json(without(key)), RecordError) << key;
  }
  struct Case {
    std::string_view key;
    std::string_view value;
    bool ok;
  };
  // Values are JSON text. 4294967295 is 2^32-1 and fits, one more does not; size reaches 2^64-1.
  // Nothing is converted: 1.0 is no integer, "5" in quotes is no number, and 3 is no title. An
  // unknown key is ignored whatever it holds.
  const Case cases[] = {
      {"trackNo", "4294967295", true}, {"trackNo", "4294967296", false},
      {"trackNo", "-1", false},        {"trackNo", "1.0", false},
      {"size", "-1", false},           {"size", "18446744073709551615", true},
      {"durationMs", "\"5\"", false},  {"title", "3", false},
      {"unknownKey", "[1]", true},
  };
  for (const auto& c : cases) {
    // Parsed afresh for each case, so a replaced value does not carry over into the next one.
    json::Value value = parse(kBareTrack);
    value[std::string(c.key)] = parse(c.value);
    if (c.ok) {
      EXPECT_NO_THROW(track_from_json(value)) << c.key << "=" << c.value;
    } else {
      EXPECT_THROW(track_from_json(value), RecordError) << c.key << "=" << c.value;
    }
  }
}

TEST(MusicRecords, PrettyFolderListGolden) {
  EXPECT_EQ(json::write_pretty(list_json(std::vector<MusicFolder>{})), "[]");
  const std::vector<MusicFolder> folders{{"local:/音乐", "音乐", "local", "/音乐", 7}};
  EXPECT_EQ(json::write_pretty(list_json(folders)),
            "[\n  {\n    \"cid\": \"local:/音乐\",\n    \"label\": \"音乐\",\n    \"sourceType\": \"local\",\n"
            "    \"root\": \"/音乐\",\n    \"addedAt\": 7\n  }\n]");
}

TEST(MusicRecords, ScanRootsAreTaggedByKind) {
  EXPECT_EQ(json::write_compact(to_json(MusicScanRoot(CloudScanRoot{std::nullopt, "云端根目录", std::nullopt}))),
            R"({"kind":"cloud","parent_id":null,"label":"云端根目录","source_id":null})");
  // Reading does not depend on key order, and a missing optional key means the same as null.
  EXPECT_EQ(scan_root_from_json(parse(R"({"label":"x","kind":"cloud"})")),
            MusicScanRoot(CloudScanRoot{std::nullopt, "x", std::nullopt}));
  const MusicScanRoot local = LocalScanRoot{"/r", "/r/a", "R", "local:/r"};
  EXPECT_EQ(scan_root_from_json(to_json(local)), local);
  EXPECT_THROW(scan_root_from_json(parse(R"({"kind":"ftp","label":"x"})")), RecordError);
  EXPECT_THROW(scan_root_from_json(parse(R"({"label":"x"})")), RecordError);
  // The tag has no default, and a known tag is not enough: this local root gives only three of the
  // four values that LocalScanRoot holds.
  EXPECT_THROW(scan_root_from_json(parse(R"({"kind":"local","root":"/r","label":"R","source_id":"s"})")), RecordError);
}

TEST(MusicRecords, FeaturedListsDefaultEmpty) {
  const auto featured = featured_from_json(parse(R"({"trackIds":["a"]})"));
  // The order by position is album ids, track ids, album order, artist order. Ids are signed, as
  // the -2 below shows.
  EXPECT_EQ(featured, (FeaturedState{{}, {"a"}, {}, {}}));
  EXPECT_EQ(json::write_compact(to_json(FeaturedState{{1}, {}, {}, {-2}})),
            R"({"albumIds":[1],"trackIds":[],"albumOrderIds":[],"artistOrderIds":[-2]})");
}

TEST(MusicRecords, ReplyRecordsCompactForms) {
  EXPECT_EQ(json::write_compact(to_json(MusicScanProgress{"collect", 3, 0, "正在扫描 A"})),
            R"({"phase":"collect","current":3,"total":0,"label":"正在扫描 A"})");
  EXPECT_EQ(
      json::write_compact(to_json(AlbumRow{5, "T", std::nullopt, std::nullopt, "c", std::nullopt, "c", 2})),
      R"({"id":5,"title":"T","artist":null,"artistId":null,"cover":"c","year":null,"fallbackCover":"c","trackCount":2})");
  EXPECT_EQ(json::write_compact(to_json(ArtistRow{6, "N", std::nullopt, "f", 1, 1})),
            R"({"id":6,"name":"N","image":null,"fallbackCover":"f","trackCount":1,"albumCount":1})");
  // The test sets nothing, so the baseDir text and the zero counts come from the record's own
  // defaults.
  EXPECT_EQ(json::write_compact(to_json(MusicLibraryState{})),
            R"({"baseDir":"115 云端音乐库","folders":[],"stats":{"pending":0,"tagged":0,"fingerprinting":0,)"
            R"("enriched":0,"unmatched":0,"total":0},"scanResume":null})");
}

}  // namespace
}  // namespace ovidra::music
