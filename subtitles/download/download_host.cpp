/*
 * Accepts a URL only if it parses, has a web scheme and a non-empty host, and that host passes
 * three checks: IPv4 literal, IPv6 literal, local name. Each check answers false for a host of
 * another kind, so an ordinary name passes both literal checks and is judged by its spelling
 * alone.
 */
#include "subtitles/download/download_host.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/url/url.h"
#include "common/url/web_url.h"

namespace ovidra::subtitles {
namespace {

bool is_private_ipv4(const std::string& host) {
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  const std::uint32_t ip = ntohl(address.s_addr);
  const auto in = [ip](std::uint32_t network, int bits) {
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (ip & mask) == network;
  };
  return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xA9FE0000, 16) || in(0xAC100000, 12) ||
         in(0xC0A80000, 16) || in(0x64400000, 10) || in(0xE0000000, 3);
}

bool is_private_ipv6(const std::string& bracketed) {
  if (bracketed.size() < 2 || bracketed.front() != '[') return false;
  const std::string host = bracketed.substr(1, bracketed.size() - 2);
  std::array<unsigned char, 16> bytes{};
  // Brackets mark an IPv6 literal, so one that cannot be read is refused, not taken for a name.
  if (inet_pton(AF_INET6, host.c_str(), bytes.data()) != 1) return true;
  const bool leading_zeros = std::all_of(bytes.begin(), bytes.begin() + 10, [](unsigned char b) { return b == 0; });
  // ::ffff:a.b.c.d carries an IPv4 address.
  if (leading_zeros && bytes[10] == 0xff && bytes[11] == 0xff) {
    const std::string mapped = std::to_string(bytes[12]) + "." + std::to_string(bytes[13]) + "." +
                               std::to_string(bytes[14]) + "." + std::to_string(bytes[15]);
    return is_private_ipv4(mapped);
  }
  const bool all_zero_but_last = leading_zeros && bytes[10] == 0 && bytes[11] == 0 && bytes[12] == 0 &&
                                 bytes[13] == 0 && bytes[14] == 0 && bytes[15] <= 1;
  // The mask drops the lowest bit, so first bytes fc and fd both match.
  const bool unique_local = (bytes[0] & 0xfe) == 0xfc;
  const bool link_local = bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
  const bool multicast = bytes[0] == 0xff;
  return all_zero_but_last || unique_local || link_local || multicast;
}

bool is_local_name(const std::string& host) {
  std::string name = host;
  // "localhost." with the root dot names the same host.
  if (name.ends_with('.')) name.pop_back();
  return name == "localhost" || name.ends_with(".localhost");
}

}  // namespace

bool is_public_download_url(std::string_view address) {
  const std::optional<url::Url> parsed = url::parse_url(address);
  if (!parsed || !url::is_web_scheme(parsed->scheme())) return false;
  if (!parsed->host() || parsed->host()->empty()) return false;
  const std::string& host = *parsed->host();
  return !is_private_ipv4(host) && !is_private_ipv6(host) && !is_local_name(host);
}

}  // namespace ovidra::subtitles
