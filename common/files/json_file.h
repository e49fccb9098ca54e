// JSON data files: the strict reader and our writer layered over whole-file reads, atomic writes
// and the per-path lock.
//
// A missing file reads as std::nullopt with no error. Each failure says which step failed, so
// callers can map it to their own error codes: `read` and `write` carry the system error, `parse`
// the reader's message and offset, `serialise` a value the writer refuses (invalid UTF-8 text).
// Files are written whole with write_file_atomic, by default in the pretty layout of our data files.
//
// update_json_file runs read -> parse -> modify -> write under the file's PathLock (see
// path_lock.h for its rules). `modify` is not called when the file cannot be read or parsed; when it
// returns std::nullopt the file is left as it is. An exception from `modify` propagates with the file
// untouched. Any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "common/files/atomic_write.h"
#include "common/json/strict_reader.h"
#include "common/json/value.h"

namespace ovidra::files {

enum class JsonFileStep { kNone, kRead, kParse, kSerialise, kWrite };

struct JsonFileError {
  JsonFileStep step = JsonFileStep::kNone;
  std::error_code system;  // for read and write
  json::ParseError parse;  // for parse

  explicit operator bool() const { return step != JsonFileStep::kNone; }
};

enum class JsonLayout { kPretty, kCompact };

std::optional<json::Value> read_json_file(const std::filesystem::path& path, JsonFileError& error);

JsonFileError write_json_file(const std::filesystem::path& path, const json::Value& value,
                              JsonLayout layout = JsonLayout::kPretty, const WriteOptions& options = {});

using JsonModification = std::function<std::optional<json::Value>(const std::optional<json::Value>& current)>;

JsonFileError update_json_file(const std::filesystem::path& path, const JsonModification& modify,
                               JsonLayout layout = JsonLayout::kPretty, const WriteOptions& options = {});

}  // namespace ovidra::files
