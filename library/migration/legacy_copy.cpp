/*
 * Copies an item of an old data folder by recursion between two functions.
 * copy_legacy_storage_item looks at the item's type and sends regular files to copy_file_once and
 * folders to copy_folder, which calls it again for the children. One report is passed down the
 * whole way and collects the counts, while an error travels back up and stops the levels above.
 */
#include "library/migration/legacy_copy.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/text/utf8.h"

namespace ovidra::library {

namespace fs = std::filesystem;

namespace {

// The closing slash makes the whole folder name count: "posters/a.jpg" matches,
// "posters-old/a.jpg" does not.
constexpr std::array<std::string_view, 4> kArtworkFolders = {"tmdb-cache/", "posters/", "cache/local-posters/",
                                                             "cache/remote-images/"};
constexpr std::array<std::string_view, 5> kImageExtensions = {"jpg", "jpeg", "png", "webp", "gif"};

// Changes A to Z alone, whatever the locale, so the bytes of non-ASCII characters stay intact.
std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lowered;
}

std::error_code copy_file_once(const fs::path& source, const fs::path& target, std::string_view relative,
                               MigrationReport& report) {
  std::error_code error;
  // Does not follow links, so even a dangling link at the target counts as existing and is left in
  // place.
  const fs::file_status existing = fs::symlink_status(target, error);
  // The type is tested before the error because a missing target may set the error too. For an
  // existing target the error is clear, so the skip returns success. If the status cannot be read,
  // the error goes back to the caller.
  if (existing.type() != fs::file_type::not_found) return error;  // an existing target always wins
  fs::create_directories(target.parent_path(), error);
  if (error) return error;
  // With no options set, a target that appears after the check above causes an error instead of
  // being overwritten.
  fs::copy_file(source, target, fs::copy_options::none, error);
  if (error) return error;
  ++report.copied_files;
  if (is_restored_media(relative)) ++report.restored_media;
  return {};
}

std::error_code copy_folder(const fs::path& source, const fs::path& target, std::string_view relative,
                            MigrationReport& report) {
  std::error_code error;
  fs::create_directories(target, error);
  if (error) return error;
  fs::directory_iterator entries(source, error);
  if (error) return error;
  for (const fs::directory_entry& entry : entries) {
    const fs::path name = entry.path().filename();
    // Joined with "/" on any platform, since is_restored_media compares against such paths. The
    // lossy text serves that path alone; the copy itself uses the native name.
    const std::string child_relative = std::string(relative) + "/" + text::lossy_utf8(name.native());
    error = copy_legacy_storage_item(entry.path(), target / name, child_relative, report);
    if (error) return error;
  }
  return {};
}

}  // namespace

// Works on the text alone and does not touch the disk. For example, "posters\A.JPG" is read as
// "posters/A.JPG", its extension is lowered to "jpg", and the result is true.
bool is_restored_media(std::string_view relative) {
  std::string normalised(relative);
  std::replace(normalised.begin(), normalised.end(), '\\', '/');
  const bool in_artwork = std::any_of(kArtworkFolders.begin(), kArtworkFolders.end(),
                                      [&](std::string_view folder) { return normalised.starts_with(folder); });
  if (!in_artwork) return false;
  const std::string extension = fs::path(normalised).extension().string();
  // Rules out a missing extension and a lone dot, as in "a.", so that something is left once the
  // dot is removed.
  if (extension.size() < 2) return false;
  const std::string lowered = ascii_lower(std::string_view(extension).substr(1));
  return std::find(kImageExtensions.begin(), kImageExtensions.end(), lowered) != kImageExtensions.end();
}

std::error_code copy_legacy_storage_item(const fs::path& source, const fs::path& target, std::string_view relative,
                                         MigrationReport& report) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(source, error);
  // Tested before the error, since a missing item may set it as well. An old folder need not hold
  // every item, so absence is a success.
  if (status.type() == fs::file_type::not_found) return {};
  if (error) return error;
  if (fs::is_directory(status)) return copy_folder(source, target, relative, report);
  if (fs::is_regular_file(status)) return copy_file_once(source, target, relative, report);
  return {};
}

}  // namespace ovidra::library
