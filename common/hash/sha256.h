// SHA-256 over OpenSSL, as a raw digest or lower-case hexadecimal text.
//
// Used for cache file names and PKCE challenges. The digest of any input is defined; an
// internal OpenSSL failure (out of memory) throws std::runtime_error. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ovidra::hash {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Two lower-case hexadecimal digits per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace ovidra::hash
