// CloudFileItem: one file or folder of the cloud drive, read from a listing entry and written to
// the page as {"id","name","itemType","size","parentId","path","updatedAt","pickCode",
// "thumbnail","isStarred","isHidden"}, every key always present, absent values as null. Text is
// kept exactly as the service sent it. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"

namespace ovidra::cloud115 {

struct CloudFileItem {
  std::string id;
  std::string name;
  bool is_folder = false;
  std::optional<std::uint64_t> size;
  std::optional<std::string> parent_id;
  std::optional<std::string> path;
  std::optional<std::string> updated_at;
  std::optional<std::string> pick_code;
  std::optional<std::string> thumbnail;
  bool is_starred = false;
  bool is_hidden = false;
  bool operator==(const CloudFileItem&) const = default;
};

// One listing entry; nothing when the entry is no object or names no usable id.
std::optional<CloudFileItem> parse_file_item(const json::Value& entry);

struct ParsedPage {
  std::vector<CloudFileItem> items;
  std::size_t skipped = 0;  // entries that could not be read
};

// The array under "data" (or "data"."data"); nothing when the response holds none there.
const json::Value* listing_entries(const json::Value& response);

// The entries of listing_entries; anything else is an empty page.
ParsedPage parse_file_items(const json::Value& response);

// The total under "count" or "data"."count", as a non-negative integer or digit string.
std::optional<std::uint64_t> search_result_count(const json::Value& response);

json::Value file_item_json(const CloudFileItem& item);
// The items as a JSON array, in order (written compact towards the page).
json::Value file_items_json(const std::vector<CloudFileItem>& items);

// Byte order with ASCII capitals folded to lower case; a proper prefix sorts first.
bool name_less_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace ovidra::cloud115
