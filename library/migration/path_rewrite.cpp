/*
 * Moves stored paths from a legacy folder to the data folder, for a single JSON value and, on top
 * of that, for a whole folder tree. The tree walk hands each plain .json file to a read, check,
 * parse, rewrite and write sequence, and the value walk inside it recurses down to single strings.
 * Paths are compared as lists of components, and the same splitting serves the public comparison
 * of two folders. The report changes only after a file has been written, so its counters describe
 * finished work.
 */
#include "library/migration/path_rewrite.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files/atomic_write.h"
#include "common/files/read_file.h"
#include "common/json/strict_reader.h"
#include "common/json/writer.h"
#include "common/text/utf8.h"

namespace ovidra::library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileScheme = "file://";

// The components of a path text: "/" for a leading root, then the names; empty names and "."
// after the first component are dropped, as a path comparison does.
std::vector<std::string_view> components(std::string_view text) {
  // The parts are views into the text and stay valid only as long as the caller's string.
  std::vector<std::string_view> parts;
  // The root is a component of its own, so the relative h/Lumivo never matches the absolute
  // /h/Lumivo. For /h//Lumivo/./x the result is /, h, Lumivo, x.
  if (text.starts_with('/')) parts.push_back("/");
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('/', at), text.size());
    const std::string_view name = text.substr(at, end - at);
    const bool first = parts.empty();
    if (!name.empty() && (name != "." || first)) parts.push_back(name);
    at = end + 1;
  }
  return parts;
}

// The rest of `text` below `folder` when `folder` is a component-wise prefix of it.
std::optional<std::string> rest_below(std::string_view text, std::string_view folder) {
  const std::vector<std::string_view> inside = components(text);
  const std::vector<std::string_view> prefix = components(folder);
  // An empty folder has no components and would otherwise be a prefix of everything.
  if (prefix.empty() || prefix.size() > inside.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (inside[i] != prefix[i]) return std::nullopt;
  }
  // Starting after the prefix keeps the root out of the rest, so joining it to the data folder
  // appends instead of replacing. Equal paths give an empty rest, which the join turns into a
  // trailing slash.
  std::string rest;
  for (std::size_t i = prefix.size(); i < inside.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += inside[i];
  }
  return rest;
}

std::uint64_t rewrite_string(json::Value& value, const std::string& legacy, const fs::path& data_folder) {
  std::string_view text = value.get_ref<const std::string&>();
  if (text.starts_with(kFileScheme)) text.remove_prefix(kFileScheme.size());
  const std::optional<std::string> rest = rest_below(text, legacy);
  if (!rest) return 0;
  // rest owns its characters, so the assignment may drop the string that text still points into.
  value = text::lossy_utf8((data_folder / *rest).native());
  return 1;
}

// Our data files keep their keys in insertion order; this rewrite writes them sorted.
json::Value with_sorted_keys(const json::Value& value) {
  if (value.is_array()) {
    json::Value sorted = json::Value::array();
    for (const json::Value& element : value) sorted.push_back(with_sorted_keys(element));
    return sorted;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  json::Value sorted = json::Value::object();
  for (const std::string& key : keys) sorted[key] = with_sorted_keys(value.at(key));
  return sorted;
}

std::error_code rewrite_json_file(const fs::path& path, const fs::path& legacy_folder, const fs::path& data_folder,
                                  MigrationReport& report) {
  std::error_code error;
  const std::optional<std::string> bytes = files::read_file(path, error);
  if (error) return error;
  if (!bytes) return {};  // gone since it was listed
  if (!text::is_valid_utf8(*bytes)) return std::make_error_code(std::errc::illegal_byte_sequence);
  std::optional<json::Value> value = json::parse_strict(*bytes);
  if (!value) return {};
  const std::uint64_t changed = rewrite_legacy_path_value(*value, legacy_folder, data_folder);
  // Without a change the file keeps its bytes, including its own key order and spacing.
  if (changed == 0) return {};
  error = files::write_file_atomic(path, json::write_pretty(with_sorted_keys(*value)));
  if (error) return error;
  ++report.rewritten_files;
  report.rewritten_paths += changed;
  return {};
}

}  // namespace

bool same_path_components(const fs::path& a, const fs::path& b) {
  return components(a.native()) == components(b.native());
}

std::uint64_t rewrite_legacy_path_value(json::Value& value, const fs::path& legacy_folder,
                                        const fs::path& data_folder) {
  if (value.is_string()) return rewrite_string(value, legacy_folder.native(), data_folder);
  if (!value.is_structured()) return 0;
  std::uint64_t changed = 0;
  // Iterating an object yields its member values, which is why keys stay as they are.
  for (json::Value& member : value) changed += rewrite_legacy_path_value(member, legacy_folder, data_folder);
  return changed;
}

std::error_code rewrite_migrated_paths(const fs::path& folder, const fs::path& legacy_folder,
                                       const fs::path& data_folder, MigrationReport& report) {
  std::error_code error;
  // symlink_status does not follow links, so a linked folder counts as no directory and ends the
  // walk without an error, as a missing one does.
  if (!fs::is_directory(fs::symlink_status(folder, error))) return {};
  fs::directory_iterator entries(folder, error);
  if (error) return error;
  for (const fs::directory_entry& entry : entries) {
    const fs::file_status status = entry.symlink_status(error);
    if (error) return error;
    if (fs::is_directory(status)) {
      error = rewrite_migrated_paths(entry.path(), legacy_folder, data_folder, report);
    } else if (fs::is_regular_file(status) && entry.path().extension() == ".json") {
      error = rewrite_json_file(entry.path(), legacy_folder, data_folder, report);
    }
    if (error) return error;
  }
  return {};
}

}  // namespace ovidra::library
