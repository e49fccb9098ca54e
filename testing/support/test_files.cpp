/*
 * Writes, stamps and reads back whole files for tests, with failed writes thrown and failed reads
 * returned as an empty optional.
 */
#include "testing/support/test_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ovidra::testing {

void write_test_file(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so the check below also catches a late failure such as
  // a full disk.
  out.close();
  if (!out) throw std::runtime_error("cannot write test file " + file.string());
}

void set_test_file_time(const std::filesystem::path& entry, std::int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  if (::utimensat(AT_FDCWD, entry.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the time of test file " + entry.string());
  }
}

std::optional<std::string> read_test_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  // For an empty file the insertion sets failbit on content, not on in, so the result is an empty
  // string, not nullopt.
  if (in.bad()) return std::nullopt;
  return content.str();
}

}  // namespace ovidra::testing
