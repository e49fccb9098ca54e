/*
 * Sends each line to standard error or, while a LogCapture lives, into the vector of one
 * process-wide LogSink, whose mutex also covers the write to std::cerr so that lines from several
 * threads do not mix.
 */
#include "cloud/cloud_log.h"

#include <iostream>
#include <mutex>

namespace ovidra::cloud115 {

namespace {

struct LogSink {
  std::mutex mutex;
  bool capturing = false;
  std::vector<std::string> captured;
};

// Constructed on first use, so logging also works during static initialization.
LogSink& sink() {
  static LogSink value;
  return value;
}

}  // namespace

void log_line(std::string_view line) {
  LogSink& target = sink();
  std::lock_guard lock(target.mutex);
  if (target.capturing) {
    target.captured.emplace_back(line);
    return;
  }
  std::cerr << "[ovidra] cloud115: " << line << '\n';
}

LogCapture::LogCapture() {
  std::lock_guard lock(sink().mutex);
  sink().capturing = true;
  sink().captured.clear();
}

LogCapture::~LogCapture() {
  std::lock_guard lock(sink().mutex);
  sink().capturing = false;
  sink().captured.clear();
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(sink().mutex);
  // Returns a copy made under the lock, so later lines do not alter it.
  return sink().captured;
}

}  // namespace ovidra::cloud115
