// A fresh folder under the system temporary folder for one test, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ovidra::files {

// Owns one folder on disk for as long as the object lives. Names passed in must be relative:
// joining a path that starts with a slash would discard root_.
class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, and root_
    // is set only afterwards.
    auto pattern = (std::filesystem::temp_directory_path() / "ovidra-files-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  ~ScratchFolder() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // A copy would remove the same folder a second time, while the other object may still use it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::filesystem::path operator/(std::string_view relative) const { return root_ / relative; }
  const std::filesystem::path& root() const { return root_; }

  void put(std::string_view relative, std::string_view bytes) const {
    auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes can be read back once
    // put returns.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::string get(std::string_view relative) const {
    // A file that cannot be opened reads as empty text.
    std::ifstream in(root_ / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  std::filesystem::path root_;
};

}  // namespace ovidra::files
