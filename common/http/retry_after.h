// Retry-After as the program's clients read it: whole seconds only.
//
// A header that is missing, or whose value is not visible ASCII (tab and bytes 32 to 126), is
// absent. Otherwise the value, trimmed of white space, is an unsigned decimal number of seconds
// with an optional leading "+"; anything else (empty, a sign alone, other characters, a date, a
// number too large) is unreadable. Pure; any thread.
#pragma once

#include <cstdint>

#include "common/http/response.h"

namespace ovidra::http {

struct RetryAfter {
  enum class Kind { kAbsent, kSeconds, kUnreadable };
  Kind kind = Kind::kAbsent;
  std::uint64_t seconds = 0;  // kSeconds only
};

RetryAfter read_retry_after(const Response& response);

}  // namespace ovidra::http
