/*
 * Serves slices of a body whose size is fixed when the source is made, either from a string or
 * from an open file. A descriptor of -1 marks the in-memory kind.
 */
#include "testing/http/body_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovidra::testing {

std::shared_ptr<BodySource> BodySource::of_bytes(std::string bytes) {
  std::shared_ptr<BodySource> source(new BodySource());
  source->size_ = bytes.size();
  source->bytes_ = std::move(bytes);
  return source;
}

std::shared_ptr<BodySource> BodySource::of_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::shared_ptr<BodySource> source(new BodySource());
  // Handed over before the checks, so the destructor closes the descriptor if they return null.
  source->fd_ = fd;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  source->size_ = static_cast<std::uint64_t>(info.st_size);
  return source;
}

BodySource::~BodySource() {
  if (fd_ >= 0) ::close(fd_);
}

std::string BodySource::read(std::uint64_t offset, std::size_t count) const {
  if (offset >= size_) return {};
  // Subtracting is sound after the check above, whereas offset + count could overflow.
  if (count > size_ - offset) count = static_cast<std::size_t>(size_ - offset);
  if (fd_ < 0) return bytes_.substr(static_cast<std::size_t>(offset), count);
  std::string out(count, '\0');
  // pread() leaves the file position alone, so reads do not depend on each other.
  ssize_t got = ::pread(fd_, out.data(), count, static_cast<off_t>(offset));
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return out;
}

}  // namespace ovidra::testing
