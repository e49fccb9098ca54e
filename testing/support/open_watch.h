// OpenWatch: waits until some code opens one given file, so that a test can act at a known point
// of work it cannot hook into (a scan reading the files it has just listed).
//
// The watch starts with the constructor (inotify on the file's folder) and reports only openings
// after that. wait() returns true once the file was opened, false after `limit`. One thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace ovidra::testing {

class OpenWatch {
 public:
  explicit OpenWatch(const std::filesystem::path& file);
  ~OpenWatch();
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  int fd_;
  std::string name_;
};

}  // namespace ovidra::testing
