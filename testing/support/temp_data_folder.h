// TempDataFolder: a fresh temporary home for one test, removed again afterwards.
//
// The constructor makes a new directory and points HOME at it and XDG_DATA_HOME at its
// ".local/share", so the program's data folder (XDG_DATA_HOME joined with the application
// identifier) is the same whether a test keeps XDG_DATA_HOME or unsets it. The destructor puts
// both variables back as they were (unset stays unset) and deletes the directory tree.
//
// Environment variables are process-wide: make the folder on the test thread before any thread
// that reads them starts, and keep one alive at a time. The data folder itself is not created;
// write_file creates the folders it needs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "testing/support/environment.h"
#include "testing/support/temp_folder.h"

namespace ovidra::testing {

class TempDataFolder {
 public:
  TempDataFolder();
  TempDataFolder(const TempDataFolder&) = delete;
  TempDataFolder& operator=(const TempDataFolder&) = delete;

  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path data_home() const;
  // XDG_DATA_HOME joined with the application identifier.
  std::filesystem::path app_data_dir() const;
  // `relative` below the application data folder.
  std::filesystem::path path(std::string_view relative) const;

  // Writes `bytes` whole to `relative` below the data folder, creating its folders; throws on failure.
  void write_file(std::string_view relative, std::string_view bytes) const;
  // The whole file, or nothing when it cannot be read.
  std::optional<std::string> read_file(std::string_view relative) const;
  bool exists(std::string_view relative) const;

 private:
  TempFolder home_;
  SavedEnvironment saved_{"HOME", "XDG_DATA_HOME"};
};

}  // namespace ovidra::testing
