// The Secret Service backend. Items carry the attributes "service" and "account" of one schema;
// the secret is stored as UTF-8 text in the default collection. A D-Bus or I/O failure means the
// service cannot be reached (kUnavailable); anything else it answers is kFailed, and so is a read
// of an item that stays locked (never "no item").
//
// A keyring may hold a call for good (an unlock prompt nobody can see), so every call runs on the
// blocking pool and its caller waits at most `answer`; then the call is cancelled, and for `quiet`
// afterwards every call of every store of the process fails at once instead of waiting out the
// same silence again.
#include <libsecret/secret.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <variant>

#include "common/runtime/task_pool.h"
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

// Whether a matching item exists that stays locked (the lookup found no secret to read in it).
std::optional<SecretError> locked_match(const std::string& service, const std::string& name, GCancellable* cancel) {
  GHashTable* attributes =
      secret_attributes_build(schema(), "service", service.c_str(), "account", name.c_str(), nullptr);
  GError* error = nullptr;
  GList* items = secret_service_search_sync(nullptr, schema(), attributes, SECRET_SEARCH_ALL, cancel, &error);
  g_hash_table_unref(attributes);
  if (error) return take_error(error);
  bool locked = false;
  for (GList* item = items; item != nullptr; item = item->next)
    locked = locked || secret_item_get_locked(SECRET_ITEM(item->data));
  g_list_free_full(items, g_object_unref);
  if (locked) return SecretError{SecretFailure::kFailed, "secret service: the item is in a locked collection"};
  return std::nullopt;
}

SecretRead lookup(const std::string& service, const std::string& name, GCancellable* cancel) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), cancel, &error, "service", service.c_str(), "account",
                                              name.c_str(), nullptr);
  if (error) return {std::nullopt, take_error(error)};
  if (!secret) return {std::nullopt, locked_match(service, name, cancel)};
  std::string value(secret);
  secret_password_free(secret);
  return {std::move(value), std::nullopt};
}

std::optional<SecretError> store(const std::string& service, const std::string& name, const std::string& value,
                                 GCancellable* cancel) {
  const std::string label = service + " " + name;
  GError* error = nullptr;
  const gboolean stored =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), cancel, &error,
                                 "service", service.c_str(), "account", name.c_str(), nullptr);
  if (error) return take_error(error);
  if (!stored) return SecretError{SecretFailure::kFailed, "secret service did not store the item"};
  return std::nullopt;
}

std::optional<SecretError> clear(const std::string& service, const std::string& name, GCancellable* cancel) {
  GError* error = nullptr;
  secret_password_clear_sync(schema(), cancel, &error, "service", service.c_str(), "account", name.c_str(), nullptr);
  if (error) return take_error(error);
  return std::nullopt;
}

// One Secret Service serves the whole session, so a silence seen by one store holds for all.
struct Silence {
  std::mutex mutex;
  std::chrono::steady_clock::time_point quiet_until{};
};

Silence& silence() {
  static Silence value;
  return value;
}

class LibsecretStore final : public SecretStore {
 public:
  LibsecretStore(std::string service, SecretStoreDeadline deadline)
      : service_(std::move(service)), deadline_(deadline) {}

  SecretRead read(std::string_view account) override {
    if (!is_valid_account(account)) return {std::nullopt, SecretError{SecretFailure::kFailed, "invalid account name"}};
    auto answer = within_deadline<SecretRead>([service = service_, name = std::string(account)](GCancellable* cancel) {
      return lookup(service, name, cancel);
    });
    if (auto* silent = std::get_if<SecretError>(&answer)) return {std::nullopt, std::move(*silent)};
    return std::get<SecretRead>(std::move(answer));
  }

  std::optional<SecretError> write(std::string_view account, std::string_view secret) override {
    if (!is_valid_account(account)) return SecretError{SecretFailure::kFailed, "invalid account name"};
    return settled(within_deadline<std::optional<SecretError>>(
        [service = service_, name = std::string(account), value = std::string(secret)](GCancellable* cancel) {
          return store(service, name, value, cancel);
        }));
  }

  std::optional<SecretError> remove(std::string_view account) override {
    if (!is_valid_account(account)) return SecretError{SecretFailure::kFailed, "invalid account name"};
    return settled(within_deadline<std::optional<SecretError>>(
        [service = service_, name = std::string(account)](GCancellable* cancel) {
          return clear(service, name, cancel);
        }));
  }

 private:
  using Clock = std::chrono::steady_clock;

  static std::optional<SecretError> settled(std::variant<std::optional<SecretError>, SecretError> answer) {
    if (auto* silent = std::get_if<SecretError>(&answer)) return std::move(*silent);
    return std::get<std::optional<SecretError>>(std::move(answer));
  }

  // The call's own answer, or kUnavailable when the service stays silent past the deadline.
  template <class Result>
  std::variant<Result, SecretError> within_deadline(std::function<Result(GCancellable*)> call) {
    Silence& quiet = silence();
    {
      std::lock_guard lock(quiet.mutex);
      if (Clock::now() < quiet.quiet_until) {
        return SecretError{SecretFailure::kUnavailable, "secret service did not answer"};
      }
    }
    GCancellable* cancel = g_cancellable_new();
    g_object_ref(cancel);  // one reference for the pooled call, one for this waiter
    std::future<Result> pending = runtime::blocking_pool().spawn([call = std::move(call), cancel] {
      Result result = call(cancel);
      g_object_unref(cancel);
      return result;
    });
    const bool answered = pending.wait_for(deadline_.answer) == std::future_status::ready;
    if (!answered) {
      g_cancellable_cancel(cancel);
      g_object_unref(cancel);
      std::lock_guard lock(quiet.mutex);
      quiet.quiet_until = Clock::now() + deadline_.quiet;
      return SecretError{SecretFailure::kUnavailable, "secret service did not answer in time"};
    }
    g_object_unref(cancel);
    try {
      return pending.get();
    } catch (const runtime::TaskEndedAbnormally& failure) {
      return SecretError{SecretFailure::kFailed, std::string("secret service call failed: ") + failure.what()};
    }
  }

  std::string service_;
  SecretStoreDeadline deadline_;
};

}  // namespace

std::unique_ptr<SecretStore> make_libsecret_store(std::string service) {
  return make_libsecret_store(std::move(service), SecretStoreDeadline{});
}

std::unique_ptr<SecretStore> make_libsecret_store(std::string service, SecretStoreDeadline deadline) {
  return std::make_unique<LibsecretStore>(std::move(service), deadline);
}

}  // namespace ovidra::keychain
