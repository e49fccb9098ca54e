/*
 * Mounts a size-limited tmpfs over a folder and alters it with further mount calls.
 * enter_private_mount_namespace() has to succeed first: it leaves its outcome in first_reason(),
 * which the SmallMount constructor checks before mounting. Mount and remount failures throw, while
 * fill() takes a failing call as the sign that nothing is left.
 */
#include "testing/support/small_mount.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace ovidra::testing {
namespace {

std::system_error failure(const std::string& what) { return {errno, std::generic_category(), what}; }

// A function-local static is built on first use, so initializers in other files can reach it at
// any time. It starts with a reason, so forgetting the call counts as unavailable.
std::optional<std::string>& first_reason() {
  static std::optional<std::string> reason = std::string("enter_private_mount_namespace() was not called");
  return reason;
}

}  // namespace

std::optional<std::string> enter_private_mount_namespace() {
  // The lambda runs once; later calls return the stored result without another unshare.
  static const std::optional<std::string> result = []() -> std::optional<std::string> {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace of our own: ") + std::strerror(errno);
    // Mounts copied into a new namespace can still propagate to the old one; MS_REC applies the
    // private setting to the whole tree.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("mounts cannot be made private: ") + std::strerror(errno);
    }
    return std::nullopt;
  }();
  first_reason() = result;
  return result;
}

std::optional<std::string> private_mounts_unavailable() { return first_reason(); }

SmallMount::SmallMount(const std::filesystem::path& folder, std::size_t bytes) : folder_(folder) {
  if (private_mounts_unavailable()) throw std::runtime_error(*private_mounts_unavailable());
  std::filesystem::create_directories(folder_);
  // nr_inodes caps the number of files, which keeps the second loop in fill() short.
  const std::string options = "size=" + std::to_string(bytes) + ",nr_inodes=64,mode=0755";
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0) throw failure("mount tmpfs");
}

// MNT_DETACH takes the mount out of the tree even while files on it are open.
SmallMount::~SmallMount() { (void)::umount2(folder_.c_str(), MNT_DETACH); }

void SmallMount::fill() const {
  const std::filesystem::path filler = folder_ / ".filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const std::vector<char> block(4096, 'f');
    // A short write still counts as progress; the loop ends when a write fails or stores nothing.
    while (::write(fd, block.data(), block.size()) > 0) {}
    (void)::write(fd, block.data(), 1);  // the last partial page
    ::close(fd);
  }
  // Inodes too: a write that needs only a new, empty file must fail as well.
  for (int i = 0;; ++i) {
    const std::filesystem::path spare = folder_ / (".inode-" + std::to_string(i));
    // O_EXCL means each success has taken a new inode.
    const int taken = ::open(spare.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (taken < 0) break;
    ::close(taken);
  }
}

void SmallMount::read_only() const {
  if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    throw failure("remount read-only");
  }
}

void SmallMount::writable() const {
  // Leaving out MS_RDONLY is what clears the read-only state.
  if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT, nullptr) != 0) throw failure("remount writable");
}

}  // namespace ovidra::testing
