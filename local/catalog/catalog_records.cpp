#include "local/catalog/catalog_records.h"

namespace ovidra::local {
namespace {

const json::Value* member(const json::Value& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool read_text(const json::Value& object, const char* key, std::string& out) {
  const json::Value* value = member(object, key);
  if (value == nullptr || !value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

bool read_unsigned(const json::Value& object, const char* key, std::uint64_t& out) {
  const json::Value* value = member(object, key);
  if (value == nullptr || !value->is_number_unsigned()) return false;
  out = value->get<std::uint64_t>();
  return true;
}

// Absent and null are none; any other type makes the record invalid.
template <class T>
bool read_optional(const json::Value& object, const char* key, std::optional<T>& out) {
  const json::Value* value = member(object, key);
  if (value == nullptr || value->is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!value->is_string()) return false;
  } else {
    if (!value->is_number_unsigned()) return false;
  }
  out = value->get<T>();
  return true;
}

template <class T>
json::Value or_null(const std::optional<T>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

}  // namespace

json::Value to_json(const LocalSource& source) {
  json::Value out = json::Value::object();
  out["id"] = source.id;
  out["name"] = source.name;
  out["root"] = source.root;
  out["addedAt"] = source.added_at;
  out["scanState"] = source.scan_state;
  out["scanError"] = or_null(source.scan_error);
  out["lastScanAt"] = or_null(source.last_scan_at);
  out["itemCount"] = source.item_count;
  return out;
}

json::Value to_json(const LocalMediaEntry& entry) {
  json::Value out = json::Value::object();
  out["id"] = entry.id;
  out["sourceId"] = entry.source_id;
  out["fileName"] = entry.file_name;
  out["relativePath"] = entry.relative_path;
  out["path"] = entry.path;
  out["mediaType"] = entry.media_type;
  out["size"] = entry.size;
  out["modifiedAt"] = entry.modified_at;
  out["lastSeenAt"] = entry.last_seen_at;
  out["isAvailable"] = entry.is_available;
  return out;
}

json::Value to_json(const LocalCatalog& catalog) {
  json::Value sources = json::Value::array();
  for (const LocalSource& source : catalog.sources) sources.push_back(to_json(source));
  json::Value entries = json::Value::array();
  for (const LocalMediaEntry& entry : catalog.entries) entries.push_back(to_json(entry));
  json::Value out = json::Value::object();
  out["sources"] = std::move(sources);
  out["entries"] = std::move(entries);
  return out;
}

std::optional<LocalSource> source_from_json(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  LocalSource source;
  const bool ok =
      read_text(value, "id", source.id) && read_text(value, "name", source.name) &&
      read_text(value, "root", source.root) && read_unsigned(value, "addedAt", source.added_at) &&
      read_text(value, "scanState", source.scan_state) && read_optional(value, "scanError", source.scan_error) &&
      read_optional(value, "lastScanAt", source.last_scan_at) && read_unsigned(value, "itemCount", source.item_count);
  if (!ok) return std::nullopt;
  return source;
}

std::optional<LocalMediaEntry> entry_from_json(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  LocalMediaEntry entry;
  const json::Value* available = member(value, "isAvailable");
  const bool ok =
      read_text(value, "id", entry.id) && read_text(value, "sourceId", entry.source_id) &&
      read_text(value, "fileName", entry.file_name) && read_text(value, "relativePath", entry.relative_path) &&
      read_text(value, "path", entry.path) && read_text(value, "mediaType", entry.media_type) &&
      read_unsigned(value, "size", entry.size) && read_unsigned(value, "modifiedAt", entry.modified_at) &&
      read_unsigned(value, "lastSeenAt", entry.last_seen_at) && available != nullptr && available->is_boolean();
  if (!ok) return std::nullopt;
  entry.is_available = available->get<bool>();
  return entry;
}

}  // namespace ovidra::local
