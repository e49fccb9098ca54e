/*
 * Reads SRT text into cues and writes cues back as SRT or as the page's JSON. Reading narrows step
 * by step: parse_srt unifies the line ends and cuts the text at empty lines, parse_srt_block finds
 * the time line and gathers the text under it, and parse_srt_timestamp turns a clock text into
 * milliseconds. A failure in a lower step comes back as an empty optional, and parse_srt then
 * leaves that block out. The splitting helpers return views, so the text they cut must outlive the
 * pieces; a cue owns its text.
 */
#include "subtitles/cues/srt_cues.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "common/text/integer_text.h"
#include "common/text/white_space.h"

namespace ovidra::ai_subtitles {
namespace {

constexpr std::string_view kArrow = " --> ";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// `from` must not be empty: find would then match at the same place without end. The scan goes on
// behind each match, so inserted text is not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t found = text.find(from, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at));
    out.append(to);
    at = found + from.size();
  }
  out.append(text.substr(at));
  return out;
}

// n separators give n + 1 pieces, empty ones included, so the result has at least one piece even
// for an empty text.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (true) {
    const std::size_t found = text.find(separator, at);
    if (found == std::string_view::npos) break;
    pieces.push_back(text.substr(at, found - at));
    at = found + separator.size();
  }
  pieces.push_back(text.substr(at));
  return pieces;
}

// Lines split at "\n", a "\r" before it removed, no empty last line for a final "\n".
std::vector<std::string_view> block_lines(std::string_view block) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < block.size()) {
    std::size_t end = block.find('\n', at);
    const bool terminated = end != std::string_view::npos;
    if (!terminated) end = block.size();
    std::string_view line = block.substr(at, end - at);
    if (terminated && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// An unsigned decimal: ASCII digits, one leading "+" allowed, within 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view field) {
  return text::parse_integer<std::uint64_t>(field, {.plus_sign = true});
}

// Computes value * factor + add, or nothing when that passes 64 bits. Each test comes before the
// step it protects, since unsigned overflow would wrap silently; `factor` must not be 0.
std::optional<std::uint64_t> checked_multiply_add(std::uint64_t value, std::uint64_t factor, std::uint64_t add) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (value > kMax / factor) return std::nullopt;
  const std::uint64_t product = value * factor;
  if (product > kMax - add) return std::nullopt;
  return product + add;
}

// Pads but never cuts: with width 2, 7 gives "07" and 100 hours stay "100".
std::string padded(std::uint64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// The text with its blank lines dropped, so that no line of it ends the SRT block early.
std::string without_blank_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const std::string_view line : split(text, "\n")) {
    if (text::is_blank(line)) continue;
    if (!out.empty()) out.push_back('\n');
    out.append(line);
  }
  return out;
}

}  // namespace

// All three fields take part, as in SrtCue's ==, so equal cues hash alike. Mixing in the shifted
// seed makes the order count, so start and end are not interchangeable.
std::size_t SrtCueHash::operator()(const SrtCue& cue) const {
  std::size_t seed = std::hash<std::string>{}(cue.text);
  seed ^= std::hash<std::uint64_t>{}(cue.start) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
  seed ^= std::hash<std::uint64_t>{}(cue.end) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
  return seed;
}

// "1:02:03.5" is read as "1:02:03,5": (1 * 60 + 2) * 60 + 3 = 3723 seconds, and 3723 * 1000 + 500
// = 3723500. A text without a fraction is unreadable.
std::optional<std::uint64_t> parse_srt_timestamp(std::string_view text) {
  const std::string normalised = replace_all(text::trim(text), ".", ",");
  const std::size_t comma = normalised.find(',');
  if (comma == std::string::npos) return std::nullopt;
  const std::string_view whole(normalised);
  const std::vector<std::string_view> clock = split(whole.substr(0, comma), ":");
  if (clock.size() < 3) return std::nullopt;
  const auto hours = parse_unsigned(clock[0]);
  const auto minutes = parse_unsigned(clock[1]);
  const auto seconds = parse_unsigned(clock[2]);
  if (!hours || !minutes || !seconds) return std::nullopt;

  std::string fraction(whole.substr(comma + 1));
  // The digits are decimal places, not a count of milliseconds: "5" becomes "500", and "1234" is
  // cut to "123".
  if (fraction.size() < 3) fraction.append(3 - fraction.size(), '0');
  fraction.resize(3);
  // parse_unsigned allows a leading "+", so without this test "+12" would read as 12 milliseconds.
  const auto millis = fraction.starts_with('+') ? std::nullopt : parse_unsigned(fraction);
  if (!millis) return std::nullopt;

  const auto total_minutes = checked_multiply_add(*hours, 60, *minutes);
  if (!total_minutes) return std::nullopt;
  const auto total_seconds = checked_multiply_add(*total_minutes, 60, *seconds);
  if (!total_seconds) return std::nullopt;
  return checked_multiply_add(*total_seconds, 1000, *millis);
}

std::optional<SrtCue> parse_srt_block(std::string_view block) {
  const std::vector<std::string_view> lines = block_lines(block);
  // Searching for the arrow instead of taking the second line makes the cue number optional and
  // passes over empty lines that a longer run of line breaks leaves at the front.
  const auto time_line =
      std::find_if(lines.begin(), lines.end(), [](std::string_view line) { return line.find(kArrow) != line.npos; });
  if (time_line == lines.end()) return std::nullopt;

  std::string joined;
  for (auto line = time_line + 1; line != lines.end(); ++line) {
    if (line != time_line + 1) joined.push_back('\n');
    joined.append(text::trim_end(*line));
  }
  std::string cue_text(text::trim(joined));
  if (cue_text.empty()) return std::nullopt;

  const std::size_t arrow = time_line->find(kArrow);
  const std::string_view start_text = time_line->substr(0, arrow);
  const std::string_view after = time_line->substr(arrow + kArrow.size());
  // Only the first word after the arrow is the end time; anything behind it, such as position
  // settings, is ignored.
  const std::vector<std::string_view> words = text::split_white_space(after);
  const std::string_view end_text = words.empty() ? after : words.front();

  const auto start = parse_srt_timestamp(start_text);
  if (!start) return std::nullopt;
  const auto end = parse_srt_timestamp(end_text);
  if (!end) return std::nullopt;
  return SrtCue{*start, *end, std::move(cue_text)};
}

std::vector<SrtCue> parse_srt(std::string_view text) {
  // A byte order mark would otherwise stick to a first time line that has no number before it.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  // Must come before the split: "\r\n\r\n" holds no "\n\n", so such a file would be taken as one
  // block.
  const std::string unified = replace_all(text, "\r\n", "\n");
  std::vector<SrtCue> cues;
  for (const std::string_view block : split(unified, "\n\n")) {
    if (auto cue = parse_srt_block(block)) cues.push_back(std::move(*cue));
  }
  return cues;
}

std::string format_srt_timestamp(std::uint64_t ms) {
  return padded(ms / 3'600'000, 2) + ":" + padded((ms / 60'000) % 60, 2) + ":" + padded((ms / 1000) % 60, 2) + "," +
         padded(ms % 1000, 3);
}

std::string format_srt(const std::vector<SrtCue>& cues) {
  std::string out;
  std::size_t number = 0;
  for (const SrtCue& cue : cues) {
    out += std::to_string(++number);
    out += '\n';
    out += format_srt_timestamp(cue.start);
    out += kArrow;
    out += format_srt_timestamp(cue.end);
    out += '\n';
    out += without_blank_lines(cue.text);
    // The first break ends the text, the second makes the empty line at which parse_srt splits.
    out += "\n\n";
  }
  return out;
}

void sort_for_merge(std::vector<SrtCue>& cues) {
  // Cues with equal times keep their order, so the order in which the caller joined the lists
  // decides between them.
  std::stable_sort(cues.begin(), cues.end(), [](const SrtCue& a, const SrtCue& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end < b.end;
  });
}

json::Value cues_to_json(const std::vector<SrtCue>& cues) {
  json::Value list = json::Value::array();
  for (const SrtCue& cue : cues) {
    json::Value item = json::Value::object();
    item["startSeconds"] = static_cast<double>(cue.start) / 1000.0;
    item["endSeconds"] = static_cast<double>(cue.end) / 1000.0;
    item["text"] = cue.text;
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace ovidra::ai_subtitles
