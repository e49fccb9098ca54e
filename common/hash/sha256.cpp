/*
 * Computes SHA-256 digests through OpenSSL and writes bytes as hexadecimal text. sha256_hex joins
 * the two steps, and a failed digest leaves as an exception, not as a value.
 */
#include "common/hash/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace ovidra::hash {

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // The reported length must match the 32-byte array too, so a partly filled digest is never
  // returned.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  return digest;
}

std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256(bytes)); }

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    // The high half goes first: 0xAB gives digit 10, then digit 11, so "ab".
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
  }
  return out;
}

}  // namespace ovidra::hash
