// Removal that never follows a symbolic link (start-up clean-up, cache eviction).
//
// remove_tree removes a file, a link (the link itself, never what it points to) or a folder with
// everything inside it. Folders are opened relative to their parent's descriptor with O_NOFOLLOW, so
// a link swapped in while the removal runs cannot redirect it outside the tree. A path that does
// not exist is success. On failure the first system error is returned and whatever could not be
// removed stays. Any thread.
#pragma once

#include <filesystem>
#include <system_error>

namespace ovidra::files {

std::error_code remove_tree(const std::filesystem::path& path);

}  // namespace ovidra::files
