// Paces outgoing requests: a minimum gap between the starts of consecutive requests and at most
// `burst` starts within any `window`.
//
// wait_for_slot(gap) blocks until a new request may start, records its start and returns. The gap is
// the caller's minimum distance from the previous start (of any caller); a gap below the gate's
// `min_gap` counts as `min_gap`. Callers queue on a FIFO mutex held through the whole wait, so slots
// are granted in arrival order, and the lock is released as soon as the slot is granted. Time comes
// from the injected Clock (monotonic reading) and waits go through the injected Sleeper; both must
// outlive the gate. Never fails. Any thread.
//
// forget(start) takes back a granted start whose request reached no server (its connection was
// refused or its host unknown): it no longer holds later requests back, so a dead service costs
// no waiting.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "common/runtime/clock.h"
#include "common/runtime/fifo_mutex.h"

namespace ovidra::runtime {

struct RequestGateLimits {
  Duration min_gap = Duration::zero();
  std::size_t burst = 0;  // 0: no window limit
  Duration window = std::chrono::seconds(1);
};

class RequestGate {
 public:
  RequestGate(const RequestGateLimits& limits, const Clock& clock, Sleeper& sleeper);
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;

  // Returns the granted start time.
  MonotonicTime wait_for_slot(Duration gap);
  void forget(MonotonicTime start);

 private:
  Duration wait_needed(MonotonicTime now, Duration gap);

  const RequestGateLimits limits_;
  const Clock& clock_;
  Sleeper& sleeper_;
  FifoMutex queue_;
  std::deque<MonotonicTime> recent_starts_;      // oldest first, guarded by queue_
  std::optional<MonotonicTime> last_start_;      // guarded by queue_
  std::optional<MonotonicTime> previous_start_;  // the one before last_start_, guarded by queue_
};

}  // namespace ovidra::runtime
