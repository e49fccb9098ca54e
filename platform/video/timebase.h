// Timebase: the display's control clock. Its time runs at `rate` times the monotonic clock it
// was made over, from the time last set; rate 0 holds it. Starts at time 0, rate 0.
// Times are set on the 60000 timescale of the view. Any thread (one internal lock).
#pragma once

#include <mutex>

#include "common/runtime/clock.h"
#include "platform/video/sample_buffer.h"

namespace ovidra::video {

class Timebase {
 public:
  explicit Timebase(const runtime::Clock& clock);

  double time() const;  // seconds
  double rate() const;
  // An invalid time is ignored.
  void set_time(MediaTime time);
  void set_rate(double rate);

 private:
  double elapsed_locked() const;

  const runtime::Clock& clock_;
  mutable std::mutex mutex_;
  double anchor_time_ = 0;
  runtime::MonotonicTime anchor_host_;
  double rate_ = 0;
};

}  // namespace ovidra::video
