#include "local/catalog/catalog_records.h"

#include "common/json/members.h"

namespace ovidra::local {

json::Value to_json(const LocalSource& source) {
  json::Value out = json::Value::object();
  out["id"] = source.id;
  out["name"] = source.name;
  out["root"] = source.root;
  out["addedAt"] = source.added_at;
  out["scanState"] = source.scan_state;
  out["scanError"] = json::or_null(source.scan_error);
  out["lastScanAt"] = json::or_null(source.last_scan_at);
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
  const bool ok = json::read_member(value, "id", source.id) && json::read_member(value, "name", source.name) &&
                  json::read_member(value, "root", source.root) &&
                  json::read_member(value, "addedAt", source.added_at) &&
                  json::read_member(value, "scanState", source.scan_state) &&
                  json::read_member(value, "scanError", source.scan_error) &&
                  json::read_member(value, "lastScanAt", source.last_scan_at) &&
                  json::read_member(value, "itemCount", source.item_count);
  if (!ok) return std::nullopt;
  return source;
}

std::optional<LocalMediaEntry> entry_from_json(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  LocalMediaEntry entry;
  const bool ok =
      json::read_member(value, "id", entry.id) && json::read_member(value, "sourceId", entry.source_id) &&
      json::read_member(value, "fileName", entry.file_name) &&
      json::read_member(value, "relativePath", entry.relative_path) && json::read_member(value, "path", entry.path) &&
      json::read_member(value, "mediaType", entry.media_type) && json::read_member(value, "size", entry.size) &&
      json::read_member(value, "modifiedAt", entry.modified_at) &&
      json::read_member(value, "lastSeenAt", entry.last_seen_at) &&
      json::read_member(value, "isAvailable", entry.is_available);
  if (!ok) return std::nullopt;
  return entry;
}

}  // namespace ovidra::local
