// PlayoutTimeline: when each buffer of the virtual device's real-time play-out ends, the way sound
// hardware plays a queue: buffers follow each other back to back, and each starts no earlier than
// it was ready (enqueued, with the queue started). When the play-out thread wakes plays no part,
// so late wake-ups and callback time never move the play-out off the monotonic clock; a late
// thread hands back at once every buffer whose end has passed. Only a buffer that was ready after
// the one before had ended (an underrun: the queue ran dry) leaves a gap, the time it was dry;
// restart() (pause, stop, flush) forgets the timeline. Header-only and pure, so the rule is tested
// over simulated time. Not thread-safe: the queue's lock guards it.
#pragma once

#include <algorithm>
#include <chrono>

namespace ovidra::audio {

class PlayoutTimeline {
 public:
  using Steady = std::chrono::steady_clock;

  // The end of the next buffer, ready at `ready_at` and playing for `length`. The timeline moves
  // there only once the buffer has played (played()).
  Steady::time_point end_of_next(Steady::time_point ready_at, Steady::duration length) const {
    return std::max(last_end_, ready_at) + length;
  }
  // How long the queue was dry before a buffer ready at `ready_at`: none after a restart.
  Steady::duration dry_before(Steady::time_point ready_at) const {
    return last_end_ == Steady::time_point::min() ? Steady::duration{}
                                                  : std::max(ready_at - last_end_, Steady::duration{});
  }
  void played(Steady::time_point end) { last_end_ = end; }
  void restart() { last_end_ = Steady::time_point::min(); }

 private:
  Steady::time_point last_end_ = Steady::time_point::min();  // the end of the buffer before
};

}  // namespace ovidra::audio
