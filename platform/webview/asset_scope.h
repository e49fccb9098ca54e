// AssetScope: which local files the `asset` scheme may serve.
//
// A scope is a list of allow patterns and deny patterns of the form "<$VARIABLE>/**", each meaning
// "every file at any depth below that folder", with the variables bound to folders (user_folders.h);
// a pattern naming an unknown variable, or a folder that does not exist, matches nothing. resolve() takes the path part of an asset
// URL, percent-decodes it exactly once, and answers the file to serve only when
//   - the decoded text is an absolute path without NUL bytes, and
//   - the file exists and is a regular file, and
//   - its canonical path (all symbolic links and "." / ".." resolved) lies strictly below the
//     canonical folder of an allow pattern and below none of the deny patterns.
// So "..", a symbolic link pointing out of the scope, and encoded separators ("%2F", "%2e%2e") cannot
// escape: the check is made on the real file, after decoding. Pure apart from reading the file
// system; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/user_folders.h"

namespace ovidra::webview {

class AssetScope {
 public:
  AssetScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
             const std::vector<ScopeFolder>& folders);

  // The canonical file to serve for the URL path `encoded_path`, or nothing when it is refused.
  std::optional<std::filesystem::path> resolve(std::string_view encoded_path) const;

  // The folders the allow patterns stand for (canonicalised on each resolve, since they may be
  // created or replaced while the program runs).
  const std::vector<std::filesystem::path>& allowed_folders() const { return allow_folders_; }

 private:
  std::vector<std::filesystem::path> allow_folders_;
  std::vector<std::filesystem::path> deny_folders_;
};

}  // namespace ovidra::webview
