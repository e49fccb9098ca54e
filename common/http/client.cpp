/*
 * Validates a request, sends it one hop at a time through the shared transport, and follows
 * redirects in its own loop. The request and its URL are checked before the transport sees them.
 * Each answer either ends the loop or carries a location, which is resolved, checked and written
 * into the request for the next hop. Copies of a client hold the same Shared object, so they use
 * one transport.
 */
#include "common/http/client.h"

#include <curl/curl.h>

#include <limits>
#include <mutex>
#include <optional>

#include "common/http/redirect.h"
#include "common/http/transport.h"
#include "common/url/url.h"
#include "common/url/web_url.h"

namespace ovidra::http {
namespace {

using Clock = std::chrono::steady_clock;

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// CR, LF and NUL would split or end a header line.
bool is_field_value(std::string_view text) {
  // The length 3 is given because the set itself holds a NUL, at which a plain literal would end.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Error invalid(const Request& request, std::string_view why) {
  return Error{ErrorKind::kInvalidRequest,
               request.method + " " + std::string(url::strip_query(request.url)) + ": " + std::string(why)};
}

std::optional<Error> problem_of(const Request& request) {
  if (!is_token(request.method)) return invalid(request, "bad method");
  for (const Header& header : request.headers) {
    if (!is_token(header.name) || !is_field_value(header.value)) return invalid(request, "bad header");
  }
  if (!is_field_value(request.content_type)) return invalid(request, "bad content type");
  if (!request.parts.empty() && (!request.body.empty() || !request.content_type.empty())) {
    return invalid(request, "both a body and multipart parts");
  }
  if (request.connect_timeout.count() <= 0 || request.total_timeout.count() <= 0 ||
      request.stall_timeout.count() <= 0 ||
      request.low_speed_bytes_per_second > static_cast<std::uint64_t>(std::numeric_limits<long>::max())) {
    return invalid(request, "time limits must be positive");
  }
  return std::nullopt;
}

Error refused(const Request& request, const url::Url& target) {
  return Error{ErrorKind::kProtocolRefused,
               request.method + " " + target.scheme() + ": only http and https are allowed"};
}

void initialise_libcurl() {
  // Clients built at the same time on several threads still run the global initialisation once;
  // the others wait until it is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct Client::Shared {
  explicit Shared(const ClientSettings& settings) : transport(settings) {}
  Transport transport;
};

Client::Client(ClientSettings settings) {
  initialise_libcurl();
  shared_ = std::make_shared<const Shared>(settings);
}

Result Client::send(Request request) const {
  if (std::optional<Error> problem = problem_of(request)) return *problem;
  std::optional<url::Url> target = url::parse_url(request.url);
  if (!target) return invalid(request, "not an absolute URL");
  if (!url::is_web_scheme(target->scheme())) return refused(request, *target);

  // Set once before the loop, so all hops draw on the same total time instead of each getting a
  // fresh allowance.
  Clock::time_point deadline = Clock::now() + request.total_timeout;
  for (int hops = 0;; ++hops) {
    HopAnswer answer = shared_->transport.send_once(request, *target, deadline);
    if (!answer.location) return std::move(answer.result);

    std::optional<url::Url> next = url::parse_url(*answer.location, *target);
    if (!next) return invalid(request, "redirect to an unreadable location");
    if (!url::is_web_scheme(next->scheme())) return refused(request, *next);
    // An empty allow_redirect lets every http or https target through.
    if (request.allow_redirect && !request.allow_redirect(*next)) {
      return Error{ErrorKind::kRedirectRefused,
                   request.method + " " + target->href_without_query() + ": redirect target refused"};
    }
    // `hops` counts the redirects already followed: with max_redirects 2, the third location
    // arrives at hops 2 and is refused; with 0, the first one is.
    if (hops >= request.max_redirects) {
      return Error{ErrorKind::kTooManyRedirects, request.method + " " + target->href_without_query() + ": more than " +
                                                     std::to_string(request.max_redirects) + " redirects"};
    }
    // Must run while target still names the hop just answered, because the origin comparison needs
    // both URLs; only then may target move on.
    follow_redirect(request, answer.result.response().status, *target, *next);
    target = std::move(next);
  }
}

}  // namespace ovidra::http
