// Bytes from the system's cryptographically secure random source (OpenSSL's DRBG seeded by
// the kernel), taken in one call. Nothing when the source cannot deliver; callers turn that
// into their own error. Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace ovidra::hash {

std::optional<std::string> secure_random_bytes(std::size_t count);

}  // namespace ovidra::hash
