// How long the bypass road may stall on the lane before the playback fails with a clear error.
//
// Left alone, a lane that keeps refusing packets backs off forever, a rebind that is never
// released keeps dispatch paused with no timeout and an output gate that a seek admission never
// opens again holds the packet for good: the playback stops with no error at all. The stalls are
// bounded by the lane's longest wait, the 2 s the System-A audio hand-off gives a host
// to reopen after a leg change; time spent paused does not count.
#pragma once

#include <cstdint>

struct OvraPlayer;

namespace ovra::engine::dv {

constexpr int64_t kDispatchStallLimitUs = 2'000'000;
inline constexpr const char* kRefusalStallMessage = "Dolby Vision lane kept refusing compressed video packets";
inline constexpr const char* kGateStallMessage = "Compressed video output stayed shut by a seek admission";
inline constexpr const char* kRebindStallMessage = "Dolby Vision packet rebind was never released";

class StallClock {
  public:
    StallClock();
    // True once the stall (paused time left out) reached the limit.
    bool expired(const OvraPlayer* player);
    void restart();

  private:
    int64_t started_us_;
};

// Fails the playback with OVRA_ERR_FAILED and the message, unless it aborts or is stopped.
void fail_stalled_dispatch(OvraPlayer* player, const char* message);

}  // namespace ovra::engine::dv
