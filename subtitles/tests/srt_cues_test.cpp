/*
 * Checks SRT text handling in both directions, plus the ordering and JSON form of cues. The reader
 * and timestamp parser run against tables of input and expected result, and the writer is compared
 * with exact text. A seeded random test then ties both sides together by writing cues, reading
 * them back and expecting the same list, apart from blank lines inside a text. Times are
 * milliseconds throughout, and cues compare by start, end and text.
 */
#include "subtitles/cues/srt_cues.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace ovidra::ai_subtitles {
namespace {

TEST(SrtReaderTest, ReadsTheBlocksItCanAndDropsTheRest) {
  // An empty cues list means that the reader drops the block without raising an error.
  struct Case {
    std::string name;
    std::string text;
    std::vector<SrtCue> cues;
  };
  // The table fixes what the reader tolerates: a block without a number, extra words after the end
  // time, and a fraction after a dot, where 01.5 gives 1500. A block whose time line cannot be
  // read, or whose text is blank, is dropped without harming the next one. Cues stay in text order
  // and an end before the start is kept, so later code must not assume sorted or positive spans.
  const std::vector<Case> cases = {
      {"plain block", "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n", {{1000, 2500, "Hello"}}},
      {"crlf", "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\n\r\n", {{1000, 2500, "Hello"}}},
      {"byte order mark on the number line",
       "\xEF\xBB\xBF"
       "1\n00:00:01,000 --> 00:00:02,000\nA\n",
       {{1000, 2000, "A"}}},
      {"byte order mark before a time line",
       "\xEF\xBB\xBF"
       "00:00:01,000 --> 00:00:02,000\nA\n",
       {{1000, 2000, "A"}}},
      {"dots", "1\n00:00:01.5 --> 00:00:02.25\nx\n", {{1500, 2250, "x"}}},
      {"positioning words", "1\n00:00:01,000 --> 00:00:02,000 X1:10 X2:20\nx\n", {{1000, 2000, "x"}}},
      {"arrow without spaces", "1\n00:00:01,000-->00:00:02,000\nx\n", {}},
      {"blank text", "1\n00:00:01,000 --> 00:00:02,000\n   \n", {}},
      {"trimmed text", "1\n00:00:01,000 --> 00:00:02,000\n  Hi  \nthere  \n", {{1000, 2000, "Hi\nthere"}}},
      {"no number", "00:00:03,000 --> 00:00:04,000\nNo number\n", {{3000, 4000, "No number"}}},
      {"three blank lines",
       "1\n00:00:01,000 --> 00:00:02,000\na\n\n\n\n2\n00:00:03,000 --> 00:00:04,000\nb\n",
       {{1000, 2000, "a"}, {3000, 4000, "b"}}},
      {"bad start skipped, next kept",
       "1\n00:00:xx,000 --> 00:00:02,000\nbad\n\n2\n00:00:03,000 --> 00:00:04,000\ngood\n",
       {{3000, 4000, "good"}}},
      {"overlapping cues keep text order",
       "1\n00:00:05,000 --> 00:00:09,000\nfirst\n\n2\n00:00:01,000 --> 00:00:06,000\nsecond\n",
       {{5000, 9000, "first"}, {1000, 6000, "second"}}},
      {"end before start kept as read", "1\n00:00:05,000 --> 00:00:01,000\nback\n", {{5000, 1000, "back"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_srt(c.text), c.cues) << c.name;
  }
}

TEST(SrtReaderTest, TimestampTable) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> ms;
  };
  // Digits after the separator are a decimal fraction cut to milliseconds: ",4" adds 400, ",05"
  // adds 50 and ",123456" adds 123. Minutes may pass 59, so 0:75:00 is 75 * 60 = 4500 seconds. The
  // separator itself is required, and an hour too large for the number type gives nullopt instead
  // of wrapping.
  const std::vector<Case> cases = {
      {"01:02:03,004", 3'723'004},    {"1:2:3,4", 3'723'400},
      {" 00:00:01,5 ", 1500},         {"00:00:01,05", 1050},
      {"00:00:01,123456", 1123},      {"00:00:01,", 1000},
      {"0:75:00,000", 4'500'000},     {"+1:00:00,000", 3'600'000},
      {"00:00:01,12x", std::nullopt}, {"01:02,500", std::nullopt},
      {"00:00:01", std::nullopt},     {"00:-1:00,000", std::nullopt},
      {":00:00,000", std::nullopt},   {"99999999999999999999:00:00,000", std::nullopt},
      {"1:2:3:4,000", 3'723'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_srt_timestamp(c.text), c.ms) << c.text;
  }
}

TEST(SrtWriterTest, NumbersBlocksAndPadsTimes) {
  EXPECT_EQ(format_srt({}), "");
  // 360'000'000 ms is exactly 100 hours, so the hour field must widen past two digits. The second
  // block also shows that numbering starts at 1 and that an empty line closes the last block too.
  EXPECT_EQ(format_srt({{1000, 2500, "a"}, {3'723'004, 360'000'000, "b\nc"}}),
            "1\n00:00:01,000 --> 00:00:02,500\na\n\n2\n01:02:03,004 --> 100:00:00,000\nb\nc\n\n");
}

TEST(SrtWriterTest, BlankLinesInsideATextDoNotCutTheCueOnReadBack) {
  // A blank line ends a block for the reader, so text after one would be lost on reading back. The
  // writer has to collapse empty lines and lines of spaces alike.
  const std::vector<SrtCue> written = {{0, 1000, "top\n\nbottom"}, {2000, 3000, "a\n   \nb"}};
  EXPECT_EQ(parse_srt(format_srt(written)), (std::vector<SrtCue>{{0, 1000, "top\nbottom"}, {2000, 3000, "a\nb"}}));
}

// Texts as the reader hands them out, sometimes with blank lines inside that the writer must mend.
std::string random_text(std::mt19937& random) {
  // No word has outer spaces, because the reader trims each line and the round trip would then
  // differ. "1" and "--" resemble a cue number and part of an arrow, yet must survive as text.
  static const std::vector<std::string> words = {"你好", "world", "a-b", "1", "--", "x y", "字幕", "<i>i</i>"};
  std::uniform_int_distribution<int> line_count(1, 3);
  std::uniform_int_distribution<std::size_t> word(0, words.size() - 1);
  std::bernoulli_distribution blank(0.2);
  std::string text;
  const int lines = line_count(random);
  for (int line = 0; line < lines; ++line) {
    if (line > 0) text += blank(random) ? "\n\n" : "\n";
    text += words[word(random)];
  }
  return text;
}

std::string without_blank_lines(const std::string& text) {
  std::string out = text;
  // One newline goes per pass and the search restarts, so "a\n\n\nb" takes two passes to become
  // "a\nb".
  for (std::size_t at; (at = out.find("\n\n")) != std::string::npos;) out.erase(at, 1);
  return out;
}

TEST(SrtRoundTripTest, WriteThenReadGivesTheCuesBack) {
  std::mt19937 random(20261216);
  // The upper bound is about 111 hours, so three-digit hours occur as well.
  std::uniform_int_distribution<std::uint64_t> time(0, 400'000'000);
  std::uniform_int_distribution<int> count(0, 40);
  for (int set = 0; set < 50; ++set) {
    std::vector<SrtCue> cues;
    const int cue_count = count(random);
    // Start and end are drawn independently, so many cues end before they start; the reader must
    // hand those back unchanged.
    for (int i = 0; i < cue_count; ++i) cues.push_back({time(random), time(random), random_text(random)});
    std::vector<SrtCue> expected = cues;
    for (SrtCue& cue : expected) cue.text = without_blank_lines(cue.text);
    EXPECT_EQ(parse_srt(format_srt(cues)), expected) << "set " << set;
  }
}

TEST(SrtMergeOrderTest, SortsByStartThenEndAndIsStable) {
  // "c" and "d" have equal times and must keep their input order, while "a" follows them because
  // its end is later.
  std::vector<SrtCue> cues = {{5000, 6000, "b"}, {1000, 3000, "a"}, {1000, 2000, "c"}, {1000, 2000, "d"}};
  sort_for_merge(cues);
  EXPECT_EQ(cues, (std::vector<SrtCue>{{1000, 2000, "c"}, {1000, 2000, "d"}, {1000, 3000, "a"}, {5000, 6000, "b"}}));
}

TEST(SrtJsonTest, CuesBecomeSecondsInOrder) {
  const json::Value value = cues_to_json({{1500, 2250, "x"}});
  EXPECT_EQ(value.dump(), R"([{"startSeconds":1.5,"endSeconds":2.25,"text":"x"}])");
  EXPECT_EQ(cues_to_json({}).dump(), "[]");
}

}  // namespace
}  // namespace ovidra::ai_subtitles
