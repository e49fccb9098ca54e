/*
 * Sends the music services' HTTP requests through one process-wide gate and decides which
 * addresses taken from replies may be contacted. A caller gets a RemoteClient, builds a request
 * with get_request or form_request, passes it to send_gated_request and parses the body with one
 * of the two JSON helpers. The gate, timeout, observer and resolver are shared state that the test
 * classes replace. Their destructors restore the default and not an earlier override, so overrides
 * of one kind must not be nested.
 */
#include "music/remote/music_remote.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "common/json/strict_reader.h"
#include "common/url/url.h"

namespace ovidra::music {
namespace {

constexpr auto kGateGap = std::chrono::milliseconds(250);

// gate is the test override and wins while set; production is kept beside it, so its timing
// survives an override. mutex guards both pointers.
struct GateHolder {
  std::mutex mutex;
  std::shared_ptr<runtime::RequestGate> gate;
  std::shared_ptr<runtime::RequestGate> production;
};

GateHolder& gate_holder() {
  static GateHolder holder;
  return holder;
}

// Returns a shared owner, so a request still waiting keeps its gate alive after an override ends.
// The lock covers only the choice and not the wait.
std::shared_ptr<runtime::RequestGate> current_gate() {
  GateHolder& holder = gate_holder();
  std::lock_guard lock(holder.mutex);
  if (holder.gate) return holder.gate;
  if (!holder.production) {
    holder.production = std::make_shared<runtime::RequestGate>(runtime::RequestGateLimits{kGateGap},
                                                               runtime::system_clock(), runtime::system_sleeper());
  }
  return holder.production;
}

std::vector<std::string> resolve_with_system(const std::string& host) {
  addrinfo hints{};
  // The family stays unspecified, so both IPv4 and IPv6 addresses come back; fixing the socket
  // type avoids the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
  std::vector<std::string> addresses;
  for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    const void* address = at->ai_family == AF_INET
                              ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(at->ai_addr)->sin_addr)
                              : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(at->ai_addr)->sin6_addr);
    if (inet_ntop(at->ai_family, address, text.data(), text.size()) != nullptr) addresses.emplace_back(text.data());
  }
  freeaddrinfo(found);
  return addresses;
}

std::mutex resolver_mutex;
HostResolver resolver_override;

// RemoteTimeoutOverrideForTesting's destructor repeats this default, so the two numbers must
// change together.
std::atomic<std::chrono::milliseconds::rep> request_timeout_ms{10'000};

std::mutex observer_mutex;
std::function<void(const std::string&)> request_observer;

bool ipv4_public(const std::array<unsigned char, 4>& a) {
  if (a[0] == 0 || a[0] == 10 || a[0] == 127 || a[0] >= 224) return false;
  if (a[0] == 169 && a[1] == 254) return false;
  // The mask keeps the upper four bits, so it matches second bytes 16 to 31: 20 & 0xF0 is 16,
  // while 32 & 0xF0 is 32.
  if (a[0] == 172 && (a[1] & 0xF0) == 16) return false;
  if (a[0] == 192 && a[1] == 168) return false;
  // The mask keeps the upper two bits, which matches second bytes 64 to 127.
  if (a[0] == 100 && (a[1] & 0xC0) == 64) return false;  // shared address space
  if (a[0] == 192 && a[1] == 0 && a[2] == 0) return false;
  return true;
}

// Nothing when the text is no IP address.
std::optional<bool> address_public(std::string address) {
  // A URL writes an IPv6 host in brackets, which inet_pton does not accept.
  if (address.size() > 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  std::array<unsigned char, 4> v4{};
  if (inet_pton(AF_INET, address.c_str(), v4.data()) == 1) return ipv4_public(v4);
  std::array<unsigned char, 16> v6{};
  if (inet_pton(AF_INET6, address.c_str(), v6.data()) != 1) return std::nullopt;
  const bool mapped = std::all_of(v6.begin(), v6.begin() + 10, [](unsigned char b) { return b == 0; }) &&
                      v6[10] == 0xFF && v6[11] == 0xFF;
  if (mapped) return ipv4_public({v6[12], v6[13], v6[14], v6[15]});
  if (std::all_of(v6.begin(), v6.begin() + 15, [](unsigned char b) { return b == 0; })) return false;  // :: and ::1
  if ((v6[0] & 0xFE) == 0xFC) return false;                                                            // unique local
  if (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80) return false;                                           // link-local
  if (v6[0] == 0xFF) return false;                                                                     // multicast
  return true;
}

}  // namespace

Outcome<RemoteClient> remote_client() {
  try {
    http::Endpoints endpoints = http::current_endpoints();
    // The settings are taken from endpoints before the next line moves it into the result.
    http::Client client(http::client_settings_for(endpoints, "Ovidra/0.1 music-remote"));
    return RemoteClient{std::move(client), std::move(endpoints)};
  } catch (const std::exception&) {
    return music_error("music_cover_client_failed", "封面搜索服务初始化失败", true);
  }
}

http::Request get_request(std::string_view base, std::string_view path, const url::FormPairs& query) {
  http::Request request;
  // The two parts are joined as they are, so the slash between them must come from one of them,
  // and path must not already carry a query.
  request.url = std::string(base) + std::string(path);
  if (!query.empty()) request.url += "?" + url::form_encode_pairs(query);
  return request;
}

http::Request form_request(std::string_view base, std::string_view path, const url::FormPairs& form) {
  http::Request request;
  request.method = "POST";
  request.url = std::string(base) + std::string(path);
  request.set_form(form);
  return request;
}

http::Result send_gated_request(const RemoteClient& remote, http::Request request, std::uint64_t max_body_bytes) {
  // Loaded once, so the three limits of a request agree even if an override changes the value
  // meanwhile.
  const std::chrono::milliseconds timeout(request_timeout_ms.load());
  request.connect_timeout = timeout;
  request.total_timeout = timeout;
  request.stall_timeout = timeout;
  request.max_body_bytes = max_body_bytes;
  // A redirect is an address from a reply too: each hop is held to the same rule.
  if (!request.allow_redirect) {
    // Captures remote by reference, so the request must not be kept beyond this call. A rule the
    // caller has already set is left alone.
    request.allow_redirect = [&remote](const url::Url& target) {
      return reply_url_allowed(target.href(), remote.endpoints);
    };
  }
  const std::shared_ptr<runtime::RequestGate> gate = current_gate();
  const runtime::MonotonicTime start = gate->wait_for_slot(kGateGap);
  {
    std::lock_guard lock(observer_mutex);
    // Runs under the lock after the gate has opened, so an observer must not create or destroy a
    // RequestObserverForTesting. The lock is released before the request is sent.
    if (request_observer) request_observer(request.url);
  }
  http::Result result = remote.client.send(std::move(request));
  // A refused connection reached no service: it fails at once and keeps no later request waiting.
  if (!result && result.error().kind == http::ErrorKind::kConnect) gate->forget(start);
  return result;
}

// Takes the text from the first '{' to the last '}', so callback({"a":1}); yields {"a":1}. Text
// without braces in that order gives nothing.
std::optional<json::Value> parse_jsonp(std::string_view text) {
  const std::size_t open = text.find('{');
  const std::size_t close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  return json::parse_strict(text.substr(open, close - open + 1));
}

std::optional<json::Value> parse_json_body(std::string_view text) { return json::parse_strict(text); }

bool reply_url_allowed(std::string_view text, const http::Endpoints& endpoints) {
  const std::optional<url::Url> parsed = url::parse_url(text);
  if (!parsed || parsed->scheme() != "https" || !parsed->host() || parsed->host()->empty()) return false;
  const std::string& host = *parsed->host();
  // A literal address is settled here without a lookup.
  if (const std::optional<bool> literal = address_public(host)) return *literal;
  if (host == "localhost" || host.ends_with(".localhost")) return false;
  // Hosts the endpoints list as loopback pass before resolution, which would refuse them for their
  // non-public address.
  if (endpoints.loopback.contains(host)) return true;
  HostResolver resolver;
  {
    std::lock_guard lock(resolver_mutex);
    // Copied under the lock so that a slow lookup does not hold it.
    resolver = resolver_override;
  }
  const std::vector<std::string> addresses = resolver ? resolver(host) : resolve_with_system(host);
  // all_of is true for an empty list, so a host that does not resolve has to be refused here.
  if (addresses.empty()) return false;
  // One non-public address among several refuses the host, and so does a resolver entry that is no
  // IP address.
  return std::all_of(addresses.begin(), addresses.end(),
                     [](const std::string& address) { return address_public(address).value_or(false); });
}

MusicGateOverrideForTesting::MusicGateOverrideForTesting(const runtime::Clock& clock, runtime::Sleeper& sleeper) {
  GateHolder& holder = gate_holder();
  std::lock_guard lock(holder.mutex);
  // Each override starts a new gate with the same 250 ms gap, so no earlier request delays the
  // first one of a test.
  holder.gate = std::make_shared<runtime::RequestGate>(runtime::RequestGateLimits{kGateGap}, clock, sleeper);
}

MusicGateOverrideForTesting::~MusicGateOverrideForTesting() {
  GateHolder& holder = gate_holder();
  std::lock_guard lock(holder.mutex);
  holder.gate.reset();
}

RemoteTimeoutOverrideForTesting::RemoteTimeoutOverrideForTesting(std::chrono::milliseconds timeout) {
  request_timeout_ms = timeout.count();
}

RemoteTimeoutOverrideForTesting::~RemoteTimeoutOverrideForTesting() { request_timeout_ms = 10'000; }

RequestObserverForTesting::RequestObserverForTesting(std::function<void(const std::string& url)> observer) {
  std::lock_guard lock(observer_mutex);
  request_observer = std::move(observer);
}

RequestObserverForTesting::~RequestObserverForTesting() {
  std::lock_guard lock(observer_mutex);
  request_observer = nullptr;
}

HostResolverOverrideForTesting::HostResolverOverrideForTesting(HostResolver resolver) {
  std::lock_guard lock(resolver_mutex);
  resolver_override = std::move(resolver);
}

HostResolverOverrideForTesting::~HostResolverOverrideForTesting() {
  std::lock_guard lock(resolver_mutex);
  // An empty resolver makes reply_url_allowed use the system lookup again.
  resolver_override = nullptr;
}

}  // namespace ovidra::music
