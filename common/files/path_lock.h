// One lock per data file, held across read -> modify -> atomic write so that concurrent commands
// never lose each other's changes.
//
// Paths are keyed by their canonical form (symbolic links and "." / ".." of the folders resolved;
// the file itself need not exist), so two spellings of one file share one lock. PathLock blocks
// until the lock is free and releases it when destroyed. The lock is not recursive: taking the lock
// of a path whose lock this thread already holds deadlocks. Hold it only for the file work itself,
// never across a network request. Any thread.
//
// update_file is the whole cycle in one call: under the path's lock it reads the file (missing:
// std::nullopt), calls `modify` with the current content, and writes what `modify` returns with
// write_file_atomic. When `modify` returns std::nullopt the file is left as it is. The error is the
// read's or the write's (see read_file.h, atomic_write.h); an exception from `modify` propagates
// with the file untouched and the lock released.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "common/files/atomic_write.h"

namespace ovidra::files {

class PathLock {
 public:
  explicit PathLock(const std::filesystem::path& path);
  ~PathLock();
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;

 private:
  std::shared_ptr<std::mutex> mutex_;
};

using FileModification = std::function<std::optional<std::string>(const std::optional<std::string>& current)>;

std::error_code update_file(const std::filesystem::path& path, const FileModification& modify,
                            const WriteOptions& options = {});

}  // namespace ovidra::files
