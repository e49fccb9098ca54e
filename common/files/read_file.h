// Whole-file reads of the program's own data files.
//
// A missing file (the path or one of its folders does not exist) is not an error: the result is
// std::nullopt with `error` cleared, which callers treat as "empty". Any other failure (no access,
// a folder where a file was expected, an I/O error) is std::nullopt with `error` set. On success
// the bytes are returned as they are, with `error` cleared. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace ovidra::files {

std::optional<std::string> read_file(const std::filesystem::path& path, std::error_code& error);

}  // namespace ovidra::files
