/*
 * Feeds whole file bodies to the subtitle detector and checks its yes or no answer. Accepted
 * bodies span several subtitle formats and encodings; refused ones are web pages, JSON, archives
 * and text that merely resembles a subtitle. A small helper widens ASCII into UTF-16 or UTF-32
 * bytes, so the same sample can be tried in each byte order.
 */
#include "subtitles/download/subtitle_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovidra::subtitles {
namespace {

// ASCII text as UTF-16 or UTF-32: `unit` bytes a character, the character at byte `at`, after
// `mark` (a byte order mark, or nothing).
std::string wide(std::string_view ascii, std::size_t unit, std::size_t at, std::string_view mark) {
  std::string out(mark);
  for (const char c : ascii) {
    std::string character(unit, '\0');
    // `at` must be below `unit`. With a unit of 2, "h" becomes 68 00 at position 0 (little endian)
    // and 00 68 at position 1 (big endian).
    character[at] = c;
    out += character;
  }
  return out;
}

std::string utf16le(std::string_view ascii) { return wide(ascii, 2, 0, "\xFF\xFE"); }

TEST(SubtitleText, KnownFormatsPassInAnyAsciiCompatibleEncoding) {
  // The mark before "1" is a literal of its own because a hex escape would swallow the digit. That
  // sample holds bytes that are not valid UTF-8, so detection must not depend on decoding the
  // spoken text.
  const std::vector<std::string> known = {
      "1\n00:00:01,000 --> 00:00:02,000\n你好\n\n",
      "\xEF\xBB\xBF"
      "1\r\n00:00:01,000 --> 00:00:02,500\r\n\xC4\xE3\xBA\xC3\r\n",  // GBK text, CRLF
      "WEBVTT\n\n00:01.000 --> 00:02.000\nhi\n",
      "\n  WEBVTT - title\n",
      "[Script Info]\nScriptType: v4.00+\n",
      "\xEF\xBB\xBF[Events]\r\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,hi\r\n",
      "{1}{25}Hello|World\n",
      "[10][25]Hello\n",
      "[INFORMATION]\n[TITLE]x\n",
      "00:00:01.00,00:00:02.00\nhello\n",
      "<SAMI><BODY><SYNC Start=1000><P>hi</SAMI>",
      utf16le("1\r\n00:00:01,000 --> 00:00:02,000\r\nhi\r\n"),
  };
  for (const std::string& body : known) EXPECT_TRUE(is_subtitle_text(body)) << body;
}

TEST(SubtitleText, Utf16AndUtf32PassWithOrWithoutAByteOrderMark) {
  const std::string srt = "1\r\n00:00:01,000 --> 00:00:02,000\r\nhi\r\n";
  // Marks containing NUL bytes need an explicit length. The UTF-32LE mark begins with the UTF-16LE
  // one, so the longer mark has to be told apart. In the last sample 你好 has no zero bytes, so
  // zeros cannot be expected in every character.
  const std::vector<std::string> known = {
      wide(srt, 2, 0, ""),
      wide(srt, 2, 1, "\xFE\xFF"),
      wide(srt, 2, 1, ""),
      wide(srt, 4, 0, std::string_view("\xFF\xFE\0\0", 4)),
      wide(srt, 4, 0, ""),
      wide(srt, 4, 3, std::string_view("\0\0\xFE\xFF", 4)),
      wide(srt, 4, 3, ""),
      // Chinese text between the ASCII lines: 你好 as UTF-16LE.
      wide("1\n00:00:01,000 --> 00:00:02,000\n", 2, 0, "") + "\x60\x4F\x7D\x59" + wide("\n", 2, 0, ""),
  };
  for (const std::string& body : known) EXPECT_TRUE(is_subtitle_text(body)) << body;
}

TEST(SubtitleText, PagesErrorsAndArchivesAreRefused) {
  const std::vector<std::string> refused = {
      "<!DOCTYPE html><html><body><form>登录</form></body></html>",
      R"({"message":"You have reached your download limit","remaining":0})",
      std::string(100000, '[') + std::string(100000, ']'),
      std::string(100000, '{'),
      std::string("PK\x03\x04", 4) + "subtitle.srt",
      "Rar!\x1a\x07",
      "just some text\nwith lines\n",
      "00:00:01,000 -> 00:00:02,000\n",  // not an arrow
      "1:2\n",
      std::string(4096, 'x'),
      utf16le("<html></html>"),
      wide("<html></html>", 4, 0, ""),
  };
  // The message is cut to 60 bytes because some samples are 100000 bytes or longer.
  for (const std::string& body : refused) EXPECT_FALSE(is_subtitle_text(body)) << body.substr(0, 60);
}

}  // namespace
}  // namespace ovidra::subtitles
