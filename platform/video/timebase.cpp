/*
 * Keeps an anchor, a media time paired with the clock reading at which it held, and works out the
 * present time from it on each query, so nothing has to tick.
 */
#include "platform/video/timebase.h"

#include <chrono>

namespace ovidra::video {

Timebase::Timebase(const runtime::Clock& clock) : clock_(clock), anchor_host_(clock.monotonic_now()) {}

double Timebase::elapsed_locked() const {
  return std::chrono::duration<double>(clock_.monotonic_now() - anchor_host_).count();
}

double Timebase::time() const {
  std::lock_guard lock(mutex_);
  return anchor_time_ + elapsed_locked() * rate_;
}

double Timebase::rate() const {
  std::lock_guard lock(mutex_);
  return rate_;
}

void Timebase::set_time(MediaTime time) {
  if (!time.valid) return;
  std::lock_guard lock(mutex_);
  anchor_time_ = time.seconds();
  anchor_host_ = clock_.monotonic_now();
}

void Timebase::set_rate(double rate) {
  std::lock_guard lock(mutex_);
  // Time already run is banked at the old rate first: 2 s at rate 1, then rate 0, holds at the old
  // anchor + 2.
  anchor_time_ += elapsed_locked() * rate_;
  anchor_host_ = clock_.monotonic_now();
  rate_ = rate;
}

}  // namespace ovidra::video
