// The library's access to the TMDB web API: where it lives, how each request is authenticated and
// bounded, and the error text of a refused answer.
//
// TmdbAccess bundles the HTTP client (with the endpoints' CA file and loopback map and the
// User-Agent "Ovidra/0.1"), the API and image bases of the endpoints table, the data folder that
// holds "tmdb-cache", and the time limit of every request (12 s; tests shorten it). Every request
// built here carries that limit as its total time-out and must move at least kTmdbLowSpeedBytes a
// second over every kTmdbStallWindow (or the limit, when shorter), so a stalled or trickling
// connection fails the one request within seconds instead of holding a scrape or rematch. No
// request follows a redirect off the origin of its URL, so the query credential never reaches
// another host.
//
// send_tmdb sends an API request and rides out rate limits as the cloud client does: a 429 is
// sent again, up to three attempts, after its Retry-After of 0 to 10 s (1 s without one); a 429
// asking for more, or for an unreadable time, is answered as it is. Waits go through the access's
// sleeper. An image request that times out costs that image alone (it keeps its URL); the time
// such requests waited adds up in the access (image_time_lost), and once it reaches
// image_time_budget (30 s) its copies skip further image downloads, so a host that stalls every
// image cannot hold a scrape for long.
//
// tmdb_request authenticates by the stored authMode: "v4" exactly sends the credential as a
// sensitive bearer header; anything else sends it as the first query pair "api_key". The HTTP
// layer never writes a query or header value into an error or log. A TmdbAccess is a value; its
// copies share the client's connection pool and the image time lost. Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/http/client.h"
#include "common/runtime/clock.h"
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
  runtime::Sleeper* sleeper = &runtime::system_sleeper();
  std::chrono::milliseconds image_time_budget = std::chrono::seconds(30);
  // Milliseconds spent on image downloads that ran out of time.
  std::shared_ptr<std::atomic<std::int64_t>> image_time_lost = std::make_shared<std::atomic<std::int64_t>>(0);
};

inline constexpr std::uint64_t kTmdbLowSpeedBytes = 1024;
inline constexpr std::chrono::seconds kTmdbStallWindow{5};

// The access of the current endpoints table for the program's data folder.
TmdbAccess tmdb_access(const std::filesystem::path& data_folder);

// A bounded GET of api_base + path with the credential, then `query` in order.
http::Request tmdb_request(const TmdbAccess& access, std::string_view path, const TmdbSettings& settings,
                           const url::FormPairs& query = {});

// A GET of any URL (images, the credential test) with the access's limits.
http::Request bounded_get(const TmdbAccess& access, std::string url);

// Sends an API request with the rate-limit retries above.
http::Result send_tmdb(const TmdbAccess& access, http::Request request);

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
