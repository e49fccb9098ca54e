// The subtitle services' credentials (the OpenSubtitles API key and the ASSRT token) in the
// program's secret store, one item each, so that every window and every later run sees what the
// settings saved. The page keeps only the enable flags.
//
// read_provider_keys gives both texts exactly as stored, empty for an absent item.
// write_provider_keys stores both; an empty text removes the item. Failures are CommandErrors
// (subtitle_key_store_unavailable when the store cannot be reached, subtitle_key_store_failed
// when it refused), retryable, naming the system secret store; the keys never appear in them.
// Blocking (a store round trip per item): call from the blocking pool. Any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/error/command_error.h"
#include "common/json/value.h"
#include "platform/keychain/secret_store.h"

namespace ovidra::subtitles {

struct ProviderKeys {
  std::string assrt;
  std::string opensubtitles;
  bool operator==(const ProviderKeys&) const = default;
};

std::variant<ProviderKeys, CommandError> read_provider_keys(keychain::SecretStore& secrets);
std::optional<CommandError> write_provider_keys(keychain::SecretStore& secrets, const ProviderKeys& keys);

// {"assrt", "opensubtitles"}.
json::Value to_json(const ProviderKeys& keys);

// The program's secret store (the one the cloud tokens use) for a data folder.
std::unique_ptr<keychain::SecretStore> open_provider_key_store(const std::filesystem::path& data_folder);

}  // namespace ovidra::subtitles
