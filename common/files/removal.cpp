#include "common/files/removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/files/unique_fd.h"

namespace ovidra::files {
namespace {

std::error_code last_removal_error() { return {errno, std::generic_category()}; }

std::error_code remove_at(int parent, const char* name);

// Names are read in full before anything is removed, so the listing is never disturbed.
std::error_code list_names(int folder, std::vector<std::string>& names) {
  UniqueFd listing(::dup(folder));
  if (!listing.valid()) return last_removal_error();
  DIR* dir = ::fdopendir(listing.get());
  if (!dir) return last_removal_error();
  listing.release();  // the listing owns it now
  errno = 0;
  while (auto* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
    errno = 0;
  }
  auto error = errno ? last_removal_error() : std::error_code{};
  ::closedir(dir);
  return error;
}

std::error_code empty_folder(int folder) {
  std::vector<std::string> names;
  auto error = list_names(folder, names);
  for (const auto& name : names) {
    auto failed = remove_at(folder, name.c_str());
    if (failed && !error) error = failed;
  }
  return error;
}

std::error_code remove_at(int parent, const char* name) {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return {};
  const auto unlink_error = last_removal_error();
  if (errno != EISDIR && errno != EPERM) return unlink_error;

  // O_NOFOLLOW: if a link has taken the folder's place since the unlink, refuse to descend.
  UniqueFd folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) {
    if (errno == ENOENT) return {};
    // Not a folder after all: the unlink's own refusal is the real reason.
    return errno == ENOTDIR || errno == ELOOP ? unlink_error : last_removal_error();
  }
  auto error = empty_folder(folder.get());
  folder.reset();
  if (error) return error;
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return last_removal_error();
  return {};
}

}  // namespace

std::error_code remove_tree(const std::filesystem::path& path) {
  // "x/." and "x/.." name a folder by a relative step; refuse rather than guess which one.
  if (path.filename() == "." || path.filename() == "..") return std::make_error_code(std::errc::invalid_argument);
  auto normal = path.has_filename() ? path : path.parent_path();
  auto name = normal.filename();
  if (name.empty()) return std::make_error_code(std::errc::invalid_argument);
  auto parent_path = normal.parent_path();
  if (parent_path.empty()) parent_path = ".";

  const UniqueFd parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return errno == ENOENT ? std::error_code{} : last_removal_error();
  return remove_at(parent.get(), name.c_str());
}

}  // namespace ovidra::files
