/*
 * Replaces a file's content in one step: the bytes go to a sibling temporary file, are flushed to
 * disk, and only then take the target's name by rename. Errors travel back as error codes, an
 * empty code meaning success. The injected fault sits in a mutex-guarded global that the write
 * path consults just before its rename.
 */
#include "cache/cache_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "common/media/media_type.h"
#include "common/text/utf8.h"

namespace ovidra::cache {
namespace {

namespace fs = std::filesystem;

std::mutex fault_mutex;
// One slot only: a second fault replaces the first, and the end of either clears it, so faults
// must not overlap.
std::optional<fs::path> rename_fault;

bool rename_fails(const fs::path& target) {
  const std::lock_guard<std::mutex> lock(fault_mutex);
  return rename_fault && *rename_fault == fs::absolute(target).lexically_normal();
}

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::error_code write_all(const fs::path& file, std::string_view bytes) {
  // O_NOFOLLOW makes a symbolic link at the temporary name an error instead of a write to its
  // target.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return last_error();
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken before close, which may overwrite errno.
      const std::error_code error = last_error();
      ::close(fd);
      return error;
    }
    written += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the target's
  // name on an incomplete file.
  if (::fsync(fd) != 0) {
    const std::error_code error = last_error();
    ::close(fd);
    return error;
  }
  return ::close(fd) == 0 ? std::error_code() : last_error();
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

fs::path part_file_for(const fs::path& target) {
  const std::string name = target.filename().string();
  const std::optional<std::string> extension = media::extension_of_path(target);
  if (!extension || !text::is_valid_utf8(*extension)) return target.parent_path() / (name + ".tmp.part");
  return target.parent_path() / (name + ".part");
}

std::error_code write_cache_file_atomic(const fs::path& target, std::string_view bytes) {
  const fs::path temporary = part_file_for(target);
  // A failed write leaves its partial file; the next write to this target truncates it.
  if (const std::error_code error = write_all(temporary, bytes)) return error;
  const std::error_code renamed = rename_fails(target) ? std::make_error_code(std::errc::io_error)
                                  : ::rename(temporary.c_str(), target.c_str()) == 0 ? std::error_code()
                                                                                     : last_error();
  if (renamed) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return renamed;
  }
  // Makes the new name itself durable; a failure here goes unreported, as the target is already
  // replaced.
  sync_folder(target.parent_path());
  return {};
}

InjectedRenameFault::InjectedRenameFault(fs::path target) {
  const std::lock_guard<std::mutex> lock(fault_mutex);
  rename_fault = fs::absolute(target).lexically_normal();
}

InjectedRenameFault::~InjectedRenameFault() {
  const std::lock_guard<std::mutex> lock(fault_mutex);
  rename_fault.reset();
}

}  // namespace ovidra::cache
