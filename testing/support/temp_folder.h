// TempFolder: a fresh, empty folder under the system's temporary directory for one test, removed
// with everything in it when the object goes.
//
// The folder's name starts with the given prefix (for telling leftovers apart); its path is
// canonical, so tests may compare it with resolved paths. The constructor throws std::system_error
// when no folder can be made. Any thread; one owner.
#pragma once

#include <filesystem>
#include <string_view>

namespace ovidra::testing {

class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "ovidra-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

}  // namespace ovidra::testing
