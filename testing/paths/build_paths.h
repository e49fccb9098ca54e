// Where a test finds what the build made (fixtures, helper programs, the core) and the files of the
// source tree it reads. The build hands each path to the test as a string macro relative to the build
// folder (ovidra_test_paths in cmake/OvidraTesting.cmake), so no compile line names the checkout and
// every clone shares the compile cache. The build folder is found from the running executable, which
// always lies inside it, so a test resolves the same files under ctest and run by hand from any
// working folder. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ovidra::testing {

// The build folder: the nearest folder above the running executable that holds CMakeCache.txt.
// Throws std::runtime_error when the executable lies outside any build folder.
const std::filesystem::path& build_folder();

// `relative` (a path relative to the build folder, as the build passes it) made absolute.
std::string build_path(std::string_view relative);

}  // namespace ovidra::testing
