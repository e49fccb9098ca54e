// The folders the `asset` scope's variables resolve to, on Linux.
//
//   $APPDATA      the data home joined with the identifier   (common/folders/user_folders.h)
//   $APPCACHE     the cache home joined with the identifier
//   $DOCUMENT ... the XDG user directories (documents, downloads, videos, music, pictures)
// HOME falls back to the user database when unset or empty; a folder is left out when no home can
// be found. Reads the environment each call; call from the main thread while no other thread
// changes it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ovidra::webview {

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
