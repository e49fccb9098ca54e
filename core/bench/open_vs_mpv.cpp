// Opening one file through libOvidraCore and through mpv driven over its JSON IPC, side by side
// in interleaved rounds (the side that goes first alternates), local or from the loopback HTTP
// server (byte ranges; optionally a delay before every answer). Each open is timed to its first
// picture: the core from `ovra_open` on a new player to the first video frame its host is shown
// (the play command included), mpv, waiting idle, from the "loadfile" command to its
// "playback-restart" event (video and audio to the null outputs). At that moment the requests
// to the file and the body bytes sent since the open began are taken as the open's cost. Per
// round it prints each side's median time, requests and bytes (and, for the core, the part of its
// time spent inside `ovra_open`), and the ratio core / mpv; then
// min / median / max of the per-round ratios and the load average before and after. Pin it with
// taskset: mpv inherits the cores.
//
// With OVIDRA_OPEN_BENCH_REQUESTS set, the first round also lists the requests of each side's
// first open (arrival after the open began, Range header) on stderr.
//
//   core_open_vs_mpv FILE local|loopback [OPENS=10] [ROUNDS=5] [DELAY_MS=0]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bench/mpv_ipc.h"
#include "core/bench/side_by_side.h"
#include "testing/host/hosted_player.h"

using namespace std::chrono_literals;
using ovidra::bench::Clock;
using ovidra::bench::load_average;
using ovidra::bench::median;
using ovidra::bench::Mpv;
using ovidra::bench::ms_since;
using ovidra::bench::run_interleaved_round;
using ovidra::bench::Served;
using ovidra::bench::ServedCost;
using ovidra::bench::ServedMeter;
using ovidra::testing::FakeServer;
using ovidra::testing::HostedPlayer;
using ovidra::testing::RecordingHost;

namespace {

struct Side {
    std::vector<double> ms;
    std::vector<double> open_ms;  // the core only: until `ovra_open` returned
    std::vector<double> requests;
    std::vector<double> mebibytes;
    std::string first_requests;  // the requests of the first open, one a line
    bool ok = false;

    void add(double elapsed_ms, const ServedMeter& meter) {
        const ServedCost cost = meter.cost();
        if (ms.empty()) first_requests = meter.requests_text();
        ms.push_back(elapsed_ms);
        requests.push_back(static_cast<double>(cost.requests));
        mebibytes.push_back(cost.mebibytes);
    }
};

Side core_side(const std::string& source, const Served& served, int opens) {
    Side side;
    RecordingHost::Options options;
    options.audio.mode = ovidra::testing::AudioClockMode::kFollowVideo;
    for (int i = 0; i < opens; ++i) {
        HostedPlayer player(ovidra::testing::test_config(), options);
        const ServedMeter meter(served);
        const auto started = Clock::now();
        if (player.open(source) != OVRA_OK) {
            std::fprintf(stderr, "core: %s did not open\n", source.c_str());
            return side;
        }
        side.open_ms.push_back(ms_since(started));
        player.play();
        if (!player.host().wait_for_video_frames(1, 30s)) {
            std::fprintf(stderr, "core: %s showed no picture\n", source.c_str());
            return side;
        }
        side.add(ms_since(started), meter);
    }
    side.ok = true;
    return side;
}

Side mpv_side(const std::string& source, const Served& served, int opens) {
    Side side;
    Mpv mpv("", "/tmp/core_open_vs_mpv." + std::to_string(getpid()) + ".sock");
    if (!mpv.connected()) return side;
    for (int i = 0; i < opens; ++i) {
        const ServedMeter meter(served);
        const auto started = Clock::now();
        mpv.send(R"({"command":["loadfile",")" + source + R"("]})");
        if (!mpv.wait_event("playback-restart", 30s)) {
            std::fprintf(stderr, "mpv: %s showed no picture\n", source.c_str());
            return side;
        }
        side.add(ms_since(started), meter);
        // Nothing of this open may reach the next one's count.
        mpv.send(R"({"command":["stop"]})");
        if (!mpv.wait_event("end-file", 30s)) return side;
    }
    side.ok = true;
    return side;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE local|loopback [OPENS] [ROUNDS] [DELAY_MS]\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    const bool loopback = std::string(argv[2]) == "loopback";
    const int opens = argc > 3 ? std::atoi(argv[3]) : 10;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    const int delay_ms = argc > 5 ? std::atoi(argv[5]) : 0;

    FakeServer server(ovidra::bench::served_file_options());
    const std::string extension = file.substr(file.find_last_of('.'));
    const Served served{loopback ? &server : nullptr, "/media/open" + extension};
    server.serve_file(served.path, file);
    if (delay_ms > 0) {
        ovidra::testing::Faults faults;
        faults.delay = std::chrono::milliseconds(delay_ms);
        server.set_faults("GET", served.path, faults);
    }
    const std::string source = loopback ? server.url(served.path) : file;

    std::printf("file=%s source=%s opens=%d rounds=%d delay_ms=%d load_before=%s\n", file.c_str(),
                loopback ? "loopback" : "local", opens, rounds, delay_ms, load_average().c_str());
    std::printf("%-6s %12s %12s %12s %7s %9s %9s %9s %9s\n", "round", "core med ms", "core open ms", "mpv med ms",
                "ratio", "core req", "core MiB", "mpv req", "mpv MiB");
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        Side core, mpv;
        if (!run_interleaved_round(
                r, core, mpv, [&] { return core_side(source, served, opens); },
                [&] { return mpv_side(source, served, opens); }))
            return 1;
        const double ratio = median(core.ms) / median(mpv.ms);
        ratios.push_back(ratio);
        std::printf("%-6d %12.1f %12.1f %12.1f %7.2f %9.0f %9.2f %9.0f %9.2f\n", r, median(core.ms),
                    median(core.open_ms), median(mpv.ms), ratio, median(core.requests), median(core.mebibytes),
                    median(mpv.requests), median(mpv.mebibytes));
        std::fflush(stdout);
        if (r == 0 && std::getenv("OVIDRA_OPEN_BENCH_REQUESTS")) {
            std::fprintf(stderr, "core, first open:\n%smpv, first open:\n%s", core.first_requests.c_str(),
                         mpv.first_requests.c_str());
        }
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("ratio core/mpv min=%.2f median=%.2f max=%.2f load_after=%s\n", ratios.front(), median(ratios),
                ratios.back(), load_average().c_str());
    return 0;
}
