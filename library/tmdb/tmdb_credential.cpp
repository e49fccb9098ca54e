/*
 * Turns pasted text into a bare TMDB credential, then either stores it unverified or tries it
 * against TMDB first. Saving and testing share one normalisation and the same empty check, so the
 * text that was tested is the text that gets stored. The test gathers the refusal texts of its
 * attempts as it goes, and these decide which error comes back when neither attempt works.
 */
#include "library/tmdb/tmdb_credential.h"

#include <optional>
#include <vector>

#include "common/text/letter_case.h"
#include "common/text/white_space.h"

namespace ovidra::library {
namespace {

std::string_view strip_quotes(std::string_view text) {
  auto quote = [](char c) { return c == '"' || c == '\''; };
  while (!text.empty() && quote(text.front())) text.remove_prefix(1);
  while (!text.empty() && quote(text.back())) text.remove_suffix(1);
  return text;
}

Outcome<TmdbStatus> store_settings(const StoreLocation& store, const TmdbSettings& settings) {
  LibraryStore session(store);
  if (auto failure = session.write_settings(settings)) return *failure;
  return session.tmdb_status();
}

// One attempt: true on success; a refusal's text is appended, a transport failure adds nothing.
bool accepted(const TmdbAccess& access, http::Request request, std::vector<std::string>& refusals) {
  const http::Result result = access.client.send(std::move(request));
  if (!result) return false;
  if (result.response().is_success()) return true;
  refusals.push_back(tmdb_error_message(result.response()));
  return false;
}

}  // namespace

std::string normalize_tmdb_credential(std::string_view pasted) {
  std::string_view text = strip_quotes(text::trim(pasted));
  // At most one prefix is removed, matched without regard to ASCII case. For "api_key = abc" the
  // form "api_key=" fails on the space, while "api_key =" matches and leaves " abc" for the trim
  // below.
  for (const std::string_view prefix : {"bearer ", "api_key=", "api_key ="}) {
    if (text.size() >= prefix.size() && text::ascii_iequals(text.substr(0, prefix.size()), prefix)) {
      text.remove_prefix(prefix.size());
      break;
    }
  }
  // Quotes may also sit behind the prefix, as in Bearer 'abc', hence the second pass.
  return std::string(strip_quotes(text::trim(text)));
}

Outcome<TmdbStatus> save_tmdb_api_key(const StoreLocation& store, std::string_view pasted) {
  const std::string credential = normalize_tmdb_credential(pasted);
  if (credential.empty()) return error("tmdb_key_empty", "TMDB API Key 不能为空", false);
  // Unverified and without a mode, so tmdb_ready refuses these settings until a test has passed.
  return store_settings(store, {credential, false, std::nullopt});
}

Outcome<TmdbStatus> test_tmdb_api_key(const TmdbAccess& access, const StoreLocation& store, std::string_view pasted) {
  const std::string credential = normalize_tmdb_credential(pasted);
  if (credential.empty()) return error("tmdb_key_empty", "请先填写 TMDB API Key 或 Read Access Token", false);

  std::vector<std::string> refusals;
  const TmdbSettings v3{credential, false, "v3"};
  if (accepted(access, tmdb_request(access, "/configuration", v3), refusals)) {
    return store_settings(store, {credential, true, "v3"});
  }
  const TmdbSettings v4{credential, false, "v4"};
  if (accepted(access, tmdb_request(access, "/configuration", v4), refusals)) {
    return store_settings(store, {credential, true, "v4"});
  }
  // No entry here means neither attempt got an HTTP answer, so the credential itself was never
  // judged.
  if (refusals.empty()) return error("tmdb_unreachable", "TMDB 服务暂时不可用，请检查网络或代理设置", true);
  std::string reason = "凭证未通过 TMDB 验证";
  for (const std::string& text : refusals) {
    if (text.empty()) continue;
    reason = text;
    break;
  }
  return error("tmdb_key_invalid", "TMDB 凭证验证失败：" + reason, false);
}

}  // namespace ovidra::library
