/*
 * Chooses the secret backend from an environment variable and holds the helpers around it: the
 * account-name check and the user's wording for an error. An unrecognised choice still yields a
 * store object, one that answers each call with the same kUnavailable error.
 */
#include <cstdlib>

#include "platform/keychain/secret_store.h"

namespace ovidra::keychain {

namespace {

class UnavailableStore final : public SecretStore {
 public:
  explicit UnavailableStore(std::string detail) : detail_(std::move(detail)) {}
  SecretRead read(std::string_view) override { return {std::nullopt, error()}; }
  std::optional<SecretError> write(std::string_view, std::string_view) override { return error(); }
  std::optional<SecretError> remove(std::string_view) override { return error(); }

 private:
  SecretError error() const { return {SecretFailure::kUnavailable, detail_}; }
  std::string detail_;
};

}  // namespace

std::string user_reason(const SecretError& error) {
  if (!error.reason.empty()) return error.reason;
  return std::string(kStoreName) + (error.kind == SecretFailure::kUnavailable ? "不可用或已锁定" : "未能完成操作");
}

bool is_valid_account(std::string_view account) {
  // Refusing a leading dot also rules out "." and "..". Since the loop below admits no slash, an
  // accepted name is a single path component: "a.b" passes, "a/b" does not.
  if (account.empty() || account.size() > 128 || account.front() == '.') return false;
  for (const char c : account) {
    const bool word =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!word) return false;
  }
  return true;
}

std::unique_ptr<SecretStore> open_secret_store(const std::string& service, const std::filesystem::path& data_folder) {
  const char* choice = std::getenv("OVIDRA_SECRET_STORE");
  // getenv gives null for an unset variable, and a string_view must not be built from null.
  const std::string_view name = choice ? choice : "";
  if (name.empty()) return make_libsecret_store(service);
  if (name == "file") return make_file_store(data_folder / "secrets");
  return std::make_unique<UnavailableStore>("unknown OVIDRA_SECRET_STORE value");
}

}  // namespace ovidra::keychain
