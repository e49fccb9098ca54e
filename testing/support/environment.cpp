/*
 * Sets, unsets and restores environment variables, with null or an empty optional standing for
 * unset, which stays distinct from an empty value.
 */
#include "testing/support/environment.h"

#include <stdlib.h>

namespace ovidra::testing {

void set_or_unset_env(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

SavedEnvironment::SavedEnvironment(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = getenv(name);
    // The value is copied because a later setenv may invalidate getenv's pointer.
    saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
  }
}

SavedEnvironment::~SavedEnvironment() {
  for (const Saved& variable : saved_) {
    set_or_unset_env(variable.name.c_str(), variable.value ? variable.value->c_str() : nullptr);
  }
}

}  // namespace ovidra::testing
