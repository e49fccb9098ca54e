// The music library's way out to the public music services: one client configuration, one
// process-wide request gate, the request shapes and the rule for URLs taken from replies.
//
// remote_client builds a client for the endpoints table (its CA file and loopback map) with the
// user agent "Ovidra/0.1 music-remote". send_gated_request passes the process-wide gate first, which
// starts outside requests at least 250 ms apart across every lookup of the process, then sends
// with a 10 s limit and a capped body (2 MiB for texts, 12 MiB for images). A request whose
// connection is refused (or whose host is unknown) gives its start back to the gate, so a service
// that is down costs the lookup no waiting. A URL found in a
// reply (a lyric address, a picture to download) is fetched only when reply_url_allowed says so:
// https, and a host that is public: no IP literal or resolved address in loopback, private,
// link-local, shared or unspecified ranges, and no "localhost". Hosts the endpoints table routes
// to a loopback fake count as configured, not resolved. send_gated_request holds every redirect
// target, of service calls and reply URLs alike, to that rule unless the request has its own. Any thread; send_gated_request blocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http/client.h"
#include "common/http/endpoints.h"
#include "common/http/error.h"
#include "common/http/request.h"
#include "common/json/value.h"
#include "common/runtime/clock.h"
#include "common/runtime/request_gate.h"
#include "common/url/form_encoding.h"
#include "music/storage.h"

namespace ovidra::music {

inline constexpr std::uint64_t kMaxRemoteTextBytes = 2ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxRemoteImageBytes = 12ull * 1024 * 1024;
inline constexpr std::string_view kBrowserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/134.0.0.0 Safari/537.36";

struct RemoteClient {
  http::Client client;
  http::Endpoints endpoints;
};

// music_cover_client_failed when no client can be built (the endpoints table is refused).
Outcome<RemoteClient> remote_client();

// GET base + path with the query pairs in order.
http::Request get_request(std::string_view base, std::string_view path, const url::FormPairs& query);
// POST base + path with a form body.
http::Request form_request(std::string_view base, std::string_view path, const url::FormPairs& form);

http::Result send_gated_request(const RemoteClient& remote, http::Request request,
                                std::uint64_t max_body_bytes = kMaxRemoteTextBytes);

// The JSON between the first "{" and the last "}".
std::optional<json::Value> parse_jsonp(std::string_view text);
// Strict JSON, nothing when the body does not parse.
std::optional<json::Value> parse_json_body(std::string_view text);

bool reply_url_allowed(std::string_view url, const http::Endpoints& endpoints);

// Replaces the gate's clock and sleeper for its lifetime (one at a time).
class MusicGateOverrideForTesting {
 public:
  MusicGateOverrideForTesting(const runtime::Clock& clock, runtime::Sleeper& sleeper);
  ~MusicGateOverrideForTesting();
  MusicGateOverrideForTesting(const MusicGateOverrideForTesting&) = delete;
  MusicGateOverrideForTesting& operator=(const MusicGateOverrideForTesting&) = delete;
};

// Sets the per-request time limit (10 s) for its lifetime, so a stalled fake ends a test quickly.
class RemoteTimeoutOverrideForTesting {
 public:
  explicit RemoteTimeoutOverrideForTesting(std::chrono::milliseconds timeout);
  ~RemoteTimeoutOverrideForTesting();
  RemoteTimeoutOverrideForTesting(const RemoteTimeoutOverrideForTesting&) = delete;
  RemoteTimeoutOverrideForTesting& operator=(const RemoteTimeoutOverrideForTesting&) = delete;
};

// Hands the URL of every request send_gated_request sends to `observer` for its lifetime.
class RequestObserverForTesting {
 public:
  explicit RequestObserverForTesting(std::function<void(const std::string& url)> observer);
  ~RequestObserverForTesting();
  RequestObserverForTesting(const RequestObserverForTesting&) = delete;
  RequestObserverForTesting& operator=(const RequestObserverForTesting&) = delete;
};

using HostResolver = std::function<std::vector<std::string>(const std::string& host)>;
// Replaces the name lookup of reply_url_allowed for its lifetime.
class HostResolverOverrideForTesting {
 public:
  explicit HostResolverOverrideForTesting(HostResolver resolver);
  ~HostResolverOverrideForTesting();
  HostResolverOverrideForTesting(const HostResolverOverrideForTesting&) = delete;
  HostResolverOverrideForTesting& operator=(const HostResolverOverrideForTesting&) = delete;
};

}  // namespace ovidra::music
