// Whole-file writes and reads for test set-ups and checks, on plain streams so that they stay
// independent of the program's own file code. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ovidra::testing {

// Writes `bytes` whole to `file`, creating its folders; throws std::runtime_error on failure.
void write_test_file(const std::filesystem::path& file, std::string_view bytes);

// Sets the entry's own access and modification times (a link's, not its target's) to `seconds` and
// `nanoseconds` after the epoch; throws std::runtime_error on failure.
void set_test_file_time(const std::filesystem::path& entry, std::int64_t seconds, long nanoseconds = 0);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_test_file(const std::filesystem::path& file);

}  // namespace ovidra::testing
