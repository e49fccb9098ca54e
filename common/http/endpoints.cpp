/*
 * Builds the table of service base URLs from strict JSON and keeps one process-wide current table.
 * Reading starts from the defaults and applies one member at a time; the first bad member ends it,
 * and its message travels out through `error`. The current table is loaded on first use, and an
 * override swaps it under the same mutex. Callers receive copies, so a table already handed out
 * does not change when an override begins or ends.
 */
#include "common/http/endpoints.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "common/files/read_file.h"
#include "common/http/loopback_route.h"
#include "common/json/strict_reader.h"
#include "common/url/url.h"
#include "common/url/web_url.h"

namespace ovidra::http {
namespace {

// Pairs a JSON key with a pointer to the Endpoints string it sets, so one loop in read_member
// serves every base URL.
struct BaseMember {
  std::string_view key;
  std::string Endpoints::*field;
};

// A key without a row here is refused as unknown, so a new base URL field needs one before the
// file can set it.
constexpr BaseMember kBaseMembers[] = {
    {"cloudPassport", &Endpoints::cloud_passport},
    {"cloudQrcode", &Endpoints::cloud_qrcode},
    {"cloudOpen", &Endpoints::cloud_open},
    {"cloudWeb", &Endpoints::cloud_web},
    {"cloudSite", &Endpoints::cloud_site},
    {"tmdb", &Endpoints::tmdb},
    {"tmdbImages", &Endpoints::tmdb_images},
    {"openSubtitles", &Endpoints::opensubtitles},
    {"assrt", &Endpoints::assrt},
    {"lrclib", &Endpoints::lrclib},
    {"lrclibSite", &Endpoints::lrclib_site},
    {"qqMusic", &Endpoints::qq_music},
    {"qqMusicSite", &Endpoints::qq_music_site},
    {"qqMusicImages", &Endpoints::qq_music_images},
    {"netease", &Endpoints::netease},
    {"neteaseLyrics", &Endpoints::netease_lyrics},
    {"neteaseSite", &Endpoints::netease_site},
    {"kugouSearch", &Endpoints::kugou_search},
    {"kugouLyrics", &Endpoints::kugou_lyrics},
    {"miguSearch", &Endpoints::migu_search},
    {"miguLyrics", &Endpoints::migu_lyrics},
    {"miguSite", &Endpoints::migu_site},
    {"kuwoSearch", &Endpoints::kuwo_search},
    {"kuwoMobile", &Endpoints::kuwo_mobile},
    {"itunes", &Endpoints::itunes},
    {"deezer", &Endpoints::deezer},
};

bool is_web_url(const std::string& text) {
  std::optional<url::Url> parsed = url::parse_url(text);
  return parsed && url::is_web_scheme(parsed->scheme());
}

// Returns false so that a caller can report and leave in one statement; with a null `error` the
// message is dropped.
bool fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

std::optional<Endpoints> refuse(std::string* error, std::string message) {
  fail(error, std::move(message));
  return std::nullopt;
}

bool read_loopback(const json::Value& routes, Endpoints& endpoints, std::string* error) {
  if (!routes.is_object()) return fail(error, "端点配置中的 loopback 必须是对象");
  for (const auto& [host, address] : routes.items()) {
    // The kind is tested before the value is read as text. connect_to_entry serves only as a check
    // here: its entry is discarded and the plain address is stored.
    if (!address.is_string() || !connect_to_entry(host, address.get<std::string>())) {
      return fail(error, "端点配置中的 loopback 条目无效：" + host);
    }
    endpoints.loopback[host] = address.get<std::string>();
  }
  return true;
}

bool read_member(const std::string& key, const json::Value& value, Endpoints& endpoints, std::string* error) {
  for (const BaseMember& member : kBaseMembers) {
    if (key != member.key) continue;
    if (!value.is_string() || !is_web_url(value.get<std::string>())) {
      return fail(error, "端点配置中的 " + key + " 不是 http 或 https 地址");
    }
    endpoints.*member.field = value.get<std::string>();
    return true;
  }
  if (key == "caFile") {
    if (!value.is_string()) return fail(error, "端点配置中的 caFile 必须是路径文本");
    endpoints.ca_file = value.get<std::string>();
    return true;
  }
  if (key == "loopback") return read_loopback(value, endpoints, error);
  return fail(error, "端点配置中有未知的项：" + key);
}

std::mutex current_mutex;
// Guarded by current_mutex. Empty until the first successful load or an override.
std::optional<Endpoints> current;

}  // namespace

std::optional<Endpoints> read_endpoints(std::string_view json, std::string* error) {
  json::ParseError parse_error;
  std::optional<json::Value> document = json::parse_strict(json, &parse_error);
  if (!document) return refuse(error, "端点配置不是有效的 JSON：" + parse_error.message);
  if (!document->is_object()) return refuse(error, "端点配置必须是 JSON 对象");
  Endpoints endpoints;
  for (const auto& [key, value] : document->items()) {
    // The table may be half filled when a member is refused, but it is local, so the caller never
    // sees a partial one.
    if (!read_member(key, value, endpoints, error)) return std::nullopt;
  }
  return endpoints;
}

std::optional<Endpoints> load_endpoints_from_environment(std::string* error) {
  const char* path = std::getenv("OVIDRA_ENDPOINTS_FILE");
  if (path == nullptr || *path == '\0') return Endpoints{};
  std::error_code read_error;
  std::optional<std::string> text = files::read_file(path, read_error);
  if (!text) return refuse(error, std::string("无法读取端点配置文件：") + path);
  return read_endpoints(*text, error);
}

Endpoints current_endpoints() {
  std::lock_guard lock(current_mutex);
  if (!current) {
    std::string error;
    // A failed load leaves `current` empty, so the next call reads the environment again and
    // throws again if the cause remains.
    current = load_endpoints_from_environment(&error);
    if (!current) throw std::runtime_error(error);
  }
  // The copy is made while the lock is still held, since locals are destroyed only after the
  // return value is built.
  return *current;
}

ClientSettings client_settings_for(const Endpoints& endpoints, std::string user_agent) {
  return ClientSettings{std::move(user_agent), endpoints.ca_file, endpoints.loopback};
}

EndpointsOverride::EndpointsOverride(Endpoints endpoints) {
  std::lock_guard lock(current_mutex);
  // previous_ stays empty when nothing was loaded yet. The destructor then restores that empty
  // state, and the next current_endpoints() reads the environment.
  previous_ = std::move(current);
  current = std::move(endpoints);
}

EndpointsOverride::~EndpointsOverride() {
  std::lock_guard lock(current_mutex);
  // Nested overrides must end in reverse order of creation, because each one puts back only the
  // table it found.
  current = std::move(previous_);
}

}  // namespace ovidra::http
