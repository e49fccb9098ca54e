#include "testing/support/temp_data_folder.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace ovidra::testing {
namespace {

std::filesystem::path make_unique_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ovidra-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return pattern;
}

}  // namespace

TempDataFolder::TempDataFolder()
    : root_(make_unique_directory()), saved_home_(save("HOME")), saved_data_home_(save("XDG_DATA_HOME")) {
  setenv("HOME", root_.c_str(), 1);
  setenv("XDG_DATA_HOME", data_home().c_str(), 1);
}

TempDataFolder::~TempDataFolder() {
  restore(saved_home_);
  restore(saved_data_home_);
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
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

std::filesystem::path TempDataFolder::data_home() const { return root_ / ".local" / "share"; }

std::filesystem::path TempDataFolder::app_data_dir() const { return data_home() / OVIDRA_APP_ID; }

std::filesystem::path TempDataFolder::path(std::string_view relative) const { return app_data_dir() / relative; }

void TempDataFolder::write_file(std::string_view relative, std::string_view bytes) const {
  const std::filesystem::path target = path(relative);
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write test file " + target.string());
}

std::optional<std::string> TempDataFolder::read_file(std::string_view relative) const {
  std::ifstream in(path(relative), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
}

bool TempDataFolder::exists(std::string_view relative) const {
  std::error_code ignored;
  return std::filesystem::exists(path(relative), ignored);
}

}  // namespace ovidra::testing
