// What the benchmarks that time the core against mpv share: the clock, the median, the load
// average, and the cost a side's session put on the loopback server (requests to the served file
// and body bytes sent), counted from a mark.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/http/fake_server.h"

namespace ovidra::bench {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start);
double median(std::vector<double> values);
// The three load averages of /proc/loadavg.
std::string load_average();

// Runs one round of both sides, the core first in even rounds and mpv first in odd ones, so that
// neither side always finds the caches the other warmed. False (with a line on stderr) when either
// side's `ok` is false.
template <class Side, class RunCore, class RunMpv>
bool run_interleaved_round(int round, Side& core, Side& mpv, RunCore run_core, RunMpv run_mpv) {
    if (round % 2 == 0) {
        core = run_core();
        mpv = run_mpv();
    } else {
        mpv = run_mpv();
        core = run_core();
    }
    if (core.ok && mpv.ok) return true;
    std::fprintf(stderr, "round %d failed (core %d, mpv %d)\n", round, core.ok, mpv.ok);
    return false;
}

// The loopback server's settings for a served file: a send buffer of the size a server's connection
// has over a real network, so that the bytes counted are near the bytes a client took, not what a
// loopback socket soaked up unread; a session may run for hours.
testing::FakeServer::Options served_file_options();

// A file the loopback server serves, or a local file when `server` is null.
struct Served {
    testing::FakeServer* server = nullptr;
    std::string path;
};

struct ServedCost {
    std::size_t requests = 0;
    double mebibytes = 0.0;
};

// Counts from the moment of construction; a local file costs nothing.
class ServedMeter {
  public:
    explicit ServedMeter(const Served& served);
    ServedCost cost() const;
    // One line per request to the file since the mark: its arrival in ms after the mark and its
    // Range header ("-" without one).
    std::string requests_text() const;

  private:
    Served served_;
    Clock::time_point marked_ = Clock::now();
    std::uint64_t bytes_before_ = 0;
};

}  // namespace ovidra::bench
