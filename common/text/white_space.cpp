/*
 * Trims and splits text by decoding it forwards and asking ICU whether each character has the
 * White_Space property. The functions share white_space_at, so they agree on what separates words
 * and what may be trimmed. Nothing is copied: the views returned hold only as long as the caller's
 * text does.
 */
#include "common/text/white_space.h"

#include <unicode/uchar.h>

#include "common/text/utf8.h"

namespace ovidra::text {

bool is_white_space(char32_t scalar) { return u_isUWhiteSpace(static_cast<UChar32>(scalar)); }

namespace {

// An invalid unit counts as content, so a stray byte stops trimming and belongs to a word.
bool white_space_at(const DecodedScalar& unit) { return unit.valid && is_white_space(unit.value); }

}  // namespace

std::string_view trim_start(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const DecodedScalar unit = decode_scalar(text, at);
    if (!white_space_at(unit)) break;
    at += unit.length;
  }
  return text.substr(at);
}

std::string_view trim_end(std::string_view text) {
  // UTF-8 cannot be decoded backwards safely when it may be invalid, so walk forwards and
  // remember where the last character that is not white space ends.
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const DecodedScalar unit = decode_scalar(text, at);
    at += unit.length;
    if (!white_space_at(unit)) end = at;
  }
  return text.substr(0, end);
}

// Trimming the start first leaves trim_end less to walk; blank text comes out empty from the first
// step.
std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  bool in_word = false;
  for (std::size_t at = 0; at < text.size();) {
    const DecodedScalar unit = decode_scalar(text, at);
    const bool space = white_space_at(unit);
    // A word closes at the first white space after it: in "ab c" the space at byte 2 yields bytes
    // 0 to 1, and the next word starts at 3.
    if (space && in_word) words.push_back(text.substr(word_start, at - word_start));
    if (!space && !in_word) word_start = at;
    in_word = !space;
    at += unit.length;
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

}  // namespace ovidra::text
