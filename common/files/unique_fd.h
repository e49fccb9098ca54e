// UniqueFd: the one owner of an open file descriptor, closed when the owner goes away, so a function
// with several exits closes it on each without repeating itself.
//
// Holds -1 when empty. release() hands the descriptor on (to fdopendir, to another owner) and leaves
// the owner empty. Move-only; not shared between threads.
#pragma once

#include <unistd.h>

#include <utility>

namespace ovidra::files {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace ovidra::files
