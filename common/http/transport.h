// Transport: libcurl's side of the client, one hop at a time.
//
// It owns the state every request shares (connections, DNS and TLS sessions, behind libcurl's
// share interface with one lock per kind of data) and the client's settings in libcurl's form.
// send_once sends a request, already checked, to one URL without following redirects: only http
// and https are enabled in libcurl as well, for requests and redirects. Thread-safe.
#pragma once

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/http/client.h"
#include "common/url/url.h"

namespace ovidra::http {

struct HopAnswer {
  Result result;
  // Set for a redirect status with a Location header; the body of such an answer is dropped.
  std::optional<std::string> location;
};

class Transport {
 public:
  explicit Transport(const ClientSettings& settings);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  HopAnswer send_once(const Request& request, const url::Url& target,
                      std::chrono::steady_clock::time_point deadline) const;

 private:
  struct Hop;  // one hop's handle and everything it points at
  void configure(Hop& hop, const Request& request, std::chrono::milliseconds remaining) const;

  static void lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* self);
  static void unlock(CURL* handle, curl_lock_data data, void* self);

  CURLSH* share_ = nullptr;
  mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::string user_agent_;
  std::string ca_file_;
  std::vector<std::string> connect_to_;
};

}  // namespace ovidra::http
