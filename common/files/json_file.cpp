/*
 * Layers strict JSON parsing and writing over whole-file reads, atomic writes and the locked
 * update cycle. The failing step is recorded in a JsonFileError, beside a result that may also be
 * empty without any error.
 */
#include "common/files/json_file.h"

#include <stdexcept>
#include <string>

#include "common/files/path_lock.h"
#include "common/files/read_file.h"
#include "common/json/writer.h"

namespace ovidra::files {
namespace {

std::optional<json::Value> parse_bytes(const std::optional<std::string>& bytes, JsonFileError& error) {
  // No bytes means a missing file: error stays unset, which is how callers tell it from a parse
  // failure.
  if (!bytes) return std::nullopt;
  auto value = json::parse_strict(*bytes, &error.parse);
  if (!value) error.step = JsonFileStep::kParse;
  return value;
}

std::optional<std::string> serialise(const json::Value& value, JsonLayout layout, JsonFileError& error) {
  // Only std::invalid_argument becomes an error here; other exceptions reach the caller.
  try {
    return layout == JsonLayout::kPretty ? json::write_pretty(value) : json::write_compact(value);
  } catch (const std::invalid_argument&) {
    error.step = JsonFileStep::kSerialise;
    return std::nullopt;
  }
}

JsonFileError failed_at(JsonFileStep step, std::error_code system) {
  JsonFileError error;
  error.step = step;
  error.system = system;
  return error;
}

}  // namespace

std::optional<json::Value> read_json_file(const std::filesystem::path& path, JsonFileError& error) {
  error = {};
  std::error_code system;
  auto bytes = read_file(path, system);
  if (system) {
    error = failed_at(JsonFileStep::kRead, system);
    return std::nullopt;
  }
  return parse_bytes(bytes, error);
}

JsonFileError write_json_file(const std::filesystem::path& path, const json::Value& value, JsonLayout layout,
                              const WriteOptions& options) {
  JsonFileError error;
  auto text = serialise(value, layout, error);
  if (!text) return error;
  if (auto system = write_file_atomic(path, *text, options)) return failed_at(JsonFileStep::kWrite, system);
  return {};
}

JsonFileError update_json_file(const std::filesystem::path& path, const JsonModification& modify, JsonLayout layout,
                               const WriteOptions& options) {
  JsonFileError error;
  // update_file returns one code for its read and its write. It runs the lambda only after a
  // successful read, so this flag tells the two apart.
  bool read_done = false;
  auto system = update_file(
      path,
      [&](const std::optional<std::string>& bytes) -> std::optional<std::string> {
        read_done = true;
        auto current = parse_bytes(bytes, error);
        // Returning std::nullopt makes update_file skip the write and report success, so the
        // failure travels in the captured error instead.
        if (error) return std::nullopt;
        auto next = modify(current);
        if (!next) return std::nullopt;
        return serialise(*next, layout, error);
      },
      options);
  // Checked before system, which is empty after a parse or serialise failure.
  if (error) return error;
  if (system) return failed_at(read_done ? JsonFileStep::kWrite : JsonFileStep::kRead, system);
  return {};
}

}  // namespace ovidra::files
