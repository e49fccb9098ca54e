// The records of the local catalog and their JSON form.
//
// LocalSource is one folder the user added; LocalMediaEntry one media file a scan of it found.
// to_json writes every key in the fixed order of the catalog files, an absent value as null.
// The readers accept any JSON object with the required keys of the right type (unsigned integers
// must be non-negative whole numbers), skip keys they do not know, and read an absent or null
// optional key as none; anything else is nothing.
//
// The list forms work on the text itself, for the catalog files and the catalog reply: the list
// readers take a whole JSON text and give what the strict reader (common/json/strict_reader.h)
// followed by the record reader on each element gives, nothing when either refuses; the writers
// give the text the JSON writer gives for the to_json values, throwing std::invalid_argument
// where it does. A long entries list is written and read in runs on a few blocking-pool threads
// (common/runtime/shared_work.h), with the same text and records as one pass. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/text_writer.h"
#include "common/json/value.h"

namespace ovidra::local {

inline constexpr const char* kScanIdle = "idle";
inline constexpr const char* kScanRunning = "running";
inline constexpr const char* kScanReady = "ready";
inline constexpr const char* kScanError = "error";

struct LocalSource {
  std::string id;
  std::string name;
  std::string root;
  std::uint64_t added_at = 0;
  std::string scan_state = kScanIdle;
  std::optional<std::string> scan_error;
  std::optional<std::uint64_t> last_scan_at;
  std::uint64_t item_count = 0;

  bool operator==(const LocalSource&) const = default;
};

struct LocalMediaEntry {
  std::string id;
  std::string source_id;
  std::string file_name;
  std::string relative_path;
  std::string path;
  std::string media_type;
  std::uint64_t size = 0;
  std::uint64_t modified_at = 0;
  std::uint64_t last_seen_at = 0;
  bool is_available = true;

  bool operator==(const LocalMediaEntry&) const = default;
};

struct LocalCatalog {
  std::vector<LocalSource> sources;
  std::vector<LocalMediaEntry> entries;
};

json::Value to_json(const LocalSource& source);
json::Value to_json(const LocalMediaEntry& entry);
json::Value to_json(const LocalCatalog& catalog);

std::optional<LocalSource> source_from_json(const json::Value& value);
std::optional<LocalMediaEntry> entry_from_json(const json::Value& value);

std::optional<std::vector<LocalSource>> sources_from_text(std::string_view text);
std::optional<std::vector<LocalMediaEntry>> entries_from_text(std::string_view text);
std::string to_text(const std::vector<LocalSource>& sources, json::Layout layout);
std::string to_text(const std::vector<LocalMediaEntry>& entries, json::Layout layout);
std::string to_text(const LocalCatalog& catalog, json::Layout layout);
// The text of the catalog made of these lists, without copying them into one.
std::string catalog_text(const std::vector<LocalSource>& sources, const std::vector<LocalMediaEntry>& entries,
                         json::Layout layout);

}  // namespace ovidra::local
