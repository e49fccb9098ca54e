// The play-out clock against the monotonic clock over a generated 10-minute file (320×240 at
// 30 fps, 48 kHz AAC), played through the host — the dispatcher as the page calls it, the real
// core, the host's audio output on the virtual audio device in real time, the host's own frame
// sink (no window) — so that the clock is measured apart from the picture and the page.
//
// Once a second it reads the core's clock (the player's current time, which the host's audio
// output feeds) and the seconds the device has played, and sets each against the monotonic time
// since the first reading after 3 s of playback: the anchor of the comparison is the monotonic
// clock itself. Offsets in ms, negative when the clock runs slow. The device also counts how long
// its queue ran dry (underruns: the producer did not refill in time, which hardware would play as
// silence): the clock less that time is the play-out's own drift. Counters at 1, 5 and 10 minutes
// and the largest over the run; each reading on standard error as it is taken. The argument is
// the number of busy threads spinning beside it on the same cores (the process's own affinity),
// for the figure under load. Not run by CI.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>
#include <thread>
#include <vector>

#include "host/bench/bench_player_host.h"
#include "testing/paths/build_paths.h"

namespace ovidra::coreovra {
namespace {

using Steady = std::chrono::steady_clock;
constexpr double kSettleSeconds = 3.0;
constexpr double kSpanSeconds = 600.0;

struct Reading {
  double wall = 0.0;    // monotonic seconds since the anchor
  double clock = 0.0;   // the core's clock minus its value at the anchor, less `wall`, ms
  double device = 0.0;  // the device's played seconds since the anchor, less `wall`, ms
  double dry = 0.0;     // of which the device's queue ran dry (underruns), ms
};

class BusyLoops {
 public:
  explicit BusyLoops(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        std::uint64_t spins = 0;
        while (!stop_.load(std::memory_order_relaxed)) benchmark::DoNotOptimize(++spins);
      });
    }
  }
  ~BusyLoops() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

std::vector<Reading> play_and_sample(const std::string& file) {
  BenchPlayerHost host;
  audio::VirtualAudioDevice& device = host.device();

  host.status("open_playback_core_media", json::Value{{"path", file}}.dump());
  host.status("play_playback_core");
  std::vector<Reading> readings;
  std::optional<Steady::time_point> anchor;
  double clock_at_anchor = 0.0;
  double played_at_anchor = 0.0;
  double dry_at_anchor = 0.0;
  const auto started = Steady::now();
  auto next = started;
  while (Steady::now() - started < std::chrono::duration<double>(kSpanSeconds + 120.0)) {
    next += std::chrono::seconds(1);
    std::this_thread::sleep_until(next);
    // A status call can take long on a loaded machine: the clock counts as read half-way through.
    const auto asked = Steady::now();
    const json::Value now = host.status("get_playback_core_status");
    if (!now.is_object() || now["state"] == "completed" || now["state"] == "error") break;
    const auto at = asked + (Steady::now() - asked) / 2;
    const double clock = now["currentTime"].get<double>();
    const audio::PlayedAudio played_audio = device.played();
    const double played = played_audio.seconds;
    const double dry = played_audio.dry_seconds;
    if (!anchor) {
      if (now["state"] != "playing" || clock < kSettleSeconds) continue;
      anchor = at;
      clock_at_anchor = clock;
      played_at_anchor = played;
      dry_at_anchor = dry;
    }
    const double wall = std::chrono::duration<double>(at - *anchor).count();
    readings.push_back({wall, (clock - clock_at_anchor - wall) * 1000.0, (played - played_at_anchor - wall) * 1000.0,
                        (dry - dry_at_anchor) * 1000.0});
    std::fprintf(stderr, "at %.0f s: clock %+.1f ms, device %+.1f ms, of which dry %.1f ms\n", wall,
                 readings.back().clock, readings.back().device, readings.back().dry);
    if (wall >= kSpanSeconds) break;
  }
  host.status("close_playback_core");
  return readings;
}

// The reading nearest to `seconds` after the anchor, or none when the run did not get there.
const Reading* reading_at(const std::vector<Reading>& readings, double seconds) {
  const Reading* best = nullptr;
  for (const Reading& reading : readings) {
    if (best == nullptr || std::fabs(reading.wall - seconds) < std::fabs(best->wall - seconds)) best = &reading;
  }
  return best != nullptr && std::fabs(best->wall - seconds) < 5.0 ? best : nullptr;
}

void BM_PlayoutClockAgainstMonotonic(benchmark::State& state) {
  std::vector<Reading> readings;
  for (auto _ : state) {
    BusyLoops load(int(state.range(0)));
    readings = play_and_sample(ovidra::testing::build_path(OVIDRA_DRIFT_MEDIA));
  }
  constexpr std::pair<const char*, double> kMarks[] = {{"1min", 60.0}, {"5min", 300.0}, {"10min", 600.0}};
  for (const auto& [name, seconds] : kMarks) {
    const Reading* reading = reading_at(readings, seconds);
    state.counters[std::string("clock_ms_") + name] = reading != nullptr ? reading->clock : NAN;
    state.counters[std::string("device_ms_") + name] = reading != nullptr ? reading->device : NAN;
    state.counters[std::string("dry_ms_") + name] = reading != nullptr ? reading->dry : NAN;
    state.counters[std::string("clock_less_dry_ms_") + name] = reading != nullptr ? reading->clock + reading->dry : NAN;
  }
  double worst_clock = 0.0;
  double worst_device = 0.0;
  double worst_less_dry = 0.0;
  for (const Reading& reading : readings) {
    worst_clock = std::max(worst_clock, std::fabs(reading.clock));
    worst_device = std::max(worst_device, std::fabs(reading.device));
    worst_less_dry = std::max(worst_less_dry, std::fabs(reading.clock + reading.dry));
  }
  state.counters["clock_ms_largest"] = worst_clock;
  state.counters["device_ms_largest"] = worst_device;
  state.counters["clock_less_dry_ms_largest"] = worst_less_dry;
  state.counters["span_s"] = readings.empty() ? 0.0 : readings.back().wall;
}
BENCHMARK(BM_PlayoutClockAgainstMonotonic)->Arg(0)->Arg(6)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace ovidra::coreovra

BENCHMARK_MAIN();
