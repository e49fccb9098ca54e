// The user's base folders on this desktop, by the XDG base-directory rules.
//
//   home        $HOME when set and not empty, else (when asked for) the user account database
//   data home   $XDG_DATA_HOME when absolute, else <home>/.local/share
//   cache home  $XDG_CACHE_HOME when absolute, else <home>/.cache
//   runtime     $XDG_RUNTIME_DIR when absolute, else nothing (the rules give it no fallback)
// A relative XDG value is ignored, as the rules say. Nothing when no home can be found.
//
// HomeLookup says whether the account database may stand in for an unset or empty HOME: the
// program's start-up and the desktop layer ask for it; the environment-only form is what callers
// get before start-up has fixed the data folder.
//
// Each call reads the environment afresh: call while no other thread changes it. Nothing is
// created or checked on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace ovidra::folders {

enum class HomeLookup { kEnvironmentOnly, kEnvironmentThenAccount };

// Where the data home lies below the home folder when XDG_DATA_HOME does not name it.
inline constexpr std::string_view kDataHomeBelowHome = ".local/share";
inline constexpr std::string_view kCacheHomeBelowHome = ".cache";

std::optional<std::filesystem::path> home_folder(HomeLookup lookup);
std::optional<std::filesystem::path> data_home(HomeLookup lookup);
std::optional<std::filesystem::path> cache_home(HomeLookup lookup);
std::optional<std::filesystem::path> runtime_folder();

}  // namespace ovidra::folders
