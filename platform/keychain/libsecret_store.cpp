// The Secret Service backend. Items carry the attributes "service" and "account" of one schema;
// the secret is stored as UTF-8 text in the default collection. A D-Bus or I/O failure means the
// service cannot be reached (kUnavailable); anything else it answers is kFailed.
#include <libsecret/secret.h>

#include "platform/keychain/secret_store.h"

namespace ovidra::keychain {

namespace {

const SecretSchema* schema() {
  static const SecretSchema value = {
      "org.ovidra.desktop.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &value;
}

SecretError take_error(GError* error) {
  const bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
  SecretError result{unreachable ? SecretFailure::kUnavailable : SecretFailure::kFailed,
                     std::string("secret service: ") + error->message};
  g_error_free(error);
  return result;
}

class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(std::string service) : service_(std::move(service)) {}

  SecretRead read(std::string_view account) override {
    if (!is_valid_account(account)) return {std::nullopt, SecretError{SecretFailure::kFailed, "invalid account name"}};
    const std::string name(account);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                                                name.c_str(), nullptr);
    if (error) return {std::nullopt, take_error(error)};
    if (!secret) return {};
    std::string value(secret);
    secret_password_free(secret);
    return {std::move(value), std::nullopt};
  }

  std::optional<SecretError> write(std::string_view account, std::string_view secret) override {
    if (!is_valid_account(account)) return SecretError{SecretFailure::kFailed, "invalid account name"};
    const std::string name(account);
    const std::string value(secret);
    const std::string label = service_ + " " + name;
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
                                   "service", service_.c_str(), "account", name.c_str(), nullptr);
    if (error) return take_error(error);
    if (!stored) return SecretError{SecretFailure::kFailed, "secret service did not store the item"};
    return std::nullopt;
  }

  std::optional<SecretError> remove(std::string_view account) override {
    if (!is_valid_account(account)) return SecretError{SecretFailure::kFailed, "invalid account name"};
    const std::string name(account);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account", name.c_str(),
                               nullptr);
    if (error) return take_error(error);
    return std::nullopt;
  }

 private:
  std::string service_;
};

}  // namespace

std::unique_ptr<SecretStore> make_libsecret_store(std::string service) {
  return std::make_unique<LibsecretStore>(std::move(service));
}

}  // namespace ovidra::keychain
