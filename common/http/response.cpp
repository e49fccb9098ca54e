/*
 * Finds a header by scanning in arrival order; comparing lengths first keeps strncasecmp from
 * accepting a mere prefix.
 */
#include "common/http/response.h"

#include <strings.h>

namespace ovidra::http {

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

}  // namespace ovidra::http
