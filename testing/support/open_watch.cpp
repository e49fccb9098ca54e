/*
 * Watches the file's parent folder with inotify and picks out events carrying the file's name.
 * Openings between construction and wait() stay queued, so they still count.
 */
#include "testing/support/open_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace ovidra::testing {

OpenWatch::OpenWatch(const std::filesystem::path& file)
    : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), name_(file.filename().string()) {
  if (fd_ >= 0) (void)::inotify_add_watch(fd_, file.parent_path().c_str(), IN_OPEN);
}

OpenWatch::~OpenWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool OpenWatch::wait(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  alignas(inotify_event) char buffer[4096];
  while (fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd_, POLLIN, 0};
    // Slices of 100 ms let the loop recheck the deadline, so a wait may overrun it by about one
    // slice.
    if (::poll(&ready, 1, 100) <= 0) continue;
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && name_ == event->name) return true;
      // Events vary in size: a header, then len bytes of null-padded name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

}  // namespace ovidra::testing
