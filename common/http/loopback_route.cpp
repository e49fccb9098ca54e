/*
 * Checks a host and a loopback address and joins them into one connect-to entry.
 */
#include "common/http/loopback_route.h"

#include "common/text/integer_text.h"

namespace ovidra::http {
namespace {

bool is_plain_host(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool is_port(std::string_view text) {
  const std::optional<unsigned> port = text::parse_integer<unsigned>(text);
  return port && *port >= 1 && *port <= 65535;
}

}  // namespace

std::optional<std::string> connect_to_entry(std::string_view host, std::string_view address) {
  if (!is_plain_host(host)) return std::nullopt;
  // The last colon splits off the port, so "[::1]:8080" gives "[::1]" and "8080" despite the
  // colons inside the brackets.
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || !is_port(address.substr(colon + 1))) return std::nullopt;
  std::string_view target = address.substr(0, colon);
  if (target != "127.0.0.1" && target != "localhost" && target != "[::1]") return std::nullopt;
  return std::string(host) + "::" + std::string(address);
}

}  // namespace ovidra::http
