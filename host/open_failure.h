// open_failure_text: what the user reads when the core could not open a source. The core's code
// says how the open failed; for a local path the file's own state, and for a plain web address
// the host's own probe, say why: the file is missing or unreadable, the host name does not
// resolve, the server refused the connection or could not be reached, or it answered with an
// error status. The text ends with the core's code. A cloud source is not probed (its address
// needs the open context's headers).
//
// OpenProbe is that probe: one request for the first byte of the address, started beside the
// core's open on a thread of its own, so that neither this open nor the window's next one waits
// for it. A failed open waits for its answer at most kProbeWait; a probe still running then is
// left to finish alone and the text falls back to the core's code. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ovidra::coreovra {

inline constexpr std::chrono::milliseconds kProbeWait{2000};

class OpenProbe {
 public:
  // Starts probing `address` (an http or https URL).
  static std::shared_ptr<OpenProbe> start(std::string address);
  // The reason the probe found; none when it was not done within `limit`.
  std::optional<std::string> reason(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::optional<std::string> reason_;
};

std::string open_failure_text(std::int32_t code, std::string_view path, bool cloud, OpenProbe* probe);

}  // namespace ovidra::coreovra
