/*
 * Reads, writes and merges small JSON state files, handing failures back as CommandError values. A
 * caller's file name is checked and turned into a path first; reading then clears a leftover
 * temporary, checks size, UTF-8 and JSON in turn, and sorts the keys. Writing serialises and
 * measures the value before the file is replaced. The merge does both halves under one PathLock,
 * finding the stored item by an identity key worked out from the entry. No state is held between
 * calls except the files themselves.
 */
#include "local/state/client_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>
#include <vector>

#include "cache/cache_write.h"
#include "common/files/path_lock.h"
#include "common/files/read_file.h"
#include "common/json/strict_reader.h"
#include "common/json/writer.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"

namespace ovidra::local {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRecentHistory = "recent-history.json";

CommandError state_error(const char* code, const char* message, bool retryable) {
  return CommandError{code, message, retryable};
}
CommandError state_read_failed() { return state_error("client_state_read_failed", "客户端状态读取失败", true); }
CommandError too_large() { return state_error("client_state_too_large", "客户端状态文件超过大小限制", false); }
CommandError state_write_failed(const char* message, bool retryable) {
  return state_error("client_state_write_failed", message, retryable);
}

bool resolves_to_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Null stands both for a missing key and for a value that is not an object, so callers need one
// test. The pointer reaches into the object and is good only while that object lives unchanged.
const json::Value* member(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> trimmed_text(const json::Value& object, const char* key) {
  const json::Value* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = text::trim(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// An item without a numeric updatedAt counts as 0, which sorts it behind those with a positive
// time.
double updated_at(const json::Value& item) {
  const json::Value* value = member(item, "updatedAt");
  return value != nullptr && value->is_number() ? value->get<double>() : 0.0;
}

bool positive_number(const json::Value* value) {
  return value != nullptr && value->is_number() && value->get<double>() > 0;
}

// Serialised compactly with sorted keys; nothing when the value holds text that is not UTF-8.
std::optional<std::string> serialise(const json::Value& value) {
  try {
    return json::write_compact(with_sorted_keys(value));
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

// Takes no lock itself: the caller must hold the file's PathLock across the call.
std::optional<CommandError> store(const fs::path& file, const std::string& bytes, const char* save_message) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) return state_write_failed("客户端状态目录创建失败", true);
  if (cache::write_cache_file_atomic(file, bytes)) return state_write_failed(save_message, true);
  return std::nullopt;
}

// Lays the entry's members over a copy of the previous item, so members the entry lacks survive:
// {"a":1,"b":2} and then {"b":3} give {"a":1,"b":3}. The two rules further down put some old
// values back.
json::Value merged_item(const json::Value* previous, const json::Value& entry) {
  json::Value merged = previous != nullptr && previous->is_object() ? *previous : json::Value::object();
  for (const auto& [key, value] : entry.items()) merged[key] = value;
  if (previous == nullptr) return merged;

  const json::Value* old_poster = member(*previous, "poster");
  // A null poster counts as a placeholder, so old_poster cannot be null once this test passes. The
  // origin is taken from the same item as the poster, when it has one.
  if (is_placeholder_poster(member(entry, "poster")) && !is_placeholder_poster(old_poster)) {
    merged["poster"] = *old_poster;
    if (const json::Value* origin = member(*previous, "posterOrigin")) merged["posterOrigin"] = *origin;
  }
  const json::Value* origin = member(entry, "posterOrigin");
  const json::Value* old_position = member(*previous, "position");
  // An entry position that is missing or 0 gives way to an old positive one, say 120, only when
  // the entry has a posterOrigin string; without that string a 0 in the entry stands. The duration
  // comes from the same item as the position, so the two stay matched.
  if (!positive_number(member(entry, "position")) && positive_number(old_position) && origin != nullptr &&
      origin->is_string()) {
    merged["position"] = *old_position;
    if (const json::Value* duration = member(*previous, "duration")) merged["duration"] = *duration;
  }
  return merged;
}

}  // namespace

std::variant<fs::path, CommandError> client_state_path(const fs::path& data_folder, std::string_view name) {
  // The name is matched whole before it is joined to the folder, so text such as "../x" never
  // becomes part of a path.
  if (name != kRecentHistory && name != "search-history.json") {
    return state_error("client_state_name_invalid", "不支持的客户端状态文件", false);
  }
  return data_folder / "state" / std::string(name);
}

// The first identity found wins: a cloudPickCode of " ab " beside a path "/p" gives "cloud:ab",
// and without the code the key is "local:/p". The last form needs kind, source and title to be
// strings, but takes them untrimmed and even empty.
std::optional<std::string> recent_history_key(const json::Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  if (auto code = trimmed_text(entry, "cloudPickCode")) return "cloud:" + *code;
  if (auto path = trimmed_text(entry, "path")) return "local:" + *path;
  const json::Value* kind = member(entry, "kind");
  const json::Value* source = member(entry, "source");
  const json::Value* title = member(entry, "title");
  for (const json::Value* part : {kind, source, title}) {
    if (part == nullptr || !part->is_string()) return std::nullopt;
  }
  return kind->get<std::string>() + ":" + source->get<std::string>() + ":" + title->get<std::string>();
}

bool is_placeholder_poster(const json::Value* poster) {
  static constexpr std::array<std::string_view, 6> kPlaceholders = {"icon-file-play.svg",
                                                                    "icon-music.svg",
                                                                    "/static/plug/vq/mobile/1080p.png",
                                                                    "/static/plug/vq/mobile/720p.png",
                                                                    "/static/plug/vq/mobile/480p.png",
                                                                    "/static/plug/vq/mobile/default.png"};
  if (poster == nullptr || !poster->is_string()) return true;
  const std::string& text = poster->get_ref<const std::string&>();
  if (text.empty()) return true;
  // The marks are searched for anywhere in the text, so a longer address that contains one also
  // counts as a placeholder.
  return std::any_of(kPlaceholders.begin(), kPlaceholders.end(),
                     [&](std::string_view mark) { return text.find(mark) != std::string::npos; });
}

json::Value with_sorted_keys(const json::Value& value) {
  if (value.is_array()) {
    json::Value out = json::Value::array();
    for (const json::Value& item : value) out.push_back(with_sorted_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  // std::map compares std::string keys as unsigned bytes, which gives the order wanted. It holds
  // pointers into value, so members are copied only once, by the recursion.
  std::map<std::string, const json::Value*> sorted;
  for (const auto& [key, item] : value.items()) sorted.emplace(key, &item);
  json::Value out = json::Value::object();
  for (const auto& [key, item] : sorted) out[key] = with_sorted_keys(*item);
  return out;
}

std::variant<json::Value, CommandError> read_client_state(const fs::path& data_folder, std::string_view name) {
  auto resolved = client_state_path(data_folder, name);
  if (auto* error = std::get_if<CommandError>(&resolved)) return *error;
  const fs::path& file = std::get<fs::path>(resolved);
  {
    // Under the file's lock no write is under way: a temporary found now is a killed write's.
    const files::PathLock lock(file);
    std::error_code ignored;
    const fs::path part = cache::part_file_for(file);
    if (fs::is_regular_file(fs::symlink_status(part, ignored))) fs::remove(part, ignored);
  }
  if (!resolves_to_file(file)) return json::Value(nullptr);
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) return state_read_failed();
  // Checked before reading so that an oversized file is not loaded. The lock is already released
  // here, so the file can be replaced before the read; the size of the bytes is therefore checked
  // again below.
  if (static_cast<std::uint64_t>(info.st_size) > kClientStateLimitBytes) return too_large();
  std::error_code error;
  const std::optional<std::string> bytes = files::read_file(file, error);
  if (!bytes || !text::is_valid_utf8(*bytes)) return state_read_failed();
  if (bytes->size() > kClientStateLimitBytes) return too_large();
  std::optional<json::Value> parsed = json::parse_strict(*bytes);
  if (!parsed) return state_error("client_state_invalid", "客户端状态格式无法识别", false);
  return with_sorted_keys(*parsed);
}

std::optional<CommandError> write_client_state(const fs::path& data_folder, std::string_view name,
                                               const json::Value& value) {
  auto resolved = client_state_path(data_folder, name);
  if (auto* error = std::get_if<CommandError>(&resolved)) return *error;
  const std::optional<std::string> bytes = serialise(value);
  if (!bytes) return state_write_failed("客户端状态序列化失败", false);
  if (bytes->size() > kClientStateLimitBytes) return too_large();
  const fs::path& file = std::get<fs::path>(resolved);
  const files::PathLock lock(file);
  return store(file, *bytes, "客户端状态保存失败");
}

std::optional<CommandError> upsert_recent_history(const fs::path& data_folder, const json::Value& entry) {
  const std::optional<std::string> key = recent_history_key(entry);
  if (!key) return state_error("recent_entry_invalid", "播放记录缺少可识别的媒体标识", false);
  const fs::path file = data_folder / "state" / kRecentHistory;
  // Held from before the read until the store returns. Locking only the write would let two merges
  // start from the same list and the later one drop the other's entry.
  const files::PathLock lock(file);

  json::Value list = json::Value::array();
  if (resolves_to_file(file)) {
    std::error_code error;
    const std::optional<std::string> bytes = files::read_file(file, error);
    if (!bytes || !text::is_valid_utf8(*bytes)) return state_read_failed();
    std::optional<json::Value> parsed = json::parse_strict(*bytes);
    if (!parsed || !parsed->is_array()) return state_error("client_state_invalid", "播放记录格式无法识别", false);
    list = std::move(*parsed);
  }

  // An item without an identity gives an empty optional, which never equals the entry's key, so
  // such items are kept.
  const auto same_key = [&](const json::Value& item) { return recent_history_key(item) == key; };
  const auto previous = std::find_if(list.begin(), list.end(), same_key);
  json::Value merged = merged_item(previous == list.end() ? nullptr : &*previous, entry);

  std::vector<json::Value> items;
  // Every item with the key is dropped, so stored duplicates collapse into the one merged item,
  // built from the first of them. The key is tested before the item is moved from.
  for (json::Value& item : list) {
    if (!same_key(item)) items.push_back(std::move(item));
  }
  items.push_back(std::move(merged));
  // The merged item was appended last, so on equal updatedAt the stable sort leaves it behind the
  // others. If 100 other items are as new or newer, the cut below removes the merged one.
  std::stable_sort(items.begin(), items.end(),
                   [](const json::Value& a, const json::Value& b) { return updated_at(a) > updated_at(b); });
  if (items.size() > kRecentHistoryLimit) items.resize(kRecentHistoryLimit);

  json::Value kept = json::Value::array();
  for (json::Value& item : items) kept.push_back(std::move(item));
  const std::optional<std::string> bytes = serialise(kept);
  if (!bytes) return state_write_failed("播放记录序列化失败", false);
  if (bytes->size() > kClientStateLimitBytes) return too_large();
  return store(file, *bytes, "播放记录保存失败");
}

}  // namespace ovidra::local
