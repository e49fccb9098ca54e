/*
 * Hands out one mutex per canonical path from a process-wide registry and holds it while a file is
 * read, modified and rewritten. The registry keeps weak pointers, so a mutex lives on only through
 * its users.
 */
#include "common/files/path_lock.h"

#include <string>
#include <unordered_map>

#include "common/files/read_file.h"

namespace ovidra::files {
namespace {

namespace fs = std::filesystem;

std::string canonical_key(const fs::path& path) {
  std::error_code error;
  auto canonical = fs::weakly_canonical(fs::absolute(path, error), error);
  // The fallback tidies the spelling without resolving links.
  if (error) canonical = fs::absolute(path, error).lexically_normal();
  return canonical.string();
}

// Locks live as long as someone holds or waits for them; expired entries are swept on insertion.
class LockRegistry {
 public:
  std::shared_ptr<std::mutex> lock_for(const fs::path& path) {
    auto key = canonical_key(path);
    std::lock_guard guard(mutex_);
    // For a new key this lookup inserts an empty entry; the sweep drops it again, and the
    // assignment below stores the fresh mutex.
    if (auto live = locks_[key].lock()) return live;
    sweep_expired();
    auto fresh = std::make_shared<std::mutex>();
    locks_[key] = fresh;
    return fresh;
  }

 private:
  void sweep_expired() {
    std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
  }

  std::mutex mutex_;
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks_;
};

LockRegistry& registry() {
  static LockRegistry instance;
  return instance;
}

}  // namespace

// The wait starts after lock_for has released the registry's own mutex, so a busy path does not
// hold up others.
PathLock::PathLock(const fs::path& path) : mutex_(registry().lock_for(path)) { mutex_->lock(); }

PathLock::~PathLock() { mutex_->unlock(); }

std::error_code update_file(const fs::path& path, const FileModification& modify, const WriteOptions& options) {
  PathLock lock(path);
  std::error_code error;
  auto current = read_file(path, error);
  if (error) return error;
  auto next = modify(current);
  if (!next) return {};
  return write_file_atomic(path, *next, options);
}

}  // namespace ovidra::files
