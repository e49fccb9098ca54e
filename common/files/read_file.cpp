#include "common/files/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ovidra::files {

std::optional<std::string> read_file(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) error = {errno, std::generic_category()};
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    auto got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      error = {errno, std::generic_category()};
      ::close(fd);
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

}  // namespace ovidra::files
