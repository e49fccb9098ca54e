// A temporary folder tree for the migration tests: write and read files by relative path.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "testing/support/temp_data_folder.h"

namespace ovidra::library::testing_fixture {

class FolderFixture {
 public:
  std::filesystem::path legacy() const { return home_.home() / ".local/share/Lumivo"; }
  std::filesystem::path data() const { return home_.app_data_dir(); }

  static void write(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static std::optional<std::string> read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

 private:
  ovidra::testing::TempDataFolder home_;
};

}  // namespace ovidra::library::testing_fixture
