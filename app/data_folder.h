// The application data folder: where every subsystem keeps its files.
//
// On this desktop the folder is the user's data home (common/folders/user_folders.h) joined with
// the application identifier. Start-up resolves it once (resolve_data_folder, which falls back to
// the home folder from the user account database when HOME is unset or empty) and stores it in a process-wide cell with set_app_data_dir; from then on
// app_data_dir() returns that path, whatever happens to the environment. Before that (and in the
// runtime-probe mode, which never sets it) app_data_dir() computes the folder from the environment
// alone, HOME counting as empty when unset: the result may then be relative.
//
// app_data_dir creates and checks nothing on disk; callers join their own names and create folders
// themselves. The cell is written once, before any command runs, and read lock-free afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/folders/application_id.h"

namespace ovidra::app {

// The folder name of the earlier releases' data folder, beside ours in the data home.
inline constexpr std::string_view kLegacyFolderName = "Lumivo";

std::filesystem::path app_data_dir();

// The environment-only folder that app_data_dir() gives before the cell is set.
std::filesystem::path data_folder_from_environment(std::string_view identifier = folders::kApplicationIdentifier);

// Start-up's resolution; nothing when neither the environment nor the account database gives a home.
std::optional<std::filesystem::path> resolve_data_folder(std::string_view identifier = folders::kApplicationIdentifier);

// Stores `folder` when the cell is still empty; true when this call stored it.
bool set_app_data_dir(const std::filesystem::path& folder);

// The legacy data folder, or nothing when the environment names no data home (HOME unset and no
// absolute XDG_DATA_HOME): then there is nothing to migrate.
std::optional<std::filesystem::path> legacy_data_folder();

}  // namespace ovidra::app
