/*
 * Resolves a path to its real location, reads the parent folder name by name and gives back the
 * media files found there as records. The open listing is owned by a unique_ptr whose deleter is
 * closedir, so it is closed however the function returns. The position lives in the DIR stream, so
 * each call of the helper goes on where the last one stopped. Turning the records into JSON is a
 * separate step that keeps their order.
 */
#include "local/siblings/sibling_media.h"

#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/media/media_type.h"
#include "common/text/letter_case.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"

namespace ovidra::local {
namespace {

namespace fs = std::filesystem;

using Listing = std::unique_ptr<DIR, int (*)(DIR*)>;

// The next listed name of `folder` that qualifies, or nothing when the listing is exhausted.
std::optional<LocalSiblingMedia> next_sibling_media(DIR* listing, const fs::path& folder) {
  while (const dirent* item = readdir(listing)) {
    const std::string name = item->d_name;
    if (name == "." || name == ".." || !text::is_valid_utf8(name)) continue;
    const fs::path path = folder / name;
    std::error_code error;
    // The name is tested first, so a file's status is read only for media names. A status that
    // cannot be read leaves the name out instead of failing the whole list.
    if (!media::is_media_path(path) || !fs::is_regular_file(path, error)) continue;
    return LocalSiblingMedia{text::lossy_utf8(path.string()), name, std::string(media::media_type_for_path(path))};
  }
  return std::nullopt;
}

}  // namespace

json::Value to_json(const std::vector<LocalSiblingMedia>& siblings) {
  json::Value out = json::Value::array();
  for (const LocalSiblingMedia& sibling : siblings) {
    json::Value record = json::Value::object();
    record["path"] = sibling.path;
    record["fileName"] = sibling.file_name;
    record["mediaType"] = sibling.media_type;
    out.push_back(std::move(record));
  }
  return out;
}

std::variant<std::vector<LocalSiblingMedia>, CommandError> list_local_media_siblings(std::string_view path) {
  std::error_code error;
  const fs::path canonical = fs::canonical(fs::path(std::string(text::trim(path))), error);
  if (error) return local_error("local_media_unavailable", "选择的本地媒体已不存在或无法读取", false);
  // The root "/" is its own parent_path, so a path that resolves to it has no containing folder to
  // list.
  if (canonical == canonical.root_path()) {
    return local_error("local_media_parent_missing", "无法读取本地媒体所在目录", false);
  }
  const fs::path folder = canonical.parent_path();
  Listing listing(opendir(folder.c_str()), closedir);
  if (!listing) return local_error("local_media_directory_unavailable", "无法读取本地媒体所在目录", true);
  std::vector<LocalSiblingMedia> siblings;
  while (std::optional<LocalSiblingMedia> next = next_sibling_media(listing.get(), folder)) {
    siblings.push_back(std::move(*next));
  }
  std::stable_sort(siblings.begin(), siblings.end(), [](const LocalSiblingMedia& a, const LocalSiblingMedia& b) {
    return text::ascii_iless(a.file_name, b.file_name);
  });
  return siblings;
}

}  // namespace ovidra::local
