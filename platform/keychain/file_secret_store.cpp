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

// Errors name the store's own folder and files, and a full or read-only data folder as such: the
// user must not look for the fault in the desktop's keyring.
constexpr const char* kFolderReason = "本机凭据文件夹无法使用";

std::string disk_reason(int error, const char* otherwise) {
  if (error == ENOSPC || error == EDQUOT) return "数据目录空间已满，本机凭据文件无法写入";
  if (error == EROFS) return "数据目录为只读，本机凭据文件无法写入";
  return otherwise;
}

SecretError failure(SecretFailure kind, std::string detail, std::string reason = kFolderReason) {
  return {kind, std::move(detail), std::move(reason)};
}

std::string errno_text(std::string_view what, int error) { return std::string(what) + ": " + std::strerror(error); }

class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(fs::path folder) : folder_(std::move(folder)) {}

  SecretRead read(std::string_view account) override {
    if (auto refused = check(account, /*create=*/false)) {
      if (refused->kind == SecretFailure::kUnavailable && !folder_exists()) return {};
      return {std::nullopt, refused};
    }
    // Non-blocking: a named pipe or a device put in the item's place must not hold the open (and
    // every command waiting on the secret) until someone writes to it; it is refused below.
    const int fd = ::open((folder_ / account).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return {};
      return {std::nullopt,
              failure(SecretFailure::kFailed, errno_text("cannot open secret item", errno), "本机凭据文件无法读取")};
    }
    std::string content;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return {std::nullopt, failure(SecretFailure::kFailed, "secret item is not a regular file",
                                    "本机凭据文件不是普通文件，已拒绝读取")};
    }
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        const int error = errno;
        ::close(fd);
        return {std::nullopt,
                failure(SecretFailure::kFailed, errno_text("cannot read secret item", error), "本机凭据文件无法读取")};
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
    if (is_symlink(item)) {
      return failure(SecretFailure::kFailed, "secret item is a symbolic link", "本机凭据文件是符号链接，已拒绝写入");
    }
    const std::error_code error = files::write_file_atomic(item, secret, files::WriteOptions{0600});
    if (error) {
      return failure(SecretFailure::kFailed, "cannot write secret item: " + error.message(),
                     disk_reason(error.value(), "本机凭据文件无法写入"));
    }
    return std::nullopt;
  }

  std::optional<SecretError> remove(std::string_view account) override {
    if (auto refused = check(account, /*create=*/false)) {
      if (refused->kind == SecretFailure::kUnavailable && !folder_exists()) return std::nullopt;
      return refused;
    }
    if (::unlink((folder_ / account).c_str()) != 0 && errno != ENOENT) {
      const int error = errno;
      return failure(SecretFailure::kFailed, errno_text("cannot remove secret item", error),
                     disk_reason(error, "本机凭据文件无法删除"));
    }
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
      if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
        const int made = errno;
        return failure(SecretFailure::kUnavailable, errno_text("cannot create secrets folder", made),
                       disk_reason(made, kFolderReason));
      }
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
