// Loopback routes: a host name served by a local fake, as libcurl's connect-to entry.
//
// The host must be a plain name or IPv4 address (letters, digits, "-", "."; no port, no
// brackets); the address must be "127.0.0.1:PORT", "localhost:PORT" or "[::1]:PORT" with a port
// from 1 to 65535. Anything else gives nothing, so no entry can send traffic off the machine.
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovidra::http {

// "HOST::ADDRESS:PORT": connections to HOST on any port go to ADDRESS:PORT.
std::optional<std::string> connect_to_entry(std::string_view host, std::string_view address);

}  // namespace ovidra::http
