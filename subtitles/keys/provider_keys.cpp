/*
 * Moves the two credentials between a ProviderKeys and the secret store, one store item per
 * credential. Reading and writing both take the ASSRT item first and stop at the first failure,
 * which store_error turns into the CommandError the caller gets. An empty string and an absent
 * item mean the same in both directions.
 */
#include "subtitles/keys/provider_keys.h"

#include <string_view>

namespace ovidra::subtitles {
namespace {

// These names are the lookup keys of the stored items: after a change, credentials saved earlier
// would read as absent.
constexpr std::string_view kAssrtAccount = "subtitles-assrt-token";
constexpr std::string_view kOpenSubtitlesAccount = "subtitles-opensubtitles-api-key";

// `action` is the verb placed in the message, read or save. The failure kind picks the code in
// both branches; a reason given by the store only replaces the general wording. Each result is
// marked retryable.
CommandError store_error(const keychain::SecretError& error, std::string_view action) {
  // A backend that knows what failed (its own files, a full data folder) says so.
  if (!error.reason.empty()) {
    return subtitle_error(error.kind == keychain::SecretFailure::kUnavailable ? "subtitle_key_store_unavailable"
                                                                              : "subtitle_key_store_failed",
                          error.reason + "，字幕源凭据" + std::string(action) + "失败，请稍后重试", true);
  }
  if (error.kind == keychain::SecretFailure::kUnavailable) {
    return subtitle_error("subtitle_key_store_unavailable",
                          std::string("无法连接") + std::string(keychain::kStoreName) + "，字幕源凭据" +
                              std::string(action) + "失败，请稍后重试",
                          true);
  }
  return subtitle_error("subtitle_key_store_failed",
                        std::string(keychain::kStoreName) + "未能" + std::string(action) + "字幕源凭据，请稍后重试",
                        true);
}

std::optional<CommandError> read_item(keychain::SecretStore& secrets, std::string_view account, std::string& into) {
  keychain::SecretRead read = secrets.read(account);
  if (read.error) return store_error(*read.error, "读取");
  // An absent item is no error: it reads as empty, which is also how write_item is told to remove
  // one.
  into = read.value.value_or("");
  return std::nullopt;
}

std::optional<CommandError> write_item(keychain::SecretStore& secrets, std::string_view account,
                                       const std::string& key) {
  const std::optional<keychain::SecretError> error =
      key.empty() ? secrets.remove(account) : secrets.write(account, key);
  if (error) return store_error(*error, "保存");
  return std::nullopt;
}

}  // namespace

std::variant<ProviderKeys, CommandError> read_provider_keys(keychain::SecretStore& secrets) {
  ProviderKeys keys;
  // A failure on either item returns the error alone, so a caller never gets one key with the
  // other silently empty.
  if (auto error = read_item(secrets, kAssrtAccount, keys.assrt)) return *error;
  if (auto error = read_item(secrets, kOpenSubtitlesAccount, keys.opensubtitles)) return *error;
  return keys;
}

std::optional<CommandError> write_provider_keys(keychain::SecretStore& secrets, const ProviderKeys& keys) {
  // The two writes are separate steps: when the second fails, the first is already in the store.
  // Repeating the call with the same keys sets both again.
  if (auto error = write_item(secrets, kAssrtAccount, keys.assrt)) return error;
  return write_item(secrets, kOpenSubtitlesAccount, keys.opensubtitles);
}

// The value carries the credentials in plain text.
json::Value to_json(const ProviderKeys& keys) {
  return json::Value{{"assrt", keys.assrt}, {"opensubtitles", keys.opensubtitles}};
}

std::unique_ptr<keychain::SecretStore> open_provider_key_store(const std::filesystem::path& data_folder) {
  return keychain::open_secret_store(OVIDRA_APP_ID, data_folder);
}

}  // namespace ovidra::subtitles
