/*
 * Checks which characters count as white space at the ends of a text and between words. Each table
 * row gives the results of trim, trim_start and trim_end for one input, and is_blank is checked
 * against the same row. The split test then uses the same notion of white space to separate words.
 */
#include "common/text/white_space.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovidra::text {
namespace {

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const struct {
    std::string input;
    std::string trimmed;
    std::string start;
    std::string end;
  } cases[] = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"abc", "abc", "abc", "abc"},
      {" \t\r\n电影 名\n", "电影 名", "电影 名\n", " \t\r\n电影 名"},
      {"\u3000全角空格\u3000", "全角空格", "全角空格\u3000", "\u3000全角空格"},  // ideographic space
      {"\u00A0x\u2003\u2028", "x", "x\u2003\u2028", "\u00A0x"},                  // NBSP, em space, line separator
      {"\u0085x\u000B", "x", "x\u000B", "\u0085x"},                              // NEL, vertical tab
      {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},      // zero-width space is not White_Space
      {"\uFEFFx", "\uFEFFx", "\uFEFFx", "\uFEFFx"},                              // nor is the byte-order mark
      {" \x80 ", "\x80", "\x80 ", " \x80"},                                      // invalid bytes stay
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(trim(c.input), c.trimmed);
    EXPECT_EQ(trim_start(c.input), c.start);
    EXPECT_EQ(trim_end(c.input), c.end);
    // A text is blank exactly when trimming leaves nothing, so the table needs no column for it.
    EXPECT_EQ(is_blank(c.input), c.trimmed.empty());
  }
}

TEST(SplitWhiteSpace, GivesTheWordsBetweenRuns) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(split_white_space(""), Words{});
  EXPECT_EQ(split_white_space(" \u3000 "), Words{});
  // Two spaces in a row make one break and yield no empty word between them.
  EXPECT_EQ(split_white_space("The  Movie\t2019"), (Words{"The", "Movie", "2019"}));
  EXPECT_EQ(split_white_space("\u3000流浪\u00A0地球 "), (Words{"流浪", "地球"}));
}

}  // namespace
}  // namespace ovidra::text
