/*
 * Points HOME and XDG_DATA_HOME into a temporary folder and derives its paths from home(), not
 * from the environment, so they hold even if a test changes those variables.
 */
#include "testing/support/temp_data_folder.h"

#include <stdlib.h>

#include <system_error>

#include "common/folders/application_id.h"
#include "common/folders/user_folders.h"
#include "testing/support/test_files.h"

namespace ovidra::testing {

TempDataFolder::TempDataFolder() {
  // saved_ has recorded the earlier values by now, as members are initialized before this body.
  setenv("HOME", home().c_str(), 1);
  setenv("XDG_DATA_HOME", data_home().c_str(), 1);
}

std::filesystem::path TempDataFolder::data_home() const { return home() / folders::kDataHomeBelowHome; }

std::filesystem::path TempDataFolder::app_data_dir() const { return data_home() / folders::kApplicationIdentifier; }

// An absolute `relative` would replace the data folder: path("/x") is "/x".
std::filesystem::path TempDataFolder::path(std::string_view relative) const { return app_data_dir() / relative; }

void TempDataFolder::write_file(std::string_view relative, std::string_view bytes) const {
  write_test_file(path(relative), bytes);
}

std::optional<std::string> TempDataFolder::read_file(std::string_view relative) const {
  return read_test_file(path(relative));
}

bool TempDataFolder::exists(std::string_view relative) const {
  std::error_code ignored;
  // With the error code, a failed lookup gives false instead of throwing.
  return std::filesystem::exists(path(relative), ignored);
}

}  // namespace ovidra::testing
