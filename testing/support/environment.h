// Environment variables for tests: set or unset in one call, and put back as they were.
//
// SavedEnvironment records the named variables at construction and restores each (unset stays
// unset) when destroyed. Environment variables are process-wide: change them on the test thread
// before any thread that reads them starts.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace ovidra::testing {

// Sets `name` to `value`, or unsets it when `value` is null.
void set_or_unset_env(const char* name, const char* value);

class SavedEnvironment {
 public:
  explicit SavedEnvironment(std::initializer_list<const char*> names);
  ~SavedEnvironment();
  SavedEnvironment(const SavedEnvironment&) = delete;
  SavedEnvironment& operator=(const SavedEnvironment&) = delete;

 private:
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved_;
};

}  // namespace ovidra::testing
