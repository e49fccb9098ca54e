// The file backend: one file per account in a private folder. The folder is made 0700 and
// tightened back to 0700 when found looser; a folder or item that is a symbolic link, or a folder
// owned by someone else, is refused, so nobody can redirect our secrets elsewhere.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/files/atomic_write.h"
#include "platform/keychain/secret_store.h"

namespace ovidra::keychain {

namespace {

namespace fs = std::filesystem;

SecretError failure(SecretFailure kind, std::string detail) { return {kind, std::move(detail)}; }

std::string errno_text(std::string_view what, int error) { return std::string(what) + ": " + std::strerror(error); }

class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(fs::path folder) : folder_(std::move(folder)) {}

  SecretRead read(std::string_view account) override {
    if (auto refused = check(account, /*create=*/false)) {
      if (refused->kind == SecretFailure::kUnavailable && !folder_exists()) return {};
      return {std::nullopt, refused};
    }
    const int fd = ::open((folder_ / account).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return {};
      return {std::nullopt, failure(SecretFailure::kFailed, errno_text("cannot open secret item", errno))};
    }
    std::string content;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return {std::nullopt, failure(SecretFailure::kFailed, "secret item is not a regular file")};
    }
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        const int error = errno;
        ::close(fd);
        return {std::nullopt, failure(SecretFailure::kFailed, errno_text("cannot read secret item", error))};
      }
      if (got == 0) break;
      content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return {std::move(content), std::nullopt};
  }

  std::optional<SecretError> write(std::string_view account, std::string_view secret) override {
    if (auto refused = check(account, /*create=*/true)) return refused;
    const fs::path item = folder_ / account;
    if (is_symlink(item)) return failure(SecretFailure::kFailed, "secret item is a symbolic link");
    const std::error_code error = files::write_file_atomic(item, secret, files::WriteOptions{0600});
    if (error) return failure(SecretFailure::kFailed, "cannot write secret item: " + error.message());
    return std::nullopt;
  }

  std::optional<SecretError> remove(std::string_view account) override {
    if (auto refused = check(account, /*create=*/false)) {
      if (refused->kind == SecretFailure::kUnavailable && !folder_exists()) return std::nullopt;
      return refused;
    }
    if (::unlink((folder_ / account).c_str()) != 0 && errno != ENOENT)
      return failure(SecretFailure::kFailed, errno_text("cannot remove secret item", errno));
    return std::nullopt;
  }

 private:
  static bool is_symlink(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
  }

  bool folder_exists() const {
    struct stat info {};
    return ::lstat(folder_.c_str(), &info) == 0;
  }

  // The folder as it must be: a real directory of ours, 0700. Created only for writes.
  std::optional<SecretError> check(std::string_view account, bool create) const {
    if (!is_valid_account(account)) return failure(SecretFailure::kFailed, "invalid account name");
    struct stat info {};
    if (::lstat(folder_.c_str(), &info) != 0) {
      if (errno != ENOENT || !create) return failure(SecretFailure::kUnavailable, errno_text("secrets folder", errno));
      std::error_code error;
      fs::create_directories(folder_.parent_path(), error);
      if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST)
        return failure(SecretFailure::kUnavailable, errno_text("cannot create secrets folder", errno));
      if (::lstat(folder_.c_str(), &info) != 0)
        return failure(SecretFailure::kUnavailable, errno_text("secrets folder", errno));
    }
    if (S_ISLNK(info.st_mode)) return failure(SecretFailure::kUnavailable, "secrets folder is a symbolic link");
    if (!S_ISDIR(info.st_mode)) return failure(SecretFailure::kUnavailable, "secrets folder is not a folder");
    if (info.st_uid != ::geteuid()) return failure(SecretFailure::kUnavailable, "secrets folder has another owner");
    if ((info.st_mode & 077) != 0 && ::chmod(folder_.c_str(), 0700) != 0)
      return failure(SecretFailure::kUnavailable, errno_text("cannot restrict secrets folder", errno));
    return std::nullopt;
  }

  fs::path folder_;
};

}  // namespace

std::unique_ptr<SecretStore> make_file_store(std::filesystem::path folder) {
  return std::make_unique<FileSecretStore>(std::move(folder));
}

}  // namespace ovidra::keychain
