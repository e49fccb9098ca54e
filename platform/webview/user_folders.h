// The folders the layer puts things in and the `asset` scope's variables resolve to, on Linux.
//
//   data folder   $XDG_DATA_HOME (when absolute), else $HOME/.local/share, joined with the identifier
//   cache folder  $XDG_CACHE_HOME (when absolute), else $HOME/.cache, joined with the identifier
//   user folders  the XDG user directories (documents, downloads, videos, music, pictures)
// HOME falls back to the user database when unset or empty. Nothing when no home can be found.
// Read the environment each call; call from the main thread while no other thread changes it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovidra::webview {

std::optional<std::filesystem::path> home_folder();
std::optional<std::filesystem::path> application_data_folder(std::string_view identifier);
std::optional<std::filesystem::path> application_cache_folder(std::string_view identifier);

// One scope variable ("$APPDATA") and the folder it stands for on this machine.
struct ScopeFolder {
  std::string variable;
  std::filesystem::path folder;
};

// $APPDATA, $APPCACHE, $DOCUMENT, $DOWNLOAD, $VIDEO, $AUDIO, $PICTURE. A user directory that is not
// configured, or that the desktop points at the home folder itself (as it does for a disabled one),
// is left out, so that no scope pattern ever opens the whole home.
std::vector<ScopeFolder> scope_folders(std::string_view identifier);

}  // namespace ovidra::webview
