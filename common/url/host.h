// Hosts of URLs, parsed and serialised by the URL standard's host rules.
//
// parse_host turns the host text of a URL into its canonical serialisation: a bracketed,
// compressed, lower-case IPv6 address; a dotted-decimal IPv4 address (also from the decimal,
// octal and hex forms such as "0x7f.1" or "2130706433"); a lower-case ASCII domain after IDNA
// (UTS #46, non-transitional, so "Bücher.example" becomes "xn--bcher-kva.example"); or, for
// URLs of non-special schemes, an opaque host with controls and non-ASCII percent-encoded.
// Nothing when the host is not acceptable (forbidden characters, bad addresses, IDNA errors,
// an empty domain). Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovidra::url {

enum class HostKind {
  kSpecial,  // http, https, ws, wss, ftp, file: domain or IP address
  kOpaque,   // any other scheme
};

std::optional<std::string> parse_host(std::string_view input, HostKind kind);

}  // namespace ovidra::url
