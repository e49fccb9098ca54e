/*
 * Makes a uniquely named directory on construction and deletes the whole tree on destruction.
 */
#include "testing/support/temp_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace ovidra::testing {
namespace {

std::filesystem::path make_unique_folder(std::string_view prefix) {
  // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return std::filesystem::canonical(pattern);
}

}  // namespace

TempFolder::TempFolder(std::string_view prefix) : path_(make_unique_folder(prefix)) {}

TempFolder::~TempFolder() {
  // With an error code, file system errors do not escape the destructor as exceptions.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace ovidra::testing
