// MemorySecretStore: the in-memory backend for tests, with switches that make it fail the way a
// real store can (unreachable, refusing writes or removals). Any thread.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/keychain/secret_store.h"

namespace ovidra::keychain {

class MemorySecretStore final : public SecretStore {
 public:
  SecretRead read(std::string_view account) override;
  std::optional<SecretError> write(std::string_view account, std::string_view secret) override;
  std::optional<SecretError> remove(std::string_view account) override;

  void set_unavailable_for_testing(bool unavailable);
  void fail_writes_for_testing(bool fail);
  void fail_removals_for_testing(bool fail);
  std::size_t size() const;

 private:
  std::optional<SecretError> refusal_locked(bool failing) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> items_;
  bool unavailable_ = false;
  bool fail_writes_ = false;
  bool fail_removals_ = false;
};

}  // namespace ovidra::keychain
