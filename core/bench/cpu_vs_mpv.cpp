// CPU time of real-time playback: libOvidraCore playing a local file through a host that shows
// every picture the core hands it and plays the audio in real time (the core paces its output to
// that audio clock), against `mpv --vo=null --ao=null` playing the same file (its null audio
// output keeps real time too), side by side in interleaved rounds (the side that goes first
// alternates). Each side is measured over the same stretch of media, [FROM, FROM + SECONDS] of
// its play-out position (the core's: the host's audio clock; mpv's: its "playback-time", asked
// over its IPC), so the open, the start-up and the core's pictures handed on ahead of the clock
// fall outside it. The cost is the CPU seconds (user + system, all threads) of the process over
// the stretch: this process's own for the core (nothing else runs in it meanwhile), mpv's for
// mpv. Per round it prints each side's CPU seconds per media second, the media and wall seconds
// of its stretch and the ratio core / mpv; then min / median / max of the per-round ratios and
// the load average before and after. The core's video decoder thread count is printed first
// (mpv picks its own). Pin it with taskset: mpv inherits the cores.
//
//   core_cpu_vs_mpv FILE [SECONDS=30] [ROUNDS=6] [FROM=5]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/bench/mpv_ipc.h"
#include "core/bench/side_by_side.h"
#include "testing/host/core_log_lines.h"
#include "testing/host/hosted_player.h"

using namespace std::chrono_literals;
using ovidra::bench::Clock;
using ovidra::bench::load_average;
using ovidra::bench::median;
using ovidra::bench::Mpv;
using ovidra::testing::CoreLogLines;
using ovidra::testing::HostedPlayer;
using ovidra::testing::RecordingHost;

namespace {

struct Cost {
    double cpu_seconds = 0.0;
    double media_seconds = 0.0;
    double wall_seconds = 0.0;
    bool ok = false;

    double per_media_second() const { return cpu_seconds / media_seconds; }
};

// User + system CPU seconds of all threads of a process so far.
double process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold spaces, begin after its last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return NAN;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // utime and stime are fields 14 and 15 of the line; the state (field 3) comes first here.
    for (int i = 3; i < 14; ++i) fields >> field;
    unsigned long long utime = 0, stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// `pid`'s CPU while `position` (media seconds; empty until known) moves over
// [from, from + seconds], polled every 20 ms.
Cost measure_stretch(pid_t pid, const std::function<std::optional<double>()>& position, double from, double seconds) {
    const auto give_up = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(from + seconds + 30.0));
    struct Mark {
        double cpu = 0.0;
        double media = 0.0;
        Clock::time_point wall;
    };
    auto reach = [&](double at, Mark* mark) {
        while (Clock::now() < give_up) {
            const std::optional<double> now = position();
            if (now && *now >= at) {
                *mark = {process_cpu_seconds(pid), *now, Clock::now()};
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    Cost cost;
    Mark start, end;
    if (!reach(from, &start) || !reach(from + seconds, &end)) return cost;
    cost.cpu_seconds = end.cpu - start.cpu;
    cost.media_seconds = end.media - start.media;
    cost.wall_seconds = std::chrono::duration<double>(end.wall - start.wall).count();
    cost.ok = cost.media_seconds > 0 && std::isfinite(cost.cpu_seconds);
    return cost;
}

// The real-time host: audio played at wall-clock speed, every picture shown as it arrives.
RecordingHost::Options real_time_host() {
    RecordingHost::Options options;
    options.audio.mode = ovidra::testing::AudioClockMode::kRealTime;
    options.present_video = true;
    return options;
}

Cost core_side(const std::string& file, double from, double seconds) {
    HostedPlayer player(ovidra::testing::test_config(), real_time_host());
    if (player.open(file) != OVRA_OK) {
        std::fprintf(stderr, "core: %s did not open\n", file.c_str());
        return {};
    }
    player.play();
    const Cost cost = measure_stretch(
        getpid(), [&] { return player.host().audio().clock(); }, from, seconds);
    if (!cost.ok) std::fprintf(stderr, "core: the audio clock did not reach %.1f s\n", from + seconds);
    return cost;
}

Cost mpv_side(const std::string& file, double from, double seconds) {
    Mpv mpv(file, "/tmp/core_cpu_vs_mpv." + std::to_string(getpid()) + ".sock");
    if (!mpv.connected()) {
        std::fprintf(stderr, "mpv: no IPC connection\n");
        return {};
    }
    const Cost cost = measure_stretch(
        mpv.pid(), [&] { return mpv.number("playback-time", 1s); }, from, seconds);
    if (!cost.ok) std::fprintf(stderr, "mpv: its playback-time did not reach %.1f s\n", from + seconds);
    return cost;
}

// The thread count the core's policy gives the video decoder of `file`, from its log line.
std::string core_video_decoder_threads(const std::string& file) {
    CoreLogLines lines("video decoder thread policy: ", 3);
    {
        HostedPlayer player(ovidra::testing::test_config(), real_time_host());
        if (player.open(file) != OVRA_OK) return "unknown";
        player.play();
        if (!player.host().wait_for_video_frames(1, 30s)) return "unknown";
    }
    const auto found = lines.lines();
    if (found.empty()) return "unknown";
    return std::to_string(std::atoi(found.front().c_str() + found.front().find("count=") + 6));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [SECONDS] [ROUNDS] [FROM]\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    const double seconds = argc > 2 ? std::atof(argv[2]) : 30.0;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 6;
    const double from = argc > 4 ? std::atof(argv[4]) : 5.0;

    std::printf("file=%s stretch=[%.1f s, %.1f s] rounds=%d core_video_decoder_threads=%s load_before=%s\n",
                file.c_str(), from, from + seconds, rounds, core_video_decoder_threads(file).c_str(),
                load_average().c_str());
    std::printf("%-6s %13s %13s %13s %13s %13s %13s %7s\n", "round", "core cpu/s", "core media s", "core wall s",
                "mpv cpu/s", "mpv media s", "mpv wall s", "ratio");
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        Cost core, mpv;
        if (r % 2 == 0) {
            core = core_side(file, from, seconds);
            mpv = mpv_side(file, from, seconds);
        } else {
            mpv = mpv_side(file, from, seconds);
            core = core_side(file, from, seconds);
        }
        if (!core.ok || !mpv.ok) {
            std::fprintf(stderr, "round %d failed (core %d, mpv %d)\n", r, core.ok, mpv.ok);
            return 1;
        }
        const double ratio = core.per_media_second() / mpv.per_media_second();
        ratios.push_back(ratio);
        std::printf("%-6d %13.3f %13.2f %13.2f %13.3f %13.2f %13.2f %7.2f\n", r, core.per_media_second(),
                    core.media_seconds, core.wall_seconds, mpv.per_media_second(), mpv.media_seconds, mpv.wall_seconds,
                    ratio);
        std::fflush(stdout);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("ratio core/mpv cpu min=%.2f median=%.2f max=%.2f load_after=%s\n", ratios.front(), median(ratios),
                ratios.back(), load_average().c_str());
    return 0;
}
