/*
 * Reads a file through a descriptor in chunks until read returns 0, telling a missing file apart
 * from other failures.
 */
#include "common/files/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/files/unique_fd.h"

namespace ovidra::files {

namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno != ENOENT) error = {errno, std::generic_category()};
    return std::nullopt;
  }
  std::string bytes;
  char buffer[kReadChunkBytes];
  for (;;) {
    auto got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      // A signal came before any byte was read, so trying again loses nothing.
      if (errno == EINTR) continue;
      // A folder opens read-only without complaint and fails here; bytes gathered so far are
      // dropped.
      error = {errno, std::generic_category()};
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace ovidra::files
