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

// Where the ASCII byte of a UTF-16 or UTF-32 character lies: its unit size and the byte of the
// unit that holds it (the others are zero).
struct WideLayout {
  std::size_t unit = 1;
  std::size_t ascii = 0;
  std::size_t skip = 0;  // the byte order mark
};

// The layout a byte order mark names, or that the zero bytes show: subtitle text is mostly ASCII
// (numbers, times, markup), whose other bytes are zero. Unit 1: none.
WideLayout wide_layout(std::string_view bytes) {
  if (bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4))) return {4, 0, 4};
  if (bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4))) return {4, 3, 4};
  if (bytes.starts_with("\xFF\xFE")) return {2, 0, 2};
  if (bytes.starts_with("\xFE\xFF")) return {2, 1, 2};
  const std::string_view sample = bytes.substr(0, 64 * 1024);
  std::size_t zeros[4] = {};
  for (std::size_t i = 0; i < sample.size(); ++i) {
    if (sample[i] == '\0') ++zeros[i % 4];
  }
  const std::size_t quads = sample.size() / 4;
  if (quads > 0 && zeros[3] >= quads && zeros[2] * 10 >= quads * 9 && zeros[0] * 2 < quads) return {4, 0, 0};
  if (quads > 0 && zeros[0] >= quads && zeros[1] * 10 >= quads * 9 && zeros[3] * 2 < quads) return {4, 3, 0};
  const std::size_t pairs = sample.size() / 2;
  const std::size_t even = zeros[0] + zeros[2];
  const std::size_t odd = zeros[1] + zeros[3];
  if (pairs > 0 && odd * 5 >= pairs && even * 4 <= odd) return {2, 0, 0};
  if (pairs > 0 && even * 5 >= pairs && odd * 4 <= even) return {2, 1, 0};
  return {};
}

// The ASCII characters of UTF-16 or UTF-32 text; every other character becomes a byte no mark
// uses.
std::string narrowed(std::string_view bytes, WideLayout layout) {
  std::string narrow;
  narrow.reserve(bytes.size() / layout.unit);
  for (std::size_t at = layout.skip; at + layout.unit <= bytes.size(); at += layout.unit) {
    const std::string_view unit = bytes.substr(at, layout.unit);
    const char c = unit[layout.ascii];
    bool ascii = static_cast<unsigned char>(c) < 0x80;
    for (std::size_t i = 0; i < layout.unit; ++i) ascii = ascii && (i == layout.ascii || unit[i] == '\0');
    narrow.push_back(ascii ? c : '\x7f');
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
  const WideLayout layout = wide_layout(bytes);
  return is_subtitle_ascii(layout.unit > 1 ? narrowed(bytes, layout) : bytes);
}

}  // namespace ovidra::subtitles
