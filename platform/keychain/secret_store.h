// SecretStore: the program's one place for secrets (tokens, session cookies, service keys).
//
// Items are keyed by an account name under one service (the application identifier). Three
// backends: the desktop's Secret Service through libsecret (the default), a file store chosen
// with OVIDRA_SECRET_STORE=file (one 0600 file per account in a 0700 folder, atomic writes,
// symbolic links refused), and an in-memory store for tests. There is no fallback from one
// backend to another: a store that cannot be reached reports kUnavailable on every call, and the
// caller shows that as an error naming the system secret store.
//
// read() returns the stored text exactly as written, nothing for an absent item. remove() of an
// absent item succeeds. Errors carry an English detail for logs, never the secret. Account names
// are short ASCII words ([A-Za-z0-9._-], not starting with a dot); any other name is kFailed.
// Every method may be called from any thread and blocks its caller, at most for the Secret
// Service's answer deadline: a service that stays silent (a locked keyring waiting on a prompt
// nobody can see) is kUnavailable, and so is every call (of any libsecret store of the process)
// for a quiet spell after it. Callers on the
// main thread must not call a store at all; commands reach it from their tasks.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ovidra::keychain {

enum class SecretFailure {
  kUnavailable,  // the store cannot be reached at all
  kFailed,       // the store answered but the operation failed
};

struct SecretError {
  SecretFailure kind = SecretFailure::kFailed;
  std::string detail;
  // The user's words for what failed, when the backend knows better than "the system secret
  // store" (the file store's folder, a full or read-only data folder); empty otherwise.
  std::string reason = {};
};

struct SecretRead {
  std::optional<std::string> value;
  std::optional<SecretError> error;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual SecretRead read(std::string_view account) = 0;
  virtual std::optional<SecretError> write(std::string_view account, std::string_view secret) = 0;
  virtual std::optional<SecretError> remove(std::string_view account) = 0;
};

// The user's words for the store, used in every message about it.
inline constexpr std::string_view kStoreName = "系统钥匙串";

bool is_valid_account(std::string_view account);

// A clause naming what failed, for messages: the error's own reason, else the system secret store
// "不可用或已锁定" (unreachable) or "未能完成操作" (it answered with a failure).
std::string user_reason(const SecretError& error);

// How long a Secret Service call may go unanswered, and how long after such a silence every call
// fails at once.
struct SecretStoreDeadline {
  std::chrono::milliseconds answer{10'000};
  std::chrono::milliseconds quiet{30'000};
};

std::unique_ptr<SecretStore> make_libsecret_store(std::string service);
std::unique_ptr<SecretStore> make_libsecret_store(std::string service, SecretStoreDeadline deadline);
// Items live in `folder` (created 0700 when missing).
std::unique_ptr<SecretStore> make_file_store(std::filesystem::path folder);

// The backend that OVIDRA_SECRET_STORE names: unset or empty for libsecret, "file" for the file
// store in "secrets" under `data_folder`. Any other value gives a store that is unavailable.
std::unique_ptr<SecretStore> open_secret_store(const std::string& service, const std::filesystem::path& data_folder);

}  // namespace ovidra::keychain
