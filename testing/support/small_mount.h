// SmallMount: a tiny tmpfs over a test's folder, to show what the program does when its data
// folder is full or read-only, with real system calls failing the way they do on a user's disk.
//
// Mounting needs root (CAP_SYS_ADMIN). The test process first moves into a mount namespace of
// its own, with every mount private, so nothing it mounts is seen outside it, and a test that dies
// leaves no mount behind: call enter_private_mount_namespace() from a namespace-scope initializer of
// the test file, before main starts any thread (the namespace belongs to the calling thread and is
// inherited by the threads it starts). Where that fails (not root, no capability) it returns the
// reason, and tests skip with it.
//
// The mount covers `folder` (created when missing; what was in it is hidden until unmount), holds at
// most `bytes` bytes, and is detached again by the destructor. fill() writes a filler file until the
// file system has no block and no inode left; read_only() remounts it read-only. One test thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace ovidra::testing {

// Empty when the process now has its own private mount namespace, else why not.
std::optional<std::string> enter_private_mount_namespace();

// Why mounts cannot be used here (the reason the first call gave), or nothing when they can.
std::optional<std::string> private_mounts_unavailable();

class SmallMount {
 public:
  SmallMount(const std::filesystem::path& folder, std::size_t bytes);
  ~SmallMount();
  SmallMount(const SmallMount&) = delete;
  SmallMount& operator=(const SmallMount&) = delete;

  void fill() const;
  void read_only() const;
  void writable() const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

}  // namespace ovidra::testing
