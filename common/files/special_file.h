// Whether a local path names something other than a file or a folder: a named pipe, a socket or a
// device. Opening one can block before any deadline applies (a pipe waits for its writer), so
// every local open refuses such a path at once. Links are followed; a path that does not exist or
// cannot be examined is not special (the open itself then reports it). Any thread.
#pragma once

#include <filesystem>

namespace ovidra::files {

bool names_special_file(const std::filesystem::path& path);

}  // namespace ovidra::files
