/*
 * Turns listing replies into CloudFileItem records and those records into JSON for the page. The
 * replies may name one field in several ways, so most fields are read from a list of candidate
 * names. Entries that cannot be used are counted rather than lost, which lets the paging code
 * advance and check totals by what the service actually sent. Nothing here keeps state between
 * calls.
 */
#include "cloud/file_item.h"

#include "cloud/json_readers.h"
#include "common/json/members.h"

namespace ovidra::cloud115 {

// Accepts {"data":[...]} and {"data":{"data":[...]}}, no deeper. The result points into `response`
// and is valid only as long as that value is.
const json::Value* listing_entries(const json::Value& response) {
  if (!response.is_object()) return nullptr;
  const json::Value* data = json::member(response, "data");
  if (data && data->is_object()) data = json::member(*data, "data");
  return data && data->is_array() ? data : nullptr;
}

std::optional<CloudFileItem> parse_file_item(const json::Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  CloudFileItem item;
  const json::Value* kind = json::member(entry, "fc");
  // Only "0" under "fc" marks a folder; an entry without that field is read as a file.
  item.is_folder = kind && value_string(*kind) == "0";
  // "cid" means different things by kind. A folder {"fc":"0","cid":"12","pid":"3"} gets id 12 and
  // parent 3, while a file {"fid":"99","cid":"12"} gets id 99 and parent 12. The kind must
  // therefore be settled first.
  std::optional<std::string> id =
      item.is_folder ? decisive_text(entry, {"cid", "fid"}) : decisive_text(entry, {"fid", "file_id"});
  if (!id) return std::nullopt;
  item.id = std::move(*id);
  // A missing name gets a placeholder and the entry is kept; only a missing id rejects an object.
  item.name = first_text(entry, {"fn", "n", "file_name", "name"}).value_or("未命名文件");
  item.size = first_u64(entry, {"fs", "s", "file_size", "size"});
  item.parent_id = first_text(entry, {"pid", "parent_id", "cid"});
  item.path = first_text(entry, {"path", "file_path", "parent_path", "dp"});
  item.updated_at = first_text(entry, {"upt", "tu", "user_utime", "utime"});
  item.pick_code = first_text(entry, {"pc", "pick_code"});
  item.thumbnail = first_text(entry, {"v_img", "thumb", "u"});
  item.is_starred = first_bool(entry, {"star", "is_starred", "is_star", "m"}).value_or(false);
  const json::Value* hidden = json::member(entry, "hdf");
  // Comparing with true makes a flag that cannot be read count as not hidden.
  item.is_hidden = hidden && json_bool(*hidden) == true;
  return item;
}

ParsedPage parse_file_items(const json::Value& response) {
  ParsedPage page;
  const json::Value* entries = listing_entries(response);
  if (!entries) return page;
  page.items.reserve(entries->size());
  for (const json::Value& entry : *entries) {
    if (std::optional<CloudFileItem> item = parse_file_item(entry)) {
      page.items.push_back(std::move(*item));
    } else {
      ++page.skipped;
    }
  }
  return page;
}

std::optional<std::uint64_t> search_result_count(const json::Value& response) {
  if (!response.is_object()) return std::nullopt;
  if (const json::Value* count = json::member(response, "count")) {
    // An unreadable top-level count does not end the search: {"count":"x","data":{"count":7}}
    // gives 7.
    if (auto value = json_u64(*count)) return value;
  }
  const json::Value* data = json::member(response, "data");
  if (data && data->is_object()) {
    if (const json::Value* count = json::member(*data, "count")) return json_u64(*count);
  }
  return std::nullopt;
}

json::Value file_item_json(const CloudFileItem& item) {
  return json::Value{{"id", item.id},
                     {"name", item.name},
                     {"itemType", item.is_folder ? "folder" : "file"},
                     {"size", json::or_null(item.size)},
                     {"parentId", json::or_null(item.parent_id)},
                     {"path", json::or_null(item.path)},
                     {"updatedAt", json::or_null(item.updated_at)},
                     {"pickCode", json::or_null(item.pick_code)},
                     {"thumbnail", json::or_null(item.thumbnail)},
                     {"isStarred", item.is_starred},
                     {"isHidden", item.is_hidden}};
}

json::Value file_items_json(const std::vector<CloudFileItem>& items) {
  json::Value array = json::Value::array();
  for (const CloudFileItem& item : items) array.push_back(file_item_json(item));
  return array;
}

bool name_less_ignore_ascii_case(std::string_view a, std::string_view b) {
  const auto fold = [](char c) {
    // Plain char may be signed. Without the cast, the bytes of non-ASCII text could be negative
    // and sort before ASCII letters.
    const auto byte = static_cast<unsigned char>(c);
    return static_cast<unsigned char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
  };
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char x = fold(a[i]);
    const unsigned char y = fold(b[i]);
    // The first differing byte after folding decides: "Abc" sorts before "abD" because c is below
    // d.
    if (x != y) return x < y;
  }
  // "ab" sorts before "ABC" by length. Names that differ only in ASCII case are equivalent, since
  // neither is less than the other.
  return a.size() < b.size();
}

}  // namespace ovidra::cloud115
