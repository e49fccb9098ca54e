/*
 * Looks up names in a recorded request by linear search, first match winning; header names ignore
 * case, query and form names do not.
 */
#include "testing/http/recorded_request.h"

#include <strings.h>

namespace ovidra::testing {
namespace {

// Returns a pointer into `pairs`, null when absent, which lets has_header tell a missing name from
// an empty value.
const std::string* find(const NameValues& pairs, std::string_view name, bool ignore_case) {
  for (const auto& [key, value] : pairs) {
    // Without the size check, "Content-Type" would match a search for "content".
    bool same =
        ignore_case ? key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0 : key == name;
    if (same) return &value;
  }
  return nullptr;
}

std::string value_or_empty(const std::string* value) { return value != nullptr ? *value : std::string(); }

}  // namespace

std::string RecordedRequest::header(std::string_view name) const { return value_or_empty(find(headers, name, true)); }

bool RecordedRequest::has_header(std::string_view name) const { return find(headers, name, true) != nullptr; }

std::string RecordedRequest::query_value(std::string_view name) const {
  return value_or_empty(find(query, name, false));
}

std::string RecordedRequest::form_value(std::string_view name) const { return value_or_empty(find(form, name, false)); }

}  // namespace ovidra::testing
