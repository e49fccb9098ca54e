// The cloud-drive client's diagnostic lines (standard error, "[ovidra] cloud115: ...").
//
// Lines name operations, paths and error kinds only: never a token, a cookie, a code verifier,
// a header value or the query of a URL. LogCapture redirects every line to a test while it lives
// (one at a time). Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovidra::cloud115 {

void log_line(std::string_view line);

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
};

}  // namespace ovidra::cloud115
