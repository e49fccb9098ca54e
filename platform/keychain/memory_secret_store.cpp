/*
 * Keeps secrets in a map guarded by one mutex. read, write and remove check the account name
 * first, then take the lock, then ask refusal_locked whether a test switch makes the call fail,
 * and only then touch the map. The switches are set under the same lock, so a change applies
 * between calls and not halfway through one.
 */
#include "platform/keychain/memory_secret_store.h"

namespace ovidra::keychain {

// The caller must already hold mutex_. The unavailable switch is tested first, so with both
// conditions true the answer is kUnavailable, not kFailed.
std::optional<SecretError> MemorySecretStore::refusal_locked(bool failing) const {
  if (unavailable_) return SecretError{SecretFailure::kUnavailable, "memory store switched off"};
  if (failing) return SecretError{SecretFailure::kFailed, "memory store refused the change"};
  return std::nullopt;
}

SecretRead MemorySecretStore::read(std::string_view account) {
  if (!is_valid_account(account)) return {std::nullopt, SecretError{SecretFailure::kFailed, "invalid account name"}};
  std::lock_guard lock(mutex_);
  // Reads have no failure switch of their own; only unavailable_ can refuse them.
  if (auto refused = refusal_locked(false)) return {std::nullopt, refused};
  const auto found = items_.find(account);
  // Value and error both empty is how a caller tells an absent item from a failed read.
  if (found == items_.end()) return {};
  return {found->second, std::nullopt};
}

std::optional<SecretError> MemorySecretStore::write(std::string_view account, std::string_view secret) {
  if (!is_valid_account(account)) return SecretError{SecretFailure::kFailed, "invalid account name"};
  std::lock_guard lock(mutex_);
  if (auto refused = refusal_locked(fail_writes_)) return refused;
  items_.insert_or_assign(std::string(account), std::string(secret));
  return std::nullopt;
}

std::optional<SecretError> MemorySecretStore::remove(std::string_view account) {
  if (!is_valid_account(account)) return SecretError{SecretFailure::kFailed, "invalid account name"};
  std::lock_guard lock(mutex_);
  if (auto refused = refusal_locked(fail_removals_)) return refused;
  const auto found = items_.find(account);
  if (found != items_.end()) items_.erase(found);
  return std::nullopt;
}

void MemorySecretStore::set_unavailable_for_testing(bool unavailable) {
  std::lock_guard lock(mutex_);
  unavailable_ = unavailable;
}

void MemorySecretStore::fail_writes_for_testing(bool fail) {
  std::lock_guard lock(mutex_);
  fail_writes_ = fail;
}

void MemorySecretStore::fail_removals_for_testing(bool fail) {
  std::lock_guard lock(mutex_);
  fail_removals_ = fail;
}

std::size_t MemorySecretStore::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace ovidra::keychain
