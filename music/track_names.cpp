/*
 * Reads track number, artist and title out of a file name and builds track rows from cloud items
 * and local files. Both builders first reject names without an audio extension, then share
 * apply_name for the fields derived from the name. The album comes from the folder, with the
 * caller's label as the fallback.
 */
#include "music/track_names.h"

#include <sys/stat.h>

#include <vector>

#include "common/media/media_type.h"
#include "common/text/integer_text.h"
#include "common/text/letter_case.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"

namespace ovidra::music {
namespace {

bool is_separator(char c) { return c == ' ' || c == '-' || c == '.'; }

std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Takes the name with its extension: parse_track_name cuts it off itself, and audio_extension
// needs it for the format.
void apply_name(TrackRow& track, std::string_view name) {
  const auto parsed = parse_track_name(name);
  track.title = parsed.title;
  track.artist = parsed.artist;
  track.artist_display = parsed.artist;
  track.track_no = parsed.track_no;
  track.format = audio_extension(name);
  track.state = parsed.artist && parsed.title ? "tagged" : "unmatched";
}

// The last "/"-separated segment that is not blank, trimmed.
std::optional<std::string> last_segment(std::string_view path) {
  while (!path.empty()) {
    const auto slash = path.rfind('/');
    const auto segment = text::trim(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (!segment.empty()) return std::string(segment);
    // A path without a slash has no earlier segment; substr(0, npos) would keep it whole and the
    // loop would never end.
    if (slash == std::string_view::npos) break;
    path = path.substr(0, slash);
  }
  return std::nullopt;
}

std::optional<std::string> trimmed_label(std::string_view label) {
  const auto trimmed = text::trim(label);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::optional<std::string> audio_extension(std::string_view name) {
  const auto extension = media::extension_of_path(std::filesystem::path(name));
  if (!extension || !media::is_audio_extension(*extension)) return std::nullopt;
  return text::ascii_lower(*extension);
}

// Strips whole runs of one bracket kind from both ends and repeats until no pair encloses the
// text, so "([x])" becomes "x". The runs are not balanced against each other: "((A) B)" becomes
// "A) B". A bracket at one end only is kept, and "()" comes back empty.
std::string strip_enclosing_brackets(std::string_view text) {
  static constexpr std::pair<char, char> kPairs[] = {{'(', ')'}, {'{', '}'}, {'[', ']'}};
  while (true) {
    text = text::trim(text);
    if (text.empty()) return {};
    bool stripped = false;
    for (const auto& [open, close] : kPairs) {
      if (text.front() != open || text.back() != close) continue;
      while (!text.empty() && text.front() == open) text.remove_prefix(1);
      while (!text.empty() && text.back() == close) text.remove_suffix(1);
      stripped = true;
      break;
    }
    if (!stripped) return std::string(text);
  }
}

ParsedTrackName parse_track_name(std::string_view name) {
  if (audio_extension(name)) name = name.substr(0, name.rfind('.'));
  name = text::trim(name);
  ParsedTrackName parsed;
  std::string_view rest = name;
  const auto cut = std::find_if(name.begin(), name.end(), is_separator);
  if (cut != name.end()) {
    const auto head = text::trim(name.substr(0, static_cast<std::size_t>(cut - name.begin())));
    const auto number = text::parse_integer<std::uint32_t>(head, {.plus_sign = true});
    // The length is that of the text, leading zeros included, so "007" is a track number while
    // "2021" is left in the title.
    if (number && head.size() <= 3) {
      parsed.track_no = number;
      // Separators after the number are skipped as a run, so in "01 - Title" the dash goes with
      // the number and no artist is read.
      auto after = name.substr(static_cast<std::size_t>(cut - name.begin()) + 1);
      while (!after.empty() && is_separator(after.front())) after.remove_prefix(1);
      rest = text::trim(after);
    }
  }
  // The first " - " splits, so "A - B - C" gives artist "A" and title "B - C".
  const auto split = rest.find(" - ");
  if (split != std::string_view::npos) {
    auto artist = strip_enclosing_brackets(rest.substr(0, split));
    auto title = strip_enclosing_brackets(rest.substr(split + 3));
    // When either side is empty after stripping, as in "() - X", the whole rest becomes the title
    // and no artist is set.
    if (!artist.empty() && !title.empty()) {
      parsed.artist = std::move(artist);
      parsed.title = std::move(title);
      return parsed;
    }
  }
  parsed.title = non_empty(strip_enclosing_brackets(rest));
  return parsed;
}

std::string path_text(const std::filesystem::path& path) { return text::lossy_utf8(path.native()); }

std::optional<TrackRow> to_track(const cloud115::CloudFileItem& item, std::string_view label) {
  if (item.is_folder || !item.pick_code || item.pick_code->empty() || !audio_extension(item.name)) return std::nullopt;
  TrackRow track;
  track.file_id = item.id;
  track.pick_code = *item.pick_code;
  track.name = item.name;
  apply_name(track, item.name);
  track.album = item.path ? last_segment(*item.path) : std::nullopt;
  // An absent or wholly blank path falls back to the label, and a blank label leaves the album
  // empty.
  if (!track.album) track.album = trimmed_label(label);
  track.cover = item.thumbnail;
  track.size = item.size.value_or(0);
  track.parent_id = item.parent_id;
  track.updated_at = item.updated_at;
  track.source_type = std::string(kCloudSource);
  return track;
}

std::optional<TrackRow> local_track(const std::filesystem::path& path, std::string_view label) {
  const std::string name = path_text(path.filename());
  if (name.empty() || name == "." || name == ".." || !audio_extension(name)) return std::nullopt;
  struct stat info {};
  // Uses the path itself, not its text form, in which replaced bytes would no longer name the
  // file.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  TrackRow track;
  track.path = path_text(path);
  track.file_id = "local:" + *track.path;
  track.name = name;
  apply_name(track, name);
  const std::string parent = path_text(path.parent_path().filename());
  track.album = text::is_blank(parent) ? trimmed_label(label) : std::optional<std::string>(parent);
  track.parent_id = path_text(path.parent_path());
  track.size = static_cast<std::uint64_t>(info.st_size);
  // A modification time before 1970 leaves updated_at empty.
  if (info.st_mtime >= 0) track.updated_at = std::to_string(info.st_mtime);
  track.source_type = std::string(kLocalSource);
  return track;
}

}  // namespace ovidra::music
