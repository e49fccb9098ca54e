/*
 * Checks the lyric code in layers: cleaning and matching of text, ranking of candidates,
 * conversion of service replies, and storing a lyric on an indexed track. The first three layers
 * are called directly with literals and need no files. The LyricStorage fixture writes an index of
 * one track to a temporary data folder; its tests call store_lyric or import_lyric_file and then
 * read the index again to see what was kept.
 */
#include <gtest/gtest.h>

#include "music/lyrics/lyric_providers.h"
#include "music/lyrics/lyric_song.h"
#include "music/lyrics/lyric_store.h"
#include "music/lyrics/lyric_text.h"
#include "common/text/utf8.h"
#include "testing/support/temp_data_folder.h"

namespace ovidra::music {
namespace {

// The source comes before the lyric here, but the aggregate takes the lyric first, so the return
// line swaps them. The default lyric is ordinary words, so a test about titles or artists is not
// decided by an unusable text.
MusicLyricSong candidate(std::string title, std::string artist, std::string source, std::string lyric = "la la",
                         std::optional<std::uint64_t> duration = std::nullopt) {
  return MusicLyricSong{std::move(title), std::move(artist), std::move(lyric), std::move(source), duration};
}

TEST(LyricText, NormalisationDropsBlankAndBareTimeTagLines) {
  // CRLF and a lone CR both end a line. That gives five lines: "a", an empty one, a bare time tag,
  // "  b  " and a zero-width space. Two survive, and "b" is trimmed.
  EXPECT_EQ(normalize_lyric_text("a\r\n\r\n[00:01.00]\r  b  \n\u200B"), "a\nb");
  // When no line survives, the result is nullopt and not an empty string. Tags without a fraction,
  // with hours, or with a dot and no digits after it all count as bare.
  EXPECT_EQ(normalize_lyric_text("[01:23]\n[01:23.45]\n[1:02:03.5]\n[00:12.]"), std::nullopt);
  // Metadata lines, offsets, "[" alone and lines with text after their tags stay.
  EXPECT_EQ(normalize_lyric_text("[ar:Name]\n[offset:0]\n[\n[00:12.34]Text\n[00:01.00][00:05.00]Two tags"),
            "[ar:Name]\n[offset:0]\n[\n[00:12.34]Text\n[00:01.00][00:05.00]Two tags");
  // The literal is split because a hex escape takes as many hex digits as follow it: written as
  // one, the "f" of "first" would become part of the last escape.
  EXPECT_EQ(normalize_lyric_text("\xEF\xBB\xBF"
                                 "first"),
            "first");
}

TEST(LyricText, UsabilityTable) {
  // The first two rows share one text and differ in the title: credits and the "pure music" notice
  // are accepted when the title says the song is instrumental. Of the short rows, "作词" is a credit
  // label, while "作" alone still counts as words. A bracket that never closes is no tag, so its
  // line counts as words too.
  struct Case {
    const char* lyric;
    const char* title;
    bool usable;
  } cases[] = {
      {"[ti:Song]\n作词：某人\n作曲：某人\n纯音乐，请欣赏", "Song", false},
      {"[ti:Song]\n作词：某人\n作曲：某人\n纯音乐，请欣赏", "Song (Instrumental)", true},
      {"[00:01.00]暂无歌词", "Song", false},
      {"[00:01.00][00:05.00]Hello", "Song", true},
      {"作词", "Song", false},
      {"作", "Song", true},
      {"Composer - X\nProducer: Y\n制作人：某", "Song", false},
      {"", "Song", false},
      {"[unclosed line", "Song", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lyric_content_is_usable(c.lyric, c.title), c.usable) << c.lyric << " / " << c.title;
}

TEST(LyricText, DurationConflictTable) {
  // The allowed gap is 12 s or an eighth of the length, whichever is larger. Here the gap is 13 s,
  // but an eighth of 200'000 is already 25 s. In the next line an eighth is below 10 s, so the
  // same 13 s gap is over the 12 s limit.
  EXPECT_FALSE(durations_conflict(200'000, 213'000));
  EXPECT_TRUE(durations_conflict(60'000, 73'000));
  EXPECT_FALSE(durations_conflict(60'000, 72'000));    // exactly 12 s
  EXPECT_FALSE(durations_conflict(240'000, 210'000));  // exactly an eighth
  EXPECT_TRUE(durations_conflict(240'000, 180'000));
  // A missing length cannot conflict with anything, and a length of 0 is treated as missing.
  EXPECT_FALSE(durations_conflict(std::nullopt, 1));
  EXPECT_FALSE(durations_conflict(0, 900'000));
}

TEST(LyricText, KeysAndArtists) {
  // The key is lower case and loses spaces and punctuation, while the Chinese characters stay.
  EXPECT_EQ(match_key("Blue Sky - 晴天!"), "bluesky晴天");
  // Case, spaces and brackets make no difference, and a name with nothing but punctuation counts
  // as unknown.
  for (const char* unknown : {"Unknown", "unknown artist", "未知 艺人", "", "---", "<unknown>"}) {
    EXPECT_TRUE(unknown_artist(unknown)) << unknown;
  }
  // The whole name has to be a placeholder; merely starting with "Unknown" is not enough.
  EXPECT_FALSE(unknown_artist("Unknownsville Band"));
  EXPECT_TRUE(loose_match("青禾", "青禾 & 白川"));
  // An empty key is contained in any text, so it must never match. "!!" has an empty key as well,
  // which is why it does not even match itself.
  EXPECT_FALSE(loose_match("", "x"));
  EXPECT_FALSE(loose_match("!!", "!!"));
}

TEST(LyricText, DecodesBase64OrTakesTheText) {
  EXPECT_EQ(decode_lyric("W3RpOlhdCkhlbGxv"), "[ti:X]\nHello");
  // Decodes to bytes that are not UTF-8: the text itself is the lyric.
  EXPECT_EQ(decode_lyric("/w=="), "/w==");
  EXPECT_EQ(decode_lyric("  plain words "), "plain words");
  EXPECT_EQ(decode_lyric("   "), std::nullopt);
}

TEST(LyricRanking, OrdersByKeyThenSourceAndDropsNeighbourDuplicates) {
  // All four agree on title and artist, so the source decides the order. QQ音乐 and 酷狗音乐 carry the
  // same text "l3" and end up side by side, which leaves three of four.
  const std::vector<MusicLyricSong> ranked =
      rank_lyric_candidates({candidate("Song", "A", "LRCLIB", "l1"), candidate("Song", "A", "本地导入", "l2"),
                             candidate("Song", "A", "酷狗音乐", "l3"), candidate("Song", "A", "QQ音乐", "l3")},
                            "Song", "A");
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].source, "QQ音乐");  // its identical neighbour from 酷狗音乐 is dropped
  EXPECT_EQ(ranked[1].source, "本地导入");
  EXPECT_EQ(ranked[2].source, "LRCLIB");

  // Identical texts separated by another candidate both stay.
  EXPECT_EQ(
      rank_lyric_candidates({candidate("Song", "A", "QQ音乐", "same"), candidate("Song", "A", "咪咕音乐", "other"),
                             candidate("Song", "A", "网易云音乐", "same")},
                            "Song", "A")
          .size(),
      3u);
}

TEST(LyricRanking, VariantPenaltyOutranksArtist) {
  // The wanted song is "Song" by "A". The live version has the right artist but is a variant, and
  // that weighs more than the wrong artist of "Song 2011". A year in the title is not held against
  // it.
  const auto ranked = rank_lyric_candidates(
      {candidate("Song (Live)", "A", "QQ音乐", "live"), candidate("Song 2011", "B", "QQ音乐", "year")}, "Song", "A");
  EXPECT_EQ(ranked[0].title, "Song 2011");
  // Element 1 of the key is the variant penalty, and a lower key ranks earlier.
  EXPECT_EQ(std::get<1>(lyric_rank_key("Song", "A", ranked[1])), 1u);
}

TEST(LyricRanking, KeepsTwelve) {
  std::vector<MusicLyricSong> many;
  // The numbered texts all differ, so dropping duplicates removes nothing and the cap alone cuts
  // the list.
  for (int i = 0; i < 20; ++i) many.push_back(candidate("Song", "A", "QQ音乐", "lyric " + std::to_string(i)));
  EXPECT_EQ(rank_lyric_candidates(many, "Song", "A").size(), kMaxLyricCandidates);
}

TEST(LyricRanking, CompatibilityToleratesArtistOnlyWhenDurationsAgree) {
  const auto other_artist = candidate("Song", "Someone", "QQ音乐", "words", 200'000);
  // A gap of 5 s is within the tolerance, so the agreeing length makes up for the other artist. In
  // the next check the gap is 100 s, and the candidate is refused.
  EXPECT_TRUE(lyric_is_compatible(other_artist, "Song", "A", 205'000));
  EXPECT_FALSE(lyric_is_compatible(other_artist, "Song", "A", 100'000));
  // With an unknown artist wanted there is nothing to disagree with, so even the conflicting
  // length does not refuse the candidate.
  EXPECT_TRUE(lyric_is_compatible(other_artist, "Song", "Unknown Artist", 100'000));
  // A matching artist cannot make up for another title.
  EXPECT_FALSE(lyric_is_compatible(candidate("Other", "A", "QQ音乐"), "Song", "A", std::nullopt));
  EXPECT_FALSE(lyric_is_compatible(candidate("Song", "A", "QQ音乐", "暂无歌词"), "Song", "A", std::nullopt));
}

TEST(LyricRanking, SearchIdentitySplitsArtistFromTitle) {
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(lyric_search_identity(" 晴天 ", " 周杰伦 "), (Pair{"晴天", "周杰伦"}));
  // The part before " - " becomes the artist when none is known, and the next check shows that it
  // is also removed when it repeats the known artist.
  EXPECT_EQ(lyric_search_identity("周杰伦 - 晴天", "Unknown Artist"), (Pair{"晴天", "周杰伦"}));
  EXPECT_EQ(lyric_search_identity("周杰伦 - 晴天", "周杰伦"), (Pair{"晴天", "周杰伦"}));
  // The part before the dash names someone other than the known artist, so it may belong to the
  // title and stays there.
  EXPECT_EQ(lyric_search_identity("别人 - 晴天", "周杰伦"), (Pair{"别人 - 晴天", "周杰伦"}));
  // A placeholder artist becomes empty, so that it is not sent as a search word.
  EXPECT_EQ(lyric_search_identity("晴天", "未知艺人"), (Pair{"晴天", ""}));
}

TEST(LyricServiceReplies, KuwoLinesAndIds) {
  // 65.25 s is one minute and 5.25 s, hence 01:05.25. A time given as a string works as well, but
  // a negative time or a blank text yields no line.
  EXPECT_EQ(kuwo_lrc_line(json::Value{{"time", 65.25}, {"lineLyric", " Hello "}}), "[01:05.25]Hello");
  EXPECT_EQ(kuwo_lrc_line(json::Value{{"time", "3.5"}, {"lineLyric", "x"}}), "[00:03.50]x");
  EXPECT_EQ(kuwo_lrc_line(json::Value{{"time", -1}, {"lineLyric", "x"}}), std::nullopt);
  EXPECT_EQ(kuwo_lrc_line(json::Value{{"time", 1}, {"lineLyric", "  "}}), std::nullopt);
  // The 5 is not a record and is skipped without losing the lines around it.
  EXPECT_EQ(kuwo_lyric_list(json::Value::array(
                {json::Value{{"time", 1}, {"lineLyric", "a"}}, 5, json::Value{{"time", 61}, {"lineLyric", "b"}}})),
            "[00:01.00]a\n[01:01.00]b");
  EXPECT_EQ(value_id_string(json::Value{{"id", -12}}, "id"), "-12");
  // An id with a fraction is refused, whereas a string id is passed on with its spaces intact.
  EXPECT_EQ(value_id_string(json::Value{{"id", 1.5}}, "id"), std::nullopt);
  EXPECT_EQ(value_id_string(json::Value{{"id", " x "}}, "id"), " x ");
  // The "ar" list is empty, so the names come from the next key, "artists". Entries that are not
  // objects are skipped.
  const json::Value hit{{"ar", json::Value::array()},
                        {"artists", json::Value::array({json::Value{{"name", " A "}}, 3, json::Value{{"name", "B"}}})}};
  EXPECT_EQ(joined_artist_names(hit, {"ar", "artists"}), "A / B");
}

TEST(LyricServiceReplies, LrclibRecordPrefersSyncedAndChecksDuration) {
  const LyricQuery query{"Song", "A", 200'000};
  // The reply gives seconds: 201.4 becomes 201'400 ms, close enough to the 200'000 asked for. The
  // blank artist is filled in from the query.
  const auto song = lrclib_song(json::Value{{"trackName", "Song"},
                                            {"artistName", " "},
                                            {"duration", 201.4},
                                            {"syncedLyrics", "[00:01.00]x"},
                                            {"plainLyrics", "plain"}},
                                query);
  ASSERT_TRUE(song);
  EXPECT_EQ(song->lyric, "[00:01.00]x");
  EXPECT_EQ(song->artist, "A");
  EXPECT_EQ(song->duration_ms, 201'400u);
  EXPECT_FALSE(lrclib_song(json::Value{{"duration", 100}, {"plainLyrics", "p"}}, query));
  // The synced text is a bare time tag and normalises to nothing, so the plain text is taken
  // instead.
  EXPECT_EQ(lrclib_song(json::Value{{"syncedLyrics", "[00:01.00]"}, {"plainLyrics", "p"}}, query)->lyric, "p");
}

TEST(LyricServiceReplies, Jsonp) {
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(parse_jsonp("callback({\"a\":1})"), (json::Value{{"a", 1}}));
  EXPECT_EQ(parse_jsonp("no braces"), std::nullopt);
  // Both braces are present, but the closing one comes first, so there is no object between them.
  EXPECT_EQ(parse_jsonp("} before {"), std::nullopt);
}

class LyricStorage : public ::testing::Test {
 protected:
  // The lock lasts as long as the constructor body, so it is released before a test calls code
  // that works on the same index. The row gets no artist and no lyric, which later tests rely on.
  LyricStorage() {
    TrackRow track;
    track.file_id = "t1";
    track.name = "01 晴天.flac";
    track.title = "晴天";
    track.state = "tagged";
    track.duration_ms = 269'000;
    IndexLock lock(dir(), IndexFile::tracks);
    EXPECT_FALSE(write_tracks_locked(dir(), {track}));
  }
  std::filesystem::path dir() const { return home.app_data_dir(); }
  TrackRow stored() const { return std::get<std::vector<TrackRow>>(read_tracks(dir())).front(); }
  // Returns either the error code or the imported lyric as one string, so a test needs a single
  // comparison for both outcomes.
  std::string import(std::string_view name, std::string_view bytes, std::string_view file_id = "t1") {
    home.write_file(name, bytes);
    auto result = import_lyric_file(dir(), file_id, home.path(name).string(), " 晴天 ", " 周杰伦 ", 1);
    if (const auto* error = error_of(result)) return error->code;
    return std::get<MusicLyricSong>(result).lyric;
  }
  ovidra::testing::TempDataFolder home;
};

TEST_F(LyricStorage, StoresOnTheTrackWithTheTracksDuration) {
  // The candidate claims a length of 1 ms, and the track's own length replaces it. The blank
  // source is returned as it came but stored as "手动应用".
  const auto result = store_lyric(dir(), " t1 ", candidate("晴天", "周杰伦", " ", "[00:01.00]故事的小黄花", 1));
  ASSERT_FALSE(error_of(result));
  EXPECT_EQ(std::get<MusicLyricSong>(result).duration_ms, 269'000u);
  EXPECT_EQ(std::get<MusicLyricSong>(result).source, " ");
  EXPECT_EQ(stored().lyric, "[00:01.00]故事的小黄花");
  EXPECT_EQ(stored().lyric_source, "手动应用");
  const auto cached = cached_lyric(stored());
  ASSERT_TRUE(cached);
  // The row has no artist, so the lyric built from it carries the placeholder name.
  EXPECT_EQ(cached->artist, "未知艺人");
  EXPECT_EQ(cached->source, "手动应用");
}

TEST_F(LyricStorage, RefusesPlaceholdersAndLeavesSongsOutsideTheIndexUnstored) {
  EXPECT_EQ(error_of(store_lyric(dir(), "t1", candidate("晴天", "A", "QQ音乐", "暂无歌词")))->code,
            "music_lyric_invalid");
  // The file is compared as text before and after, so any rewrite with different content would
  // show.
  const std::string before = *home.read_file("music-tracks.json");
  const MusicLyricSong song = candidate("晴天", "A", "QQ音乐", "words", 7);
  const auto outside = store_lyric(dir(), "nobody", song);
  ASSERT_FALSE(error_of(outside));
  // With no track to supply a length, the candidate's 7 ms stays and the whole song comes back
  // equal.
  EXPECT_EQ(std::get<MusicLyricSong>(outside), song);
  EXPECT_EQ(*home.read_file("music-tracks.json"), before);
}

TEST_F(LyricStorage, ImportsEveryEncoding) {
  const std::string text = "[ti:晴天]\r\n[00:01.00]故事的小黄花";
  const std::string expected = "[ti:晴天]\n[00:01.00]故事的小黄花";
  // Writes a byte order mark and then each character as one 16-bit unit. This is enough because no
  // character in the text needs a surrogate pair.
  auto utf16 = [&](bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char32_t c : text::to_scalars(text)) {
      const auto unit = static_cast<char16_t>(c);
      const char hi = static_cast<char>(unit >> 8);
      const char lo = static_cast<char>(unit & 0xFF);
      out += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out + "x";  // a last odd byte is ignored
  };
  EXPECT_EQ(import("a.lrc", text), expected);
  EXPECT_EQ(import("b.LRC", "\xEF\xBB\xBF" + text), expected);
  EXPECT_EQ(import("c.txt", utf16(true)), expected);
  EXPECT_EQ(import("d.txt", utf16(false)), expected);
  EXPECT_EQ(stored().lyric_source, "本地导入");
}

TEST_F(LyricStorage, ImportRefusals) {
  // A name that is nothing but ".lrc" does not count as having that extension.
  EXPECT_EQ(import(".lrc", "words"), "music_lyric_file_unsupported");
  EXPECT_EQ(import("a.srt", "words"), "music_lyric_file_unsupported");
  // The limit is inclusive: one byte more is refused, and exactly the limit is imported in the
  // next check.
  EXPECT_EQ(import("big.lrc", std::string(kMaxLyricFileBytes + 1, 'a')), "music_lyric_file_too_large");
  EXPECT_EQ(import("exact.lrc", std::string(kMaxLyricFileBytes, 'a')), std::string(kMaxLyricFileBytes, 'a'));
  EXPECT_EQ(import("blank.lrc", "\n[00:01.00]\n  "), "music_lyric_file_invalid");
  // After the little-endian mark the unit is 0xD800, half of a surrogate pair with nothing
  // following. The explicit length keeps the zero byte in the string.
  EXPECT_EQ(import("surrogate.lrc", std::string("\xFF\xFE\x00\xD8", 4)), "music_lyric_file_invalid");
  // UTF-16 without a mark. Zero bytes are valid UTF-8, so decoding alone would not refuse this.
  EXPECT_EQ(import("nomark.lrc", std::string("a\0b\0", 4)), "music_lyric_file_invalid");
  // "晴天" in a legacy two-byte encoding is not UTF-8.
  EXPECT_EQ(import("legacy.lrc", "[00:01.00]\xC7\xE7\xCC\xEC"), "music_lyric_file_invalid");
  // The file itself is readable, so the refusal comes from the lyric check and has its code, not
  // the file's.
  EXPECT_EQ(import("placeholder.lrc", "暂无歌词"), "music_lyric_invalid");
  EXPECT_EQ(import("other.lrc", "words", "nobody"), "words");
  EXPECT_EQ(import_lyric_file(dir(), "t1", home.path("missing.lrc").string(), "", "", std::nullopt).index(), 1u);
}

}  // namespace
}  // namespace ovidra::music
