/*
 * Turns one library entry into NFO text and stores it beside the media file. The export first
 * copies the entry out of the store, then checks the source type, the media file and any NFO
 * already there, and only after that builds and writes the document. Building is plain string
 * assembly: the position read from the file name helps pick the root and decides whether season
 * and episode lines appear, while small helpers append one line per field.
 */
#include "library/nfo/nfo_export.h"

#include <charconv>
#include <cmath>
#include <filesystem>

#include "common/files/atomic_write.h"
#include "library/names/release_name.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;

// std::to_chars ignores the locale, so the decimal mark is a point everywhere: 8.46 gives "8.5"
// and 7 gives "7.0".
std::string one_decimal(double value) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  return std::string(buffer, written.ptr);
}

// The kind is tested before the position, so a film whose file name happens to hold S01E02 still
// gets "movie".
std::string_view root_of(const LibraryEntry& entry, const std::optional<EpisodePosition>& position) {
  if (entry.kind != kKindSeries) return "movie";
  return position ? "episodedetails" : "tvshow";
}

void add_line(std::string& out, std::string line) {
  out += line;
  out += '\n';
}

// An absent value writes no line, but a present empty string still writes an empty element.
void add_optional(std::string& out, std::string_view tag, const std::optional<std::string>& value) {
  if (value) add_line(out, nfo_element(tag, *value));
}

void add_each(std::string& out, std::string_view tag, const std::vector<std::string>& values) {
  for (const std::string& value : values) add_line(out, nfo_element(tag, value));
}

}  // namespace

// One pass over the input keeps inserted entities from being escaped again. A "&lt;" already in
// the text becomes "&amp;lt;" and so reads back as the same four characters.
std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The tag goes in unescaped, so callers must pass a fixed, valid element name.
std::string nfo_element(std::string_view tag, std::string_view text) {
  std::string line = "  <";
  line.append(tag).append(">").append(escape_xml(text)).append("</").append(tag).append(">");
  return line;
}

std::string nfo_document(const LibraryEntry& entry) {
  const std::optional<EpisodePosition> position = episode_position(entry.file_name);
  const std::string_view root = root_of(entry, position);
  // Both parts are needed. With S01E02 and an episode title, "title" holds the episode's name and
  // "showtitle" the entry's; without an episode title, "title" holds the entry's and "showtitle"
  // is left out.
  const bool episode_titled = position && entry.episode_title;
  const LibraryMetadata& metadata = entry.metadata;

  std::string body;
  add_line(body, nfo_element("title", episode_titled ? *entry.episode_title : entry.title));
  add_optional(body, "originaltitle", entry.original_title);
  add_optional(body, "year", entry.year);
  add_optional(body, "plot", entry.overview);
  // parse_rating refuses infinity and NaN, so such a rating is left out here too.
  if (entry.rating && std::isfinite(*entry.rating)) add_line(body, nfo_element("rating", one_decimal(*entry.rating)));
  if (entry.tmdb_id) {
    // Built by hand because nfo_element writes no attributes; names_tmdb in the reader looks for
    // this type.
    add_line(body, "  <uniqueid type=\"tmdb\" default=\"true\">" + std::to_string(*entry.tmdb_id) + "</uniqueid>");
  }
  if (position) {
    add_line(body, nfo_element("season", std::to_string(position->first)));
    add_line(body, nfo_element("episode", std::to_string(position->second)));
    if (episode_titled) add_line(body, nfo_element("showtitle", entry.title));
  }
  add_each(body, "genre", entry.genres);
  add_each(body, "studio", metadata.production_companies);
  add_each(body, "country", metadata.countries);
  add_each(body, "tag", metadata.tags);
  add_optional(body, "mpaa", metadata.certification);
  add_optional(body, "language", metadata.original_language);
  if (entry.director) add_line(body, nfo_element("director", entry.director->name));
  for (const LibraryPerson& member : entry.cast) {
    add_line(body, "  <actor><name>" + escape_xml(member.name) + "</name><role>" +
                       escape_xml(member.role.value_or("演员")) + "</role></actor>");
  }
  std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<";
  document.append(root).append(">\n").append(body).append("</").append(root).append(">\n");
  return document;
}

std::string nfo_path_for(std::string_view media_path) {
  fs::path path{std::string(media_path)};
  const std::string name = path.filename().string();
  // Only the file name is searched, so a dot in a directory is not taken for an extension:
  // "/a.b/film" gives "/a.b/film.nfo", and "film.2020.mkv" gives "film.2020.nfo".
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::string(media_path) + ".nfo";
  return path.replace_filename(name.substr(0, dot) + ".nfo").string();
}

Outcome<std::string> export_library_nfo(const StoreLocation& location, std::string_view entry_id, bool overwrite) {
  LibraryEntry entry;
  {
    LibraryStore store(location);
    auto entries = store.read_entries();
    if (const auto* failure = std::get_if<CommandError>(&entries)) return *failure;
    const LibraryEntry* found = find_entry(std::get<0>(entries), entry_id);
    if (found == nullptr) return error("library_entry_missing", "找不到要导出的影库条目", false);
    // Copied because found points into entries, which ends with this block along with the store.
    entry = *found;
  }
  if (entry.source_type != kSourceLocal) return error("library_nfo_local_only", "NFO 只能写入本地媒体目录", false);
  std::error_code failure;
  if (!fs::is_regular_file(entry.source_path, failure)) {
    return error("library_media_missing", "原始媒体文件不存在，无法写出 NFO", false);
  }
  const std::string path = nfo_path_for(entry.source_path);
  // symlink_status looks at the link itself, so a link with a missing target still counts as an
  // existing NFO.
  if (fs::exists(fs::symlink_status(path, failure)) && !overwrite) {
    return error("library_nfo_exists", "同名 NFO 已存在，请确认覆盖后重试", false);
  }
  // A true result means the write failed.
  if (files::write_file_atomic(path, nfo_document(entry))) {
    return error("library_nfo_write_failed", "NFO 写入失败，请检查目录权限", true);
  }
  return path;
}

}  // namespace ovidra::library
