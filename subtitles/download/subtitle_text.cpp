#include "subtitles/download/subtitle_text.h"

#include <cstddef>
#include <string>

#include "common/text/letter_case.h"

namespace ovidra::subtitles {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads at least one digit at `at`; false when there is none.
bool digits(std::string_view line, std::size_t& at) {
  const std::size_t start = at;
  while (at < line.size() && is_digit(line[at])) ++at;
  return at > start;
}

bool literal(std::string_view line, std::size_t& at, char c) {
  if (at >= line.size() || line[at] != c) return false;
  ++at;
  return true;
}

void spaces(std::string_view line, std::size_t& at) {
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
}

// "[h:]mm:ss" followed by "," or "." and a fraction.
bool timestamp(std::string_view line, std::size_t& at) {
  if (!digits(line, at) || !literal(line, at, ':') || !digits(line, at)) return false;
  if (at < line.size() && line[at] == ':' && !(++at, digits(line, at))) return false;
  if (at >= line.size() || (line[at] != ',' && line[at] != '.')) return false;
  ++at;
  return digits(line, at);
}

bool is_cue_timing(std::string_view line) {
  std::size_t at = 0;
  if (!timestamp(line, at)) return false;
  spaces(line, at);
  if (line.substr(at, 3) != "-->") return false;
  at += 3;
  spaces(line, at);
  return timestamp(line, at);
}

// "{n}{n}" (MicroDVD) or "[n][n]" (MPL2) at the start of a line.
bool is_frame_timing(std::string_view line, char open, char close) {
  std::size_t at = 0;
  return literal(line, at, open) && digits(line, at) && literal(line, at, close) && literal(line, at, open) &&
         digits(line, at) && literal(line, at, close);
}

// "00:00:01.00,00:00:02.00"
bool is_subviewer_timing(std::string_view line) {
  std::size_t at = 0;
  return timestamp(line, at) && literal(line, at, ',') && timestamp(line, at);
}

bool is_section(std::string_view line) {
  for (const std::string_view name : {"[script info]", "[v4+ styles]", "[v4 styles]", "[events]", "[information]"}) {
    if (line.size() == name.size() && text::ascii_iequals(line, name)) return true;
  }
  return false;
}

bool is_known_line(std::string_view line) {
  return is_cue_timing(line) || is_section(line) || is_frame_timing(line, '{', '}') ||
         is_frame_timing(line, '[', ']') || is_subviewer_timing(line);
}

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool starts_with_mark(std::string_view text, std::string_view mark) {
  return text.size() >= mark.size() && text::ascii_iequals(text.substr(0, mark.size()), mark);
}

// The ASCII bytes of UTF-16 text (the byte order mark says which byte of a pair they are in);
// every other character becomes a byte no mark uses.
std::string narrowed_utf16(std::string_view bytes, bool little_endian) {
  std::string narrow;
  narrow.reserve(bytes.size() / 2);
  for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
    const char low = little_endian ? bytes[at] : bytes[at + 1];
    const char high = little_endian ? bytes[at + 1] : bytes[at];
    narrow.push_back(high == 0 && static_cast<unsigned char>(low) < 0x80 ? low : '\x7f');
  }
  return narrow;
}

bool is_subtitle_ascii(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  const std::string_view start = first == std::string_view::npos ? std::string_view() : text.substr(first);
  if (starts_with_mark(start, "WEBVTT") || starts_with_mark(start, "<SAMI")) return true;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    if (is_known_line(trimmed(text.substr(at, end - at)))) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

bool is_subtitle_text(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE")) return is_subtitle_ascii(narrowed_utf16(bytes, true));
  if (bytes.starts_with("\xFE\xFF")) return is_subtitle_ascii(narrowed_utf16(bytes, false));
  return is_subtitle_ascii(bytes);
}

}  // namespace ovidra::subtitles
