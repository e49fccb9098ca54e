#include "platform/audio/playout_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>

namespace ovidra::audio {
namespace {

using Steady = PlayoutTimeline::Steady;
using Seconds = std::chrono::duration<double>;

// Ten simulated minutes of the virtual device's play-out thread over a queue of eight 1024-frame
// buffers at 48 kHz (the host's queue): the thread wakes `late` after each buffer's end and hands
// back every buffer that has ended by then; the producer refills each one at that moment. The
// device's position is what it has played by each buffer's end; its offset is that position less
// the monotonic time since the start. Returns the offsets at the end and the largest over the run,
// and the time the queue was dry as the timeline counts it.
struct PlayOut {
  double final_ms = 0.0;
  double largest_ms = 0.0;
  double dry_ms = 0.0;
};

template <class Late>
PlayOut play_ten_minutes(Late late) {
  constexpr int kQueued = 8;
  const auto length = std::chrono::duration_cast<Steady::duration>(Seconds(1024.0 / 48000.0));
  const Steady::time_point start = Steady::time_point{} + std::chrono::hours(1);
  PlayoutTimeline timeline;
  std::deque<Steady::time_point> ready(kQueued, start);
  Steady::duration played{};
  PlayOut run;
  for (std::int64_t k = 0; played < std::chrono::minutes(10); ++k) {
    const Steady::time_point end = timeline.end_of_next(std::max(ready.front(), start), length);
    const Steady::time_point woke = end + late(k);
    // Every buffer that ended by the wake-up goes back and is refilled then.
    Steady::time_point next_end = end;
    while (!ready.empty() && next_end <= woke) {
      run.dry_ms += Seconds(timeline.dry_before(std::max(ready.front(), start))).count() * 1000.0;
      timeline.played(next_end);
      played += length;
      ready.pop_front();
      const double offset = Seconds(played - (next_end - start)).count() * 1000.0;
      run.final_ms = offset;
      run.largest_ms = std::max(run.largest_ms, std::fabs(offset));
      if (!ready.empty()) next_end = timeline.end_of_next(std::max(ready.front(), start), length);
    }
    while (ready.size() < kQueued) ready.push_back(woke);
  }
  return run;
}

TEST(PlayoutTimeline, HoldsTheMonotonicClockOverTenMinutesOfLateWakeUps) {
  const struct {
    const char* name;
    Steady::duration (*late)(std::int64_t k);
  } cases[] = {
      {"on time", [](std::int64_t) { return Steady::duration{}; }},
      {"5 ms late every time", [](std::int64_t) -> Steady::duration { return std::chrono::milliseconds(5); }},
      {"up to 120 ms late, scattered",
       [](std::int64_t k) -> Steady::duration { return std::chrono::milliseconds((k * 7919) % 121); }},
      {"140 ms late every 50th buffer",
       [](std::int64_t k) -> Steady::duration { return std::chrono::milliseconds(k % 50 == 0 ? 140 : 1); }},
  };
  for (const auto& c : cases) {
    const PlayOut run = play_ten_minutes(c.late);
    EXPECT_LT(run.largest_ms, 1.0) << c.name << ": the play-out left the monotonic clock";
    EXPECT_EQ(run.dry_ms, 0.0) << c.name;
  }
}

// A thread that sleeps longer than the queue lasts leaves the queue dry for the rest of the
// stall, as hardware would play silence: the play-out loses exactly that much and no more. The
// queue was filled at the end of buffer 999, so it lasts 8 buffers from there; it is filled
// again 400 ms after the end of buffer 1000.
TEST(PlayoutTimeline, AnUnderrunCostsOnlyTheTimeTheQueueWasDry) {
  const double buffer_ms = 1024.0 / 48.0;
  const PlayOut run = play_ten_minutes(
      [](std::int64_t k) -> Steady::duration { return std::chrono::milliseconds(k == 1000 ? 400 : 2); });
  EXPECT_NEAR(run.final_ms, -(buffer_ms + 400.0 - 8 * buffer_ms), 1.0);
  EXPECT_NEAR(run.dry_ms, -run.final_ms, 0.01) << "the dry time is what the play-out lost";
}

TEST(PlayoutTimeline, ABufferStartsWhenItIsReadyOrWhenTheOneBeforeEnds) {
  const Steady::time_point t = Steady::time_point{} + std::chrono::seconds(10);
  const auto ms = [](int n) { return std::chrono::milliseconds(n); };
  PlayoutTimeline timeline;
  EXPECT_EQ(timeline.end_of_next(t, ms(20)), t + ms(20)) << "the first buffer starts when ready";
  timeline.played(t + ms(20));
  EXPECT_EQ(timeline.end_of_next(t + ms(5), ms(20)), t + ms(40)) << "queued in time: back to back";
  EXPECT_EQ(timeline.end_of_next(t + ms(30), ms(20)), t + ms(50)) << "queued late: after the gap";
  timeline.restart();
  EXPECT_EQ(timeline.end_of_next(t + ms(5), ms(20)), t + ms(25)) << "a restart forgets the timeline";
}

}  // namespace
}  // namespace ovidra::audio
