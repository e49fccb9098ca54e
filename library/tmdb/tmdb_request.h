// The library's access to the TMDB web API: where it lives, how each request is authenticated and
// bounded, and the error text of a refused answer.
//
// TmdbAccess bundles the HTTP client (with the endpoints' CA file and loopback map and the
// User-Agent "Ovidra/0.1"), the API and image bases of the endpoints table, the data folder that
// holds "tmdb-cache", and the time limit of every request (12 s; tests shorten it). Every request
// built here carries that limit as its total and stall time-out, so a stalled connection fails the
// one request with a time-out instead of holding a scrape or rematch.
//
// tmdb_request authenticates by the stored authMode: "v4" exactly sends the credential as a
// sensitive bearer header; anything else sends it as the first query pair "api_key". The HTTP
// layer never writes a query or header value into an error or log. A TmdbAccess is a value; its
// copies share the client's connection pool. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/http/client.h"
#include "common/url/form_encoding.h"
#include "library/records/library_records.h"

namespace ovidra::library {

inline constexpr std::string_view kTmdbLanguage = "zh-CN";
inline constexpr std::uint64_t kMaxTmdbAnswerBytes = 8ull * 1024 * 1024;

struct TmdbAccess {
  http::Client client;
  std::string api_base;    // ".../3", no trailing slash
  std::string image_base;  // ".../t/p"
  std::filesystem::path data_folder;
  std::chrono::milliseconds request_timeout = std::chrono::seconds(12);
};

// The access of the current endpoints table for the program's data folder.
TmdbAccess tmdb_access(const std::filesystem::path& data_folder);

// A bounded GET of api_base + path with the credential, then `query` in order.
http::Request tmdb_request(const TmdbAccess& access, std::string_view path, const TmdbSettings& settings,
                           const url::FormPairs& query = {});

// A GET of any URL (images, the credential test) with the access's limits.
http::Request bounded_get(const TmdbAccess& access, std::string url);

// image_base + "/" + size + path.
std::string tmdb_image_url(const TmdbAccess& access, std::string_view size, std::string_view path);

// "status_message" when a string, else "message" when a string, else "HTTP {status}".
std::string tmdb_error_message(const http::Response& response);

// The TMDB settings are ready for lookups: a credential that is not blank and has been verified.
bool tmdb_ready(const TmdbSettings& settings);
CommandError tmdb_not_ready();

// A JSON integer that fits a signed 64-bit value; nothing for any other value.
std::optional<std::int64_t> json_int64(const json::Value& value);
// The string under `key` of an object; nothing when the key is missing or holds another type.
const std::string* json_string(const json::Value& object, std::string_view key);
// The first four bytes of a date when they are whole characters.
std::optional<std::string> date_year(const std::string* date);

}  // namespace ovidra::library
