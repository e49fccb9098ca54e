// The page's two client-state files below the data folder's "state" folder, and the backend's
// merge of one recent-play entry into "recent-history.json".
//
// Only "recent-history.json" and "search-history.json" are accepted (exact text). Files hold one
// JSON document written compactly with every object's keys in ascending byte order, at most
// 2097152 bytes; writes go through write_cache_file_atomic under the file's PathLock, so a
// concurrent write or merge never loses the other's change and a crash leaves the old or the new
// file. upsert_recent_history replaces the item with the entry's identity key by the merged item
// (keeping a real poster over a placeholder, and a resume position when the entry carries a
// posterOrigin but no position), orders the list by updatedAt (highest first, stable) and keeps the
// newest 100.
//
// Errors (CommandError): client_state_name_invalid "不支持的客户端状态文件"; client_state_read_failed
// "客户端状态读取失败" (retryable); client_state_too_large "客户端状态文件超过大小限制";
// client_state_invalid "客户端状态格式无法识别" / "播放记录格式无法识别"; client_state_write_failed with
// "客户端状态序列化失败", "播放记录序列化失败", "客户端状态目录创建失败" (retryable), "客户端状态保存失败"
// (retryable) or "播放记录保存失败" (retryable); recent_entry_invalid "播放记录缺少可识别的媒体标识".
// On every failure the file is unchanged. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/error/command_error.h"
#include "common/json/value.h"

namespace ovidra::local {

inline constexpr std::uint64_t kClientStateLimitBytes = 2097152;
inline constexpr std::size_t kRecentHistoryLimit = 100;

std::variant<std::filesystem::path, CommandError> client_state_path(const std::filesystem::path& data_folder,
                                                                    std::string_view name);

std::optional<std::string> recent_history_key(const json::Value& entry);
bool is_placeholder_poster(const json::Value* poster);

// The value with every object's keys in ascending byte order, at every depth.
json::Value with_sorted_keys(const json::Value& value);

// The file's value, null when the file does not exist.
std::variant<json::Value, CommandError> read_client_state(const std::filesystem::path& data_folder,
                                                          std::string_view name);
std::optional<CommandError> write_client_state(const std::filesystem::path& data_folder, std::string_view name,
                                               const json::Value& value);
std::optional<CommandError> upsert_recent_history(const std::filesystem::path& data_folder, const json::Value& entry);

}  // namespace ovidra::local
