// Reading the Kodi-style NFO file beside a local video, and applying what it names to an entry.
//
// read_nfo reads at most kMaxNfoBytes of UTF-8 XML (a larger file, an unreadable one or bad UTF-8
// is library_nfo_read_failed) and walks its markup in document order: the first element names the
// root; each text run (character data or CDATA, references decoded, white space trimmed) counts
// for the element that was opened last and not yet closed. Malformed markup, an "&" that starts
// no reference and a numeric reference that names no character are library_nfo_invalid; a named
// reference other than the five of XML stays as written. A year is the first four characters of its
// text, a rating any finite number; the first usable value of a field wins.
//
// apply_nfo_metadata writes what the file names into the entry (the file is the user's own word, so
// it goes over earlier edits), appends "title" and "tags" to lockedFields when it sets them, and
// marks an entry with a locked title matched. Pure apart from the one file read; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/records/library_records.h"

namespace ovidra::library {

inline constexpr std::size_t kMaxNfoBytes = 4 * 1024 * 1024;

struct NfoMetadata {
  std::string root;
  std::optional<std::string> title;
  std::optional<std::string> original_title;
  std::optional<std::string> year;
  std::optional<std::string> overview;
  std::optional<double> rating;
  std::optional<std::int64_t> tmdb_id;
  std::vector<std::string> genres;
  std::vector<std::string> studios;
  std::vector<std::string> countries;
  std::vector<std::string> tags;
  bool operator==(const NfoMetadata&) const = default;
};

Outcome<NfoMetadata> read_nfo(const std::filesystem::path& path);
// The same rules over text already in memory (read_nfo without the file step).
Outcome<NfoMetadata> parse_nfo(std::string_view text);

void apply_nfo_metadata(LibraryEntry& entry, const NfoMetadata& nfo);

}  // namespace ovidra::library
