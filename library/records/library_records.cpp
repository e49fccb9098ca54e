/*
 * Converts the library records to JSON and back, finds and orders them in memory, and builds the
 * errors and timestamps that the storage code puts in its results. The conversions name no keys
 * here: the codec takes them from each record's field table. Lookups return pointers into the
 * caller's vector, so a caller can edit a record in place and then write the whole list back. No
 * state is kept between calls.
 */
#include "library/records/library_records.h"

#include <algorithm>
#include <chrono>

#include "common/text/letter_case.h"
#include "library/records/library_record_fields.h"

namespace ovidra::library {

LibraryMetadata default_metadata() {
  LibraryMetadata metadata;
  metadata.media_role = std::string(default_media_role());
  return metadata;
}

json::Value to_json(const LibraryPerson& person) { return json::write_record(person); }
json::Value to_json(const LibraryTechnicalInfo& technical) { return json::write_record(technical); }
json::Value to_json(const LibraryMetadata& metadata) { return json::write_record(metadata); }
json::Value to_json(const LibraryEntry& entry) { return json::write_record(entry); }
json::Value to_json(const LibrarySource& source) { return json::write_record(source); }
json::Value to_json(const TmdbSettings& settings) { return json::write_record(settings); }
json::Value entries_to_json(const std::vector<LibraryEntry>& entries) { return json::encode(entries); }
json::Value sources_to_json(const std::vector<LibrarySource>& sources) { return json::encode(sources); }

std::optional<LibraryEntry> entry_from_json(const json::Value& value) { return json::read_record<LibraryEntry>(value); }

std::optional<LibrarySource> source_from_json(const json::Value& value) {
  return json::read_record<LibrarySource>(value);
}

std::optional<TmdbSettings> settings_from_json(const json::Value& value) {
  return json::read_record<TmdbSettings>(value);
}

// All or nothing: a list that fails part way is dropped with the local, so no caller sees half of
// it.
template <class T>
static std::optional<T> read_list(const json::Value& value) {
  T list;
  if (!json::decode(value, list)) return std::nullopt;
  return list;
}

std::optional<std::vector<LibraryEntry>> entries_from_json(const json::Value& value) {
  return read_list<std::vector<LibraryEntry>>(value);
}

std::optional<std::vector<LibrarySource>> sources_from_json(const json::Value& value) {
  return read_list<std::vector<LibrarySource>>(value);
}

// Linear scan; with duplicate ids the first one wins. The pointer aims into `records`, so growing,
// erasing from or sorting the vector makes it stale.
template <class Record>
static auto find_by_id(std::vector<Record>& records, std::string_view id) -> Record* {
  const auto found = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.id == id; });
  return found == records.end() ? nullptr : &*found;
}

const LibraryEntry* find_entry(const std::vector<LibraryEntry>& entries, std::string_view id) {
  // The cast only lets one template serve both overloads: nothing is written through it, and the
  // return type makes the result const again.
  return find_by_id(const_cast<std::vector<LibraryEntry>&>(entries), id);
}
LibraryEntry* find_entry(std::vector<LibraryEntry>& entries, std::string_view id) { return find_by_id(entries, id); }
const LibrarySource* find_source(const std::vector<LibrarySource>& sources, std::string_view id) {
  return find_by_id(const_cast<std::vector<LibrarySource>&>(sources), id);
}
LibrarySource* find_source(std::vector<LibrarySource>& sources, std::string_view id) { return find_by_id(sources, id); }

void sort_in_library_order(std::vector<LibraryEntry>& entries) {
  std::vector<std::pair<std::string, LibraryEntry>> keyed;
  keyed.reserve(entries.size());
  // Each key is computed once, not per comparison. std::move is a mere cast here, so the name is
  // still intact when to_lower reads it; the entry moves inside emplace_back.
  for (LibraryEntry& entry : entries) keyed.emplace_back(text::to_lower(entry.file_name), std::move(entry));
  // Comparing only the key leaves ties in input order: "B.mkv", "a.mkv", "A.mkv" becomes "a.mkv",
  // "A.mkv", "B.mkv".
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = std::move(keyed[i].second);
}

CommandError error(std::string_view code, std::string_view message, bool retryable) {
  // Codes come whole ("library_", "local_" or "tmdb_"), so no prefix is added.
  return CommandError{std::string(code), std::string(message), retryable};
}

std::uint64_t now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // Clamped before the cast, since a negative count would wrap to a huge unsigned time.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::string_view default_media_role() { return kRoleMain; }

}  // namespace ovidra::library
