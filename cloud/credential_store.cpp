/*
 * Moves the login state between the secret store, the data folder and the in-memory session. The
 * JSON token state is the main record, and the separate refresh-token item is the fallback when
 * that state is absent or its own refresh token is blank. A cookie must pass a four-field check
 * before it is handed out, and the stored one takes precedence over the one in memory. Backend
 * failures become CommandErrors here, except in the start-up load, which goes on with whatever it
 * could read.
 */
#include "cloud/credential_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "common/files/atomic_write.h"
#include "common/files/read_file.h"
#include "common/json/strict_reader.h"
#include "common/json/writer.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"

namespace ovidra::cloud115 {

namespace {

namespace fs = std::filesystem;

CommandError storage_error(std::string message) {
  return CommandError{"secure_storage_unavailable", std::move(message), true};
}

CommandError unreachable_store() { return storage_error("无法访问 " + std::string(keychain::kStoreName)); }

// A backend that knows what failed (its own files, a full or read-only data folder) is named by
// that, not as the system keyring.
CommandError store_failure(const keychain::SecretError& error, std::string message, std::string_view what) {
  // The reason is tested before the kind, so an unavailable backend that explains itself is still
  // reported in its own words. `message` is used only when there is no reason and the kind is
  // something else.
  if (!error.reason.empty()) return storage_error(error.reason + "，" + std::string(what));
  if (error.kind == keychain::SecretFailure::kUnavailable) return unreachable_store();
  return storage_error(std::move(message));
}

CommandError lock_error(std::string message) {
  return CommandError{"cloud_auth_lock_unavailable", std::move(message), true};
}

Status delete_item(keychain::SecretStore& store, std::string_view account, std::string_view failure_message) {
  const std::optional<keychain::SecretError> error = store.remove(account);
  if (!error) return std::nullopt;
  return store_failure(*error, std::string(failure_message), failure_message);
}

// Takes two texts because store_failure needs both: `failure_message` stands alone and names the
// store, while `what` is the shorter clause joined after the backend's own reason.
Status write_item(keychain::SecretStore& store, std::string_view account, std::string_view value,
                  std::string_view failure_message, std::string_view what) {
  const std::optional<keychain::SecretError> error = store.write(account, value);
  if (!error) return std::nullopt;
  return store_failure(*error, std::string(failure_message), what);
}

// The item's text, decoded and trimmed; empty counts as absent.
std::optional<std::string> item_text(const keychain::SecretRead& read) {
  if (!read.value) return std::nullopt;
  const std::string decoded = text::lossy_utf8(*read.value);
  // `trimmed` is a view into the local `decoded`, so the result has to be a fresh string.
  const std::string_view trimmed = text::trim(decoded);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Matches the name exactly, including case. If a name occurs twice, one non-blank occurrence is
// enough.
bool cookie_has_value(std::string_view cookie, std::string_view name) {
  std::size_t start = 0;
  // For "UID=1; KID=2" (12 bytes) the first part ends at 5 and the next starts at 6. No further
  // ';' is found, so the end is capped at 12, and the start of 13 then ends the loop.
  while (start <= cookie.size()) {
    const std::size_t end = std::min(cookie.find(';', start), cookie.size());
    const std::string_view part = text::trim(cookie.substr(start, end - start));
    const std::size_t equals = part.find('=');
    // Only the first '=' separates name from value, so a value may itself contain '='.
    if (equals != std::string_view::npos && text::trim(part.substr(0, equals)) == name &&
        !text::is_blank(part.substr(equals + 1)))
      return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

Outcome<std::optional<std::string>> load_keychain_value(keychain::SecretStore& store, std::string_view account) {
  const keychain::SecretRead read = store.read(account);
  if (read.error) {
    return store_failure(*read.error, "无法读取 " + std::string(keychain::kStoreName) + " 中的 115 登录状态",
                         "无法读取 115 登录状态");
  }
  return item_text(read);
}

Status delete_keychain_value(keychain::SecretStore& store, std::string_view account) {
  return delete_item(store, account, "115 本机登录状态清理失败");
}

Status delete_refresh_token(keychain::SecretStore& store) {
  return delete_item(store, kRefreshTokenItem, "115 本机登录令牌清理失败");
}

// An absent item is a success holding nothing, but an item that is present and cannot be parsed is
// an error. Callers can therefore tell a damaged login from no login.
Outcome<std::optional<TokenState>> load_token_state(keychain::SecretStore& store) {
  Outcome<std::optional<std::string>> text = load_keychain_value(store, kTokenStateItem);
  if (!text) return text.error();
  if (!text.value()) return std::optional<TokenState>();
  const std::optional<json::Value> value = json::parse_strict(*text.value());
  std::optional<TokenState> token = value ? read_token_state(*value) : std::nullopt;
  if (!token) return CommandError{"cloud_token_state_invalid", "115 本机登录状态无法读取，请稍后重试", true};
  return token;
}

Status store_persisted_token(keychain::SecretStore& store, const TokenState& token) {
  std::string text;
  try {
    // Serialising comes before both writes, so a token that cannot become JSON leaves the stored
    // items untouched.
    text = json::write_compact(token_state_json(token));
  } catch (const std::invalid_argument&) {
    return storage_error("115 登录令牌无法序列化保存");
  }
  const std::string name(keychain::kStoreName);
  if (Status failed =
          write_item(store, kTokenStateItem, text, "115 登录状态未能保存到 " + name, "115 登录状态未能保存")) {
    return failed;
  }
  // If this second write fails, the new token state is already stored.
  // load_persisted_refresh_token reads that state first, so it finds the new refresh token there.
  return write_item(store, kRefreshTokenItem, token.refresh_token, "115 登录令牌未能保存到 " + name,
                    "115 登录令牌未能保存");
}

Outcome<std::optional<std::string>> load_keychain_refresh_token(keychain::SecretStore& store) {
  const keychain::SecretRead read = store.read(kRefreshTokenItem);
  // The empty message is never shown: with kUnavailable, store_failure answers with the backend's
  // reason or the unreachable-store text.
  if (read.error && read.error->kind == keychain::SecretFailure::kUnavailable) {
    return store_failure(*read.error, {}, "无法读取 115 登录令牌");
  }
  if (read.error) return std::optional<std::string>();
  return item_text(read);
}

Outcome<std::optional<std::string>> load_persisted_refresh_token(keychain::SecretStore& store) {
  Outcome<std::optional<TokenState>> token = load_token_state(store);
  // An unreadable or damaged token state stops here. The refresh-token item is consulted only when
  // the state was read and is absent or holds a blank token.
  if (!token) return token.error();
  if (token.value() && !text::is_blank(token.value()->refresh_token))
    return std::optional<std::string>(token.value()->refresh_token);
  return load_keychain_refresh_token(store);
}

// All four fields are required: "UID=1; CID=2; SEID=3; KID=" is refused because KID is blank.
bool is_usable_playback_cookie(std::string_view cookie) {
  for (const std::string_view name : {"UID", "CID", "SEID", "KID"})
    if (!cookie_has_value(cookie, name)) return false;
  return true;
}

std::optional<std::string> load_usable_cookie(keychain::SecretStore& store) {
  Outcome<std::optional<std::string>> stored = load_keychain_value(store, kCookieItem);
  if (!stored || !stored.value() || !is_usable_playback_cookie(*stored.value())) return std::nullopt;
  return *stored.value();
}

Outcome<std::optional<std::pair<http::Client, std::string>>> try_get_playback_cookie(Cloud115State& state) {
  using Found = std::optional<std::pair<http::Client, std::string>>;
  // The client and cookie are copied out under the lock, so the store read below runs without
  // holding it.
  auto copied = lock_inner(state, [](Cloud115Inner& inner) { return std::make_pair(inner.client, inner.cookie); });
  if (!copied) return copied.error();
  auto& [client, memory_cookie] = copied.value();
  std::optional<std::string> chosen = load_usable_cookie(state.secrets());
  // The remembered cookie has to pass the same check, since it is used only when the store gave
  // nothing usable.
  if (!chosen && memory_cookie && is_usable_playback_cookie(*memory_cookie)) chosen = memory_cookie;
  if (!chosen) return Found();
  // A poisoned lock only skips remembering it.
  (void)lock_inner(state, [&](Cloud115Inner& inner) { inner.cookie = chosen; });
  // `chosen` may be moved only now, because the lambda above copies it into the shared state
  // first.
  return Found(std::make_pair(std::move(client), std::move(*chosen)));
}

Outcome<std::pair<http::Client, std::string>> require_hidden_cookie(Cloud115State& state) {
  auto found = try_get_playback_cookie(state);
  if (!found) return found.error();
  if (!found.value())
    return CommandError{"cloud_hidden_session_unavailable", "当前账号没有可复用的 115 会话，无法查看隐藏内容", false};
  return std::move(*found.value());
}

// A missing file, malformed JSON and a record that read_profile rejects all give the same empty
// result.
std::optional<UserProfile> load_account_profile(const fs::path& data_folder) {
  std::error_code error;
  const std::optional<std::string> text = files::read_file(data_folder / kProfileFile, error);
  if (!text) return std::nullopt;
  const std::optional<json::Value> value = json::parse_strict(*text);
  return value ? read_profile(*value) : std::nullopt;
}

Status store_account_profile(const fs::path& data_folder, const UserProfile& profile) {
  const CommandError failure{"cloud_profile_cache_unavailable", "115 账号显示状态无法保存", true};
  std::error_code error;
  fs::create_directories(data_folder, error);
  if (error) return failure;
  std::string text;
  try {
    text = json::write_compact(profile_json(profile));
  } catch (const std::invalid_argument&) {
    return failure;
  }
  // write_file_atomic answers with a value that tests true on failure, so the branch taken is the
  // failed one.
  if (files::write_file_atomic(data_folder / kProfileFile, text)) return failure;
  return std::nullopt;
}

void delete_account_profile(const fs::path& data_folder) {
  std::error_code ignored;
  // The error_code overload does not throw on file-system errors, so a missing or undeletable file
  // passes silently.
  fs::remove(data_folder / kProfileFile, ignored);
}

// Closing the descriptor is what releases the flock; the lock file itself stays on disk.
AuthLockFile::~AuthLockFile() { ::close(fd_); }

// The lock lasts as long as the returned hold, so the caller must keep it for the whole stretch
// that needs protection.
Outcome<AuthLockHold> acquire_auth_process_lock(const fs::path& data_folder) {
  std::error_code error;
  fs::create_directories(data_folder, error);
  if (error) return lock_error("115 登录协调目录无法创建，请稍后重试");
  // O_CLOEXEC keeps the descriptor out of programs this process executes. An inherited copy would
  // keep the lock held after the hold is gone.
  const int fd = ::open((data_folder / kAuthLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return lock_error("115 登录协调锁无法打开，请稍后重试");
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved first because close may overwrite it.
    const int reason = errno;
    ::close(fd);
    // flock belongs to the open file, not to the process. A second call in this same process while
    // a hold is alive therefore also ends here.
    if (reason == EWOULDBLOCK) {
      return CommandError{"cloud_auth_in_use",
                          "另一个 115 测试包正在使用登录状态，请关闭另一个包后再试；播放器不会重复扫码登录", true};
    }
    return lock_error("115 登录协调锁暂时不可用，请稍后重试");
  }
  // From here the AuthLockFile owns the descriptor and closes it.
  return std::make_shared<AuthLockFile>(fd);
}

StoredCredentials load_stored_credentials(keychain::SecretStore& store, const fs::path& data_folder) {
  StoredCredentials loaded;
  // A damaged token state is dropped here, so the refresh-token item below still gets its chance,
  // unlike in load_persisted_refresh_token.
  if (Outcome<std::optional<TokenState>> token = load_token_state(store)) loaded.token_state = token.value();
  loaded.cookie = load_usable_cookie(store);
  if (loaded.token_state) {
    loaded.has_credentials = true;
  } else if (Outcome<std::optional<std::string>> refresh = load_keychain_refresh_token(store)) {
    // The cookie plays no part in has_credentials: a cookie without a token state or refresh token
    // leaves it false.
    loaded.has_credentials = refresh.value() && !text::is_blank(*refresh.value());
  }
  loaded.profile = load_account_profile(data_folder);
  return loaded;
}

}  // namespace ovidra::cloud115
