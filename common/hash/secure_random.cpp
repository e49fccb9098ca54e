/*
 * Fills a string with random bytes from OpenSSL.
 */
#include "common/hash/secure_random.h"

#include <openssl/rand.h>

#include <climits>

namespace ovidra::hash {

std::optional<std::string> secure_random_bytes(std::size_t count) {
  // RAND_bytes takes its length as an int, so a larger count is refused before the cast could
  // change it.
  if (count > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) return std::nullopt;
  return bytes;
}

}  // namespace ovidra::hash
