#include "testing/support/temp_data_folder.h"

#include <stdlib.h>

#include <system_error>

#include "common/folders/application_id.h"
#include "common/folders/user_folders.h"
#include "testing/support/test_files.h"

namespace ovidra::testing {

TempDataFolder::TempDataFolder() : saved_home_(save("HOME")), saved_data_home_(save("XDG_DATA_HOME")) {
  setenv("HOME", home().c_str(), 1);
  setenv("XDG_DATA_HOME", data_home().c_str(), 1);
}

TempDataFolder::~TempDataFolder() {
  restore(saved_home_);
  restore(saved_data_home_);
}

TempDataFolder::SavedVariable TempDataFolder::save(const char* name) {
  const char* value = getenv(name);
  return {name, value ? std::optional<std::string>(value) : std::nullopt};
}

void TempDataFolder::restore(const SavedVariable& saved) {
  if (saved.value) {
    setenv(saved.name.c_str(), saved.value->c_str(), 1);
  } else {
    unsetenv(saved.name.c_str());
  }
}

std::filesystem::path TempDataFolder::data_home() const { return home() / folders::kDataHomeBelowHome; }

std::filesystem::path TempDataFolder::app_data_dir() const { return data_home() / folders::kApplicationIdentifier; }

std::filesystem::path TempDataFolder::path(std::string_view relative) const { return app_data_dir() / relative; }

void TempDataFolder::write_file(std::string_view relative, std::string_view bytes) const {
  write_test_file(path(relative), bytes);
}

std::optional<std::string> TempDataFolder::read_file(std::string_view relative) const {
  return read_test_file(path(relative));
}

bool TempDataFolder::exists(std::string_view relative) const {
  std::error_code ignored;
  return std::filesystem::exists(path(relative), ignored);
}

}  // namespace ovidra::testing
