// The user's corrections of stored entries: metadata edits with field locks, custom artwork,
// clearing it, and removing entries. Each command is one read-modify-write of library.json in
// one store session (the store lock), so it never interleaves with a scan's or scrape's write.
//
// update_library_metadata validates the whole update before anything is read (title, four-digit
// year, kind, role, rating 0..10), then writes it into every listed entry: texts trimmed and
// clipped, lists by the text list rule, the requested locks replacing the editable names in
// lockedFields (sorted, unique), the entry "matched". set_library_artwork copies a local image of
// 1 byte to 8 MiB into the image cache (which stores only what decodes as an image) and makes it
// the poster or backdrop, locked. clear_library_artwork falls a poster back to the sidecar poster.
// Synchronous; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "library/store/library_store.h"

namespace ovidra::library {

inline constexpr std::uint64_t kMaxArtworkBytes = 8388608;

struct LibraryMetadataUpdate {
  std::string title;
  std::string original_title;
  std::string year;
  std::string kind;
  std::string overview;
  std::optional<double> rating;
  std::vector<std::string> genres;
  std::string director;
  std::vector<std::string> cast;
  std::string certification;
  std::string collection_name;
  std::vector<std::string> production_companies;
  std::vector<std::string> countries;
  std::string original_language;
  std::vector<std::string> languages;
  std::vector<std::string> tags;
  std::string media_role;
  std::string extra_type;
  std::vector<std::string> locked_fields;
};

// Reads the page's object; throws command::FieldError (through the readers) on a wrong type.
LibraryMetadataUpdate metadata_update_from_json(const json::Value& value);

std::optional<std::string> clip_metadata_text(std::string_view text);
std::vector<std::string> normalize_text_list(const std::vector<std::string>& items, std::size_t max_items,
                                             std::size_t max_chars);

Outcome<LibrarySnapshot> update_library_metadata(const StoreLocation& store, const std::vector<std::string>& entry_ids,
                                                 const LibraryMetadataUpdate& update);
Outcome<LibrarySnapshot> set_library_artwork(const StoreLocation& store, const std::vector<std::string>& entry_ids,
                                             std::string_view image_path,
                                             const std::optional<std::string>& artwork_kind);
Outcome<LibrarySnapshot> clear_library_artwork(const StoreLocation& store, const std::vector<std::string>& entry_ids,
                                               std::string_view artwork_kind);
Outcome<LibrarySnapshot> remove_library_entries(const StoreLocation& store, const std::vector<std::string>& entry_ids);

}  // namespace ovidra::library
