/*
 * Cleans lyric text and judges whether it holds real words. decode_lyric picks the decoded or
 * plain text and hands it to normalize_lyric_text, which joins what lyric_lines yields.
 * lyric_content_is_usable walks the text by itself and compares match keys, so case, spaces and
 * punctuation cannot hide a credit or placeholder. Nothing is kept between calls. The private
 * helpers mostly return views into their argument, so that text must stay alive while the result
 * is in use.
 */
#include "music/lyrics/lyric_text.h"

#include <algorithm>
#include <array>

#include "common/hash/base64.h"
#include "common/text/char_class.h"
#include "common/text/letter_case.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"

namespace ovidra::music {
namespace {

// The zero-width marks are named one by one because Unicode does not class them as white space.
bool is_invisible(char32_t scalar) {
  return text::is_white_space(scalar) || scalar == U'\u200B' || scalar == U'\u200C' || scalar == U'\u200D' ||
         scalar == U'\u2060' || scalar == U'\uFEFF';
}

// Only the ends are trimmed: begin is set once, at the first visible scalar, while end moves past
// each later one, so spaces between words stay. Invalid bytes count as visible and are kept. A
// line with nothing visible gives an empty view.
std::string_view clean_line(std::string_view line) {
  std::size_t begin = std::string_view::npos;
  std::size_t end = 0;
  for (std::size_t at = 0; at < line.size();) {
    const text::DecodedScalar scalar = text::decode_scalar(line, at);
    if (!scalar.valid || !is_invisible(scalar.value)) {
      if (begin == std::string_view::npos) begin = at;
      end = at + scalar.length;
    }
    at += scalar.length;
  }
  if (begin == std::string_view::npos) return {};
  return line.substr(begin, end - begin);
}

bool all_digits(std::string_view text, bool allow_empty) {
  if (text.empty()) return allow_empty;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns at least one part, even for empty text, and keeps empty ones: "a::b" gives "a", "" and
// "b". Callers rely on this when they use front() and back() unchecked.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// "[01:23.45]" splits at ':' into "01" and "23.45", then at '.' into "23" and "45". The fraction
// may be empty, so "[00:12.]" passes, but "[ar:Name]" fails on its letters. Two tags on one line
// fail too, since the brackets between them are not digits.
bool is_time_tag_only(std::string_view line) {
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  const auto parts = split(line.substr(1, line.size() - 2), ':');
  if (parts.size() != 2 && parts.size() != 3) return false;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!all_digits(parts[i], false)) return false;
  }
  const auto pieces = split(parts.back(), '.');
  if (!all_digits(pieces.front(), false)) return false;
  return std::all_of(pieces.begin() + 1, pieces.end(), [](std::string_view p) { return all_digits(p, true); });
}

// substr shortens the count when the text is shorter than the prefix, so such a text simply
// compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The size limits are UTF-8 byte counts of the prefixes: two Chinese characters take 6 bytes,
// "制作人" takes 9 and each English word 8. The key has already lost its punctuation, so "Composer:
// Name" arrives as "composername".
bool is_credit(std::string_view key) {
  constexpr std::array<std::string_view, 5> kChinese = {"作词", "作曲", "编曲", "混音", "词曲"};
  constexpr std::array<std::string_view, 4> kEnglish = {"lyricist", "composer", "arranger", "producer"};
  if (key.size() >= 6 && std::any_of(kChinese.begin(), kChinese.end(), [&](auto p) { return starts_with(key, p); })) {
    return true;
  }
  if (key.size() >= 9 && starts_with(key, "制作人")) return true;
  return key.size() >= 8 && std::any_of(kEnglish.begin(), kEnglish.end(), [&](auto p) { return starts_with(key, p); });
}

// The phrases must themselves be in match-key form, lower-cased and without punctuation or spaces,
// or they could not be found in a key.
bool is_placeholder(std::string_view key) {
  constexpr std::array<std::string_view, 6> kPlaceholders = {
      "纯音乐请欣赏", "此歌曲为没有填词的纯音乐请您欣赏", "暂无歌词", "没有歌词", "歌词暂不可用", "instrumental"};
  return std::any_of(kPlaceholders.begin(), kPlaceholders.end(), [&](auto p) { return contains(key, p); });
}

bool is_instrumental_title(std::string_view title) {
  const std::string key = match_key(title);
  return contains(key, "纯音乐") || contains(key, "伴奏") || contains(key, "instrumental") || contains(key, "karaoke");
}

// The line without its leading "[...]" tags, trimmed.
std::string_view lyric_body(std::string_view line) {
  std::string_view rest = text::trim_start(line);
  while (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    // Without this exit an unclosed '[' would loop forever, because npos + 1 wraps to 0 and leaves
    // rest unchanged.
    if (close == std::string_view::npos) break;
    rest = text::trim_start(rest.substr(close + 1));
  }
  return text::trim(rest);
}

}  // namespace

std::string match_key(std::string_view text) {
  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    const text::DecodedScalar scalar = text::decode_scalar(text, at);
    if (scalar.valid && text::is_letter_or_number(scalar.value)) kept.append(text.substr(at, scalar.length));
    at += scalar.length;
  }
  return text::to_lower(kept);
}

bool unknown_artist(std::string_view artist) {
  const std::string key = match_key(artist);
  return key.empty() || key == "unknown" || key == "unknownartist" || key == "未知艺人" || key == "未知歌手";
}

bool loose_match(std::string_view a, std::string_view b) {
  const std::string ka = match_key(a);
  const std::string kb = match_key(b);
  // Every string contains the empty one, so a name made only of punctuation would otherwise match
  // anything.
  if (ka.empty() || kb.empty()) return false;
  return contains(ka, kb) || contains(kb, ka);
}

std::vector<std::string> lyric_lines(std::string_view text) {
  std::string unified;
  unified.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      unified.push_back(text[i]);
    } else {
      unified.push_back('\n');
      // Skips the LF of a CR LF pair, so that the pair counts as one line break.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  std::vector<std::string> lines;
  for (std::string_view line : split(unified, '\n')) {
    const std::string_view cleaned = clean_line(line);
    if (!cleaned.empty()) lines.emplace_back(cleaned);
  }
  return lines;
}

std::optional<std::string> normalize_lyric_text(std::string_view text) {
  std::string joined;
  for (const std::string& line : lyric_lines(text)) {
    if (is_time_tag_only(line)) continue;
    if (!joined.empty()) joined.push_back('\n');
    joined += line;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

bool lyric_content_is_usable(std::string_view lyric, std::string_view title) {
  const bool instrumental = is_instrumental_title(title);
  for (std::string_view line : split(lyric, '\n')) {
    // This split sees the raw text, where CR LF endings leave a CR on each line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view body = lyric_body(line);
    if (body.empty()) continue;
    const std::string key = match_key(body);
    if (is_credit(key)) continue;
    // Comes before the placeholder test, so that "纯音乐请欣赏" is accepted as the lyric of an
    // instrumental title.
    if (instrumental) return true;
    if (!is_placeholder(key)) return true;
  }
  return false;
}

bool durations_conflict(std::optional<std::uint64_t> requested, std::optional<std::uint64_t> found) {
  if (!requested || !found || *requested == 0 || *found == 0) return false;
  const std::uint64_t difference = *requested > *found ? *requested - *found : *found - *requested;
  // Both limits must be passed. For 200'000 requested an eighth is 25'000, so 220'000 is accepted
  // and 226'000 conflicts; below 96'000 the fixed 12'000 is the larger limit.
  return difference > 12'000 && difference > *requested / 8;
}

std::optional<std::string> decode_lyric(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  std::string candidate(trimmed);
  // Plain words can happen to be valid Base64, so the decoded bytes replace the text only when
  // they are valid UTF-8.
  if (std::optional<std::string> decoded = hash::base64_decode(trimmed); decoded && text::is_valid_utf8(*decoded)) {
    candidate = std::move(*decoded);
  }
  if (auto normalised = normalize_lyric_text(candidate)) return normalised;
  // Reached when the candidate has no lines left, for example when it decoded to white space; the
  // undecoded text then gets its own chance.
  return normalize_lyric_text(trimmed);
}

}  // namespace ovidra::music
