/*
 * Follows the path with stat and tests whether its mode is neither regular file nor folder.
 */
#include "common/files/special_file.h"

#include <sys/stat.h>

namespace ovidra::files {

bool names_special_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

}  // namespace ovidra::files
