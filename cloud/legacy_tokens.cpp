/*
 * Carries tokens from a cleartext file into the secret store and then into the running state. The
 * file is deleted once its text proves unusable, the store turns out to hold a token state, or the
 * store accepts the new one; a read error or a refused write returns earlier. adopt runs after the
 * write, so memory does not take up tokens that were not persisted.
 */
#include "cloud/legacy_tokens.h"

#include "cloud/cloud_log.h"
#include "cloud/credential_store.h"
#include "common/files/read_file.h"
#include "common/json/strict_reader.h"

namespace ovidra::cloud115 {

namespace {

std::error_code remove_cleartext(const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::remove(file, error);
  return error;
}

void adopt(Cloud115State& state, const TokenState& token) {
  (void)lock_inner(state, [&](Cloud115Inner& inner) {
    // Tokens already in memory win over the file's, and a session in any state but signed out
    // keeps its snapshot.
    if (inner.token_state) return;
    inner.token_state = token;
    if (inner.session.state != kSignedOut) return;
    if (inner.profile) {
      inner.session = cached_signed_in_snapshot(*inner.profile);
      return;
    }
    inner.session = SessionSnapshot{};
    inner.session.state = kSignedIn;
    inner.session.message = "115 本机登录状态已保留，进入云端时按需校验";
  });
}

}  // namespace

std::error_code import_legacy_tokens(Cloud115State& state, const std::filesystem::path& legacy_token_file) {
  std::error_code error;
  const std::optional<std::string> text = files::read_file(legacy_token_file, error);
  if (!text) return error;
  const std::optional<json::Value> value = json::parse_strict(*text);
  const std::optional<TokenState> token = value ? read_token_state(*value) : std::nullopt;
  if (!token) {
    log_line("legacy token file holds no usable tokens; removed");
    return remove_cleartext(legacy_token_file);
  }
  Outcome<std::optional<TokenState>> stored = load_token_state(state.secrets());
  const bool keep_stored = stored && stored.value();
  if (!keep_stored) {
    // Status holds the error, so a true condition means the write failed.
    if (Status failed = store_persisted_token(state.secrets(), *token)) {
      log_line("legacy tokens could not be moved into the secret store: " + failed->code);
      return std::make_error_code(std::errc::io_error);
    }
    adopt(state, *token);
  }
  return remove_cleartext(legacy_token_file);
}

}  // namespace ovidra::cloud115
