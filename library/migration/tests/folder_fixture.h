// The two folders of a migration test: the legacy folder and the data folder, both inside a temporary home.
#pragma once

#include <filesystem>

#include "testing/support/temp_data_folder.h"

namespace ovidra::library::testing_fixture {

class FolderFixture {
 public:
  std::filesystem::path legacy() const { return home_.home() / ".local/share/Lumivo"; }
  std::filesystem::path data() const { return home_.app_data_dir(); }

 private:
  ovidra::testing::TempDataFolder home_;
};

}  // namespace ovidra::library::testing_fixture
