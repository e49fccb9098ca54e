/*
 * Patterns are turned into folder lists once, in the constructor, while each resolve()
 * canonicalises both the requested file and those folders afresh, so real locations are compared
 * as they stand at that request. A pattern with an unknown variable drops out in the constructor;
 * a missing folder is skipped at resolve time. The deny list is tested first and wins over the
 * allow list.
 */
#include "platform/webview/asset_scope.h"

#include <algorithm>
#include <system_error>

#include "common/url/percent_encoding.h"

namespace ovidra::webview {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> canonical_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path canonical = fs::canonical(folder, ec);
  if (ec || !fs::is_directory(canonical, ec)) return std::nullopt;
  return canonical;
}

// Compares whole components, so /data/app2 is not below /data/app, though a plain text prefix test
// would say so. For root /data/app, the path /data/app/x.png leaves p at x.png and passes, while
// /data/app itself leaves p at the end and fails. Both paths must already be canonical.
bool strictly_below(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end();
}

// "$VARIABLE/**" -> the variable's folder.
std::optional<fs::path> pattern_folder(const std::string& pattern, const std::vector<ScopeFolder>& folders) {
  constexpr std::string_view kAnyDepth = "/**";
  if (pattern.size() <= kAnyDepth.size() || !pattern.ends_with(kAnyDepth)) return std::nullopt;
  const std::string_view variable(pattern.data(), pattern.size() - kAnyDepth.size());
  const auto found = std::find_if(folders.begin(), folders.end(),
                                  [&](const ScopeFolder& folder) { return folder.variable == variable; });
  if (found == folders.end()) return std::nullopt;
  return found->folder;
}

std::vector<fs::path> folders_of(const std::vector<std::string>& patterns, const std::vector<ScopeFolder>& folders) {
  std::vector<fs::path> result;
  for (const auto& pattern : patterns) {
    if (auto folder = pattern_folder(pattern, folders)) result.push_back(std::move(*folder));
  }
  return result;
}

bool below_any(const fs::path& file, const std::vector<fs::path>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const fs::path& folder) {
    auto root = canonical_folder(folder);
    return root && strictly_below(file, *root);
  });
}

}  // namespace

AssetScope::AssetScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                       const std::vector<ScopeFolder>& folders)
    : allow_folders_(folders_of(allow, folders)), deny_folders_(folders_of(deny, folders)) {}

std::optional<fs::path> AssetScope::resolve(std::string_view encoded_path) const {
  auto decoded = url::percent_decode(encoded_path);
  if (!decoded || decoded->empty() || (*decoded)[0] != '/') return std::nullopt;
  // File system calls stop at a NUL, so the text checked and the file opened could differ.
  if (decoded->find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  fs::path file = fs::canonical(fs::path(*decoded), ec);
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  if (below_any(file, deny_folders_) || !below_any(file, allow_folders_)) return std::nullopt;
  return file;
}

}  // namespace ovidra::webview
