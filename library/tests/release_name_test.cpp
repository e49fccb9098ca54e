/*
 * Checks how a media file name is turned into a title, year, series hint, episode position and
 * technical facts. The large table sends its rows through two separate calls, one that parses the
 * name and one that finds the position, so the two answers can differ within a row. The later
 * tests follow the parsed name onward: into the JSON preview, into the TMDB query, and into
 * metadata inferred from a file together with its directory. The tests share no state, and a
 * failed row prints its input and lets the loop go on.
 */
#include "library/names/release_name.h"

#include <gtest/gtest.h>

#include "common/json/writer.h"

namespace ovidra::library {
namespace {

// Rows are filled by position, so the field order here must match the table. The series hint and
// the position are expected separately: "Show.S2E+7.mkv" has tv false yet position 2, 7, while
// "Show S01E02.mkv" has tv true and no position. An empty title means that nothing was left after
// the tags were taken out, as for "1080p.mkv".
struct NameCase {
  const char* input;
  const char* title;
  const char* year;  // null: none
  bool tv;
  int season;  // -1: no position
  // Read when season is 0 or more. The value is cast to 16 bits, so 65535 is the largest that can
  // be expected; the row with e65536 therefore expects no position.
  int episode;
};

// Real-world naming styles: scene films and episodes, fan-sub groups, CJK titles, packs.
const NameCase kNames[] = {
    {"Blue.Harbor.2019.1080p.BluRay.x264.mkv", "Blue Harbor", "2019", false, -1, -1},
    {"Blue.Harbor.S01E02.720p.WEB-DL.mkv", "Blue Harbor", nullptr, true, 1, 2},
    {"The.Movie.2019.mkv", "The", "2019", false, -1, -1},
    {"S01E01.mkv", "S01E01", nullptr, true, 1, 1},
    {"2012.mkv", "2012", "2012", false, -1, -1},
    {"1080p.mkv", "", nullptr, false, -1, -1},
    {"电视剧.某剧.第2季.mkv", "某剧", nullptr, true, -1, -1},
    {"动画 某片 2020.mp4", "某片", "2020", false, -1, -1},
    {"[组名] 片名 (1999).mkv", "组名 片名", "1999", false, -1, -1},
    {"Harbor.1899.mkv", "Harbor 1899", nullptr, false, -1, -1},
    {"第二季 某剧.mkv", "第二季 某剧", nullptr, false, -1, -1},
    {"字幕组 作品.mkv", "字幕组 作品", nullptr, false, -1, -1},
    {"Show.E05.mkv", "Show", nullptr, true, 1, 5},
    {"Show.EP12.mkv", "Show", nullptr, true, 1, 12},
    {"Show.Episode3.mkv", "Show", nullptr, true, 1, 3},
    {"Show.S2E+7.mkv", "Show S2E+7", nullptr, false, 2, 7},
    {"Show S01E02.mkv", "Show", nullptr, true, -1, -1},
    {"Show.S01E70000.mkv", "Show", nullptr, true, -1, -1},
    {"Northern.Lights.S03E10.1080p.AMZN.WEB-DL.DDP5.1.H.264-NTb.mkv", "Northern Lights", nullptr, true, 3, 10},
    {"Quiet.Rivers.2021.2160p.UHD.BluRay.REMUX.HDR.HEVC.Atmos-GRP.mkv", "Quiet Rivers", "2021", false, -1, -1},
    {"Old.Town.1984.720p.BRRip.XviD.AC3-FGT.avi", "Old Town", "1984", false, -1, -1},
    {"Paper.Moon.S02.1080p.WEB-DL.mkv", "Paper Moon", nullptr, true, -1, -1},
    {"Paper.Moon.S02.Complete.mkv", "Paper Moon", nullptr, true, -1, -1},
    {"[SweetSub] Kaze no Uta - 05 [1080p][CHS].mp4", "SweetSub Kaze no Uta 05", nullptr, false, -1, -1},
    {"[Nekomoe kissaten] Hoshi no Koe [12][1080p].mkv", "Nekomoe kissaten Hoshi no Koe 12", nullptr, false, -1, -1},
    {"【字幕组】某动画 第01话.mp4", "【字幕组】某动画 第01话", nullptr, false, -1, -1},
    {"流浪星球.2019.1080p.国语中字.mp4", "流浪星球", "2019", false, -1, -1},
    {"长安十二时辰.第1集.mp4", "长安十二时辰 第1集", nullptr, false, -1, -1},
    {"美剧.纸牌之家.S01E03.mkv", "纸牌之家", nullptr, true, 1, 3},
    {"韩剧 春日 E07 中字.mp4", "春日", nullptr, true, -1, -1},
    {"韩剧.春日.E07.中字.mp4", "春日", nullptr, true, 1, 7},
    {"日剧.晨光.全10季.mkv", "晨光", nullptr, true, -1, -1},
    {"纪录片.蓝色星球.2001.mkv", "蓝色星球", "2001", false, -1, -1},
    {"电影 霸王别姬 1993 4K.mkv", "霸王别姬", "1993", false, -1, -1},
    {"霸王别姬.Farewell.My.Concubine.1993.BluRay.mkv", "霸王别姬 Farewell My Concubine", "1993", false, -1, -1},
    {"Some.Film.2008.PROPER.1080p.mkv", "Some Film", "2008", false, -1, -1},
    {"Some.Film.PROPER.2008.mkv", "Some Film", nullptr, false, -1, -1},
    {"Some_Film_2008_1080p.mkv", "Some Film", "2008", false, -1, -1},
    {"Some-Film-(2008)-[1080p].mkv", "Some Film", "2008", false, -1, -1},
    {"Some Film {2008} 1080p.mkv", "Some Film", "2008", false, -1, -1},
    {"some.show.s1e.mkv", "some show", nullptr, true, -1, -1},
    {"some.show.s10e100.mkv", "some show", nullptr, true, 10, 100},
    {"Some.Show.S01E01-E02.1080p.mkv", "Some Show", nullptr, true, 1, 1},
    {"Some.Show.S01E01E02.mkv", "Some Show S01E01E02", nullptr, false, -1, -1},
    {"Some.Show.1x05.mkv", "Some Show 1x05", nullptr, false, -1, -1},
    {"Some.Show.2019.S01E05.mkv", "Some Show", "2019", false, 1, 5},
    {"Tv.Some.Show.mkv", "Some Show", nullptr, false, -1, -1},
    {"Series.Some.Show.mkv", "Some Show", nullptr, false, -1, -1},
    {"超女.S01E01.mkv", "超女", nullptr, true, 1, 1},
    {"Alien.Covenant.2017.DUAL.AUDIO.mkv", "Alien Covenant", "2017", false, -1, -1},
    {"Great.Title.MULTI.2017.mkv", "Great Title", nullptr, false, -1, -1},
    {"Movie.Title.2017.mkv", "Title", "2017", false, -1, -1},
    {"Great.Title.x265.10bit.mkv", "Great Title", nullptr, false, -1, -1},
    {"/media/films/Lost City (2016)/Lost.City.2016.mkv", "Lost City", "2016", false, -1, -1},
    {"/media/tv/Harbor/Season 1/Harbor.S01E09.mkv", "Harbor", nullptr, true, 1, 9},
    {"Harbor.s01e09.HDTV.mp4", "Harbor", nullptr, true, 1, 9},
    {"Harbor.EP001.mp4", "Harbor", nullptr, true, 1, 1},
    {"Harbor.Episode.12.mp4", "Harbor Episode 12", nullptr, false, -1, -1},
    {"Harbor.e65535.mp4", "Harbor", nullptr, true, 1, 65535},
    {"Harbor.e65536.mp4", "Harbor", nullptr, true, -1, -1},
    {"Harbor Trailer.mp4", "Harbor Trailer", nullptr, false, -1, -1},
    {"千与千寻.Spirited.Away.2001.BluRay.1080p.x264.AAC.简中.mkv", "千与千寻 Spirited Away", "2001", false, -1, -1},
    {"英剧.神探.第4季.S04E01.mkv", "神探", nullptr, true, 4, 1},
    {"剧集 某某 S02E03.mp4", "某某", nullptr, true, -1, -1},
    {"国产剧.人世间.2022.mp4", "人世间", "2022", false, -1, -1},
    {"Ｆｉｌｍ　２０２０.mkv", "Ｆｉｌｍ ２０２０", nullptr, false, -1, -1},
    {".hidden", "hidden", nullptr, false, -1, -1},
    {"The.Matrix.1999.Criterion.REMUX.mkv", "The Matrix", "1999", false, -1, -1},
    {"Movie.WEBRip.2020.mkv", "Movie 2020", nullptr, false, -1, -1},
    {"人人影视.某剧.mp4", "某剧", nullptr, false, -1, -1},
};

// Uses EXPECT checks throughout, so one bad row does not hide the rows after it. A new naming
// style needs just a new table row, with both the parsed name and the position filled in.
TEST(ReleaseNames, TableOfRealWorldNames) {
  for (const NameCase& c : kNames) {
    // The input may be a full path. "/media/films/Lost City (2016)/Lost.City.2016.mkv" must give
    // "Lost City" once, so the folder names do not leak into the title.
    const ParsedMediaName parsed = parse_media_name(c.input);
    EXPECT_EQ(parsed.title, c.title) << c.input;
    // A null year has to become nullopt before a std::string is built, because constructing a
    // std::string from a null pointer is undefined behaviour.
    EXPECT_EQ(parsed.year, c.year ? std::optional<std::string>(c.year) : std::nullopt) << c.input;
    EXPECT_EQ(parsed.tv_hint, c.tv) << c.input;
    // Works from the raw input and not from the parsed result, which is why a marker left standing
    // in the title, as in "Show S2E+7", can still give a position.
    const auto position = episode_position(c.input);
    if (c.season < 0) {
      EXPECT_FALSE(position) << c.input;
    } else {
      // The casts are needed because brace initialisation rejects narrowing an int variable to 16
      // bits. The outer parentheses keep the comma inside the braces from splitting the macro's
      // arguments.
      EXPECT_EQ(position,
                (EpisodePosition{static_cast<std::uint16_t>(c.season), static_cast<std::uint16_t>(c.episode)}))
          << c.input;
    }
  }
}

TEST(ReleaseNames, PreviewObject) {
  // The blanks around the name are trimmed first, and the trimmed text is what comes back as
  // "input".
  const auto preview = file_name_preview("  Blue.Harbor.2019.1080p.BluRay.x264.mkv ", "");
  ASSERT_TRUE(preview);
  // Comparing the written text fixes the key order as well as the values. Facts that were not
  // found stay in the object as null instead of being left out, and tags are normalised: 1080p
  // becomes "1080P" and x264 becomes "H.264".
  EXPECT_EQ(json::write_compact(*preview),
            R"({"input":"Blue.Harbor.2019.1080p.BluRay.x264.mkv","matchQuery":"Blue Harbor","preferredKind":"电影",)"
            R"("year":"2019","season":null,"episode":null,"mediaRole":"main","extraType":null,)"
            R"("technical":{"resolution":"1080P","hdr":null,"videoCodec":"H.264","audioCodec":null,"edition":null,)"
            R"("hasSubtitleHint":false}})");
  const auto episode = file_name_preview("超女.S01E03.mkv", "");
  ASSERT_TRUE(episode);
  // matchQuery holds the rewritten search text, not the title. The S01E03 marker makes this a
  // series, and that is what triggers the rewrite.
  EXPECT_EQ((*episode)["matchQuery"], "Supergirl");
  EXPECT_EQ((*episode)["preferredKind"], "电视剧");
  EXPECT_EQ((*episode)["season"], 1);
  EXPECT_EQ((*episode)["episode"], 3);
  // U+3000, the ideographic space, counts as blank, so trimming leaves nothing and no preview is
  // made.
  EXPECT_FALSE(file_name_preview(" \u3000 ", ""));
}

// The third field is the series hint. The same title "超女" is rewritten with true and passed
// through unchanged with false, so a film of that name is still searched under its own title.
TEST(ReleaseNames, QueryRewritesSupergirlOnlyForSeries) {
  EXPECT_EQ(tmdb_query({"超女", std::nullopt, true}), "Supergirl");
  EXPECT_EQ(tmdb_query({"女超人", std::nullopt, true}), "Supergirl");
  EXPECT_EQ(tmdb_query({"超女", std::nullopt, false}), "超女");
  // Matching text is trimmed, put in lower case, and has runs of blanks folded into one space; the
  // ideographic space is treated like an ordinary one.
  EXPECT_EQ(normalize_match_text("  The\u3000QUICK  Fox "), "the quick fox");
}

TEST(ReleaseNames, InferredMetadata) {
  struct Case {
    const char* file;
    const char* directory;
    const char* role;
    const char* extra;
    const char* resolution;
    const char* hdr;
    const char* video;
    const char* audio;
    const char* edition;
    bool subtitles;
  };
  // The file name and the directory can each decide a result: "clip.mkv" counts as an extra under
  // /m/Film/Extras, and "Film.mkv" gets its subtitle hint under /m/Subs. When a name carries two
  // HDR tags, one wins: HDR10+ with DV expects "Dolby Vision". Null in a row means that the fact
  // must be absent.
  const Case cases[] = {
      {"Movie.Deleted.Scenes.mkv", "", "extra", "删减片段", nullptr, nullptr, nullptr, nullptr, nullptr, false},
      {"clip.mkv", "/m/Film/Extras", "extra", "其他附加内容", nullptr, nullptr, nullptr, nullptr, nullptr, false},
      {"Movie.2160p.HDR10+.DV.mkv", "", "main", nullptr, "4K", "Dolby Vision", nullptr, nullptr, nullptr, false},
      {"Movie.DTS-HD.MA.mkv", "", "main", nullptr, nullptr, nullptr, nullptr, "DTS-HD", nullptr, false},
      {"plain.mkv", "/m", "main", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false},
      {"Film.Featurette.mkv", "", "extra", "花絮", nullptr, nullptr, nullptr, nullptr, nullptr, false},
      {"Film-Official_Trailer.mp4", "", "extra", "预告片", nullptr, nullptr, nullptr, nullptr, nullptr, false},
      {"Behind_the_Scenes.mkv", "", "extra", "幕后", nullptr, nullptr, nullptr, nullptr, nullptr, false},
      {"Film.4320p.AV1.Atmos.Directors Cut.chs.mkv", "", "main", nullptr, "8K", nullptr, "AV1", "Dolby Atmos",
       "导演剪辑版", true},
      {"Film.1080p.x265.EAC3.Extended.mkv", "", "main", nullptr, "1080P", nullptr, "HEVC", "Dolby Digital Plus",
       "加长版", false},
      {"Film.720p.HLG.h.264.AAC.院线版.字幕.mkv", "", "main", nullptr, "720P", "HLG", "H.264", "AAC", "院线版", true},
      {"Film.mkv", "/m/Subs", "main", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true},
  };
  // This and the next helper map a missing value to the same marker, so an empty optional equals a
  // null pointer in the row and a mismatch prints readable text.
  auto text = [](const std::optional<std::string>& value) { return value.value_or("<none>"); };
  auto want = [](const char* value) { return std::string(value ? value : "<none>"); };
  for (const Case& c : cases) {
    const LibraryMetadata metadata = infer_media_metadata(c.file, c.directory);
    EXPECT_EQ(metadata.media_role, c.role) << c.file;
    EXPECT_EQ(text(metadata.extra_type), want(c.extra)) << c.file;
    EXPECT_EQ(text(metadata.technical.resolution), want(c.resolution)) << c.file;
    EXPECT_EQ(text(metadata.technical.hdr), want(c.hdr)) << c.file;
    EXPECT_EQ(text(metadata.technical.video_codec), want(c.video)) << c.file;
    EXPECT_EQ(text(metadata.technical.audio_codec), want(c.audio)) << c.file;
    EXPECT_EQ(text(metadata.technical.edition), want(c.edition)) << c.file;
    EXPECT_EQ(metadata.technical.has_subtitle_hint, c.subtitles) << c.file;
    // Tags and the NFO path must stay empty here, since names alone are the input; the folder scan
    // is what sets an NFO path.
    EXPECT_TRUE(metadata.tags.empty() && !metadata.nfo_path);
  }
}

TEST(ReleaseNames, LowercaseStem) {
  // Just the last extension is removed, so ".Part1" stays as part of the stem.
  EXPECT_EQ(lowercase_stem("/a/Movie.Part1.MKV"), "movie.part1");
  // A leading dot does not start an extension, so the whole name is the stem.
  EXPECT_EQ(lowercase_stem("/a/.hidden"), ".hidden");
  EXPECT_EQ(lowercase_stem("/a/Movie"), "movie");
  // A path that ends in no real file name, such as the root or "..", gives an empty stem.
  EXPECT_EQ(lowercase_stem("/"), "");
  EXPECT_EQ(lowercase_stem("/a/.."), "");
}

}  // namespace
}  // namespace ovidra::library
