// Random seeks on one file through libOvidraCore and through mpv driven over its JSON IPC, side by
// side in interleaved rounds (the side that goes first alternates), local or from the loopback
// HTTP server (byte ranges; optionally a delay before every answer). Each round opens the file
// once per side and seeks to the same targets: the core from admission to the first picture of
// the new seek generation its host is shown, mpv from the seek command to its "playback-restart"
// event (video to the null output, audio to the null output). Per round it prints each side's
// median, the ratio core / mpv, and for a served file the requests and body bytes each side's
// session cost the server (open included; each connection's send buffer is 256 KiB), and the
// lines FFmpeg logged at warning level and above over the core's seeks (of them, the cut-sample
// lines "Packet corrupt" and "Invalid NAL unit size"), with the distinct texts of any; then
// min / median / max of the per-round ratios, the warnings over all rounds, and the load average
// before and after. Pin it with taskset: mpv inherits the cores.
//
// With OVIDRA_SEEK_BENCH_REQUESTS set, the first round also lists each side's requests (arrival
// after the session began, Range header) and when each of its seeks began, on stderr.
//
//   core_seek_vs_mpv FILE local|loopback [COUNT=50] [ROUNDS=5] [DELAY_MS=0] [exact|keyframes]
//
// "exact" (the default) asks mpv for its precise seek: like the core, it decodes from the keyframe
// before the target and shows the first picture at or after it. "keyframes" asks mpv only for the
// keyframe at or before the target, a picture the core does not show.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/bench/ffmpeg_log_lines.h"
#include "core/bench/mpv_ipc.h"
#include "core/bench/side_by_side.h"
#include "testing/host/hosted_player.h"
#include "testing/http/fake_server.h"

using namespace std::chrono_literals;
using ovidra::bench::Clock;
using ovidra::bench::FfmpegLogLines;
using ovidra::bench::load_average;
using ovidra::bench::median;
using ovidra::bench::Mpv;
using ovidra::bench::ms_since;
using ovidra::bench::run_interleaved_round;
using ovidra::bench::Served;
using ovidra::bench::ServedMeter;
using ovidra::testing::FakeServer;
using ovidra::testing::HostedPlayer;
using ovidra::testing::Recording;
using ovidra::testing::RecordingHost;

namespace {

struct Side {
    std::vector<double> ms;
    std::size_t requests = 0;
    double mebibytes = 0.0;
    // FFmpeg's warnings over the core's seeks.
    std::size_t warnings = 0;
    std::size_t cut_samples = 0;
    std::string warning_texts;
    std::string requests_text;           // one a line
    std::vector<double> seeks_began_ms;  // after the session began
    bool ok = false;
};

void count_from(const ServedMeter& meter, Side* side) {
    const auto cost = meter.cost();
    side->requests = cost.requests;
    side->mebibytes = cost.mebibytes;
    side->requests_text = meter.requests_text();
}

std::string seeks_text(const std::vector<double>& began_ms) {
    std::string text = "  seeks began at (ms):";
    for (double ms : began_ms) text += " " + std::to_string(std::lround(ms));
    return text + "\n";
}

bool shows_generation(const Recording& r, uint64_t generation) {
    for (auto it = r.video_frames.rbegin(); it != r.video_frames.rend(); ++it)
        if (static_cast<uint64_t>(it->seek_generation) == generation) return true;
    return false;
}

Side core_side(const std::string& source, const Served& served, const std::vector<double>& targets) {
    Side side;
    const ServedMeter meter(served);
    const auto session = Clock::now();
    RecordingHost::Options options;
    options.audio.mode = ovidra::testing::AudioClockMode::kFollowVideo;
    HostedPlayer player(ovidra::testing::test_config(), options);
    if (player.open(source) != OVRA_OK || (player.play(), !player.host().wait_for_video_frames(1, 30s))) {
        std::fprintf(stderr, "core: %s did not play\n", source.c_str());
        return side;
    }
    FfmpegLogLines lines;
    for (double target : targets) {
        const FfiSeekAdmissionRequestV1 request{sizeof(FfiSeekAdmissionRequestV1), 1, 1, std::llround(target * 1e6), 0};
        FfiSeekAdmissionReceiptV1 receipt{};
        const auto started = Clock::now();
        side.seeks_began_ms.push_back(ms_since(session));
        if (ovra_admit_seek_v1(player.get(), &request, &receipt) != OVRA_OK) return side;
        player.host().reset_audio();
        if (!player.host().wait_until([&](const Recording& r) { return shows_generation(r, receipt.seek_generation); },
                                      30s)) {
            std::fprintf(stderr, "core: the seek to %.3f showed no picture\n", target);
            return side;
        }
        side.ms.push_back(ms_since(started));
        player.host().clear();
    }
    side.warnings = lines.total();
    side.cut_samples = lines.containing("Packet corrupt") + lines.containing("Invalid NAL unit size");
    side.warning_texts = lines.summary(5);
    count_from(meter, &side);
    side.ok = true;
    return side;
}

Side mpv_side(const std::string& source, const Served& served, const std::vector<double>& targets, bool exact) {
    Side side;
    const ServedMeter meter(served);
    const auto session = Clock::now();
    Mpv mpv(source, "/tmp/core_seek_vs_mpv." + std::to_string(getpid()) + ".sock");
    if (!mpv.connected() || !mpv.wait_event("playback-restart", 30s)) return side;
    for (double target : targets) {
        char command[160];
        std::snprintf(command, sizeof command, R"({"command":["seek",%.3f,"%s"]})", target,
                      exact ? "absolute+exact" : "absolute+keyframes");
        const auto started = Clock::now();
        side.seeks_began_ms.push_back(ms_since(session));
        mpv.send(command);
        if (!mpv.wait_event("playback-restart", 30s)) return side;
        side.ms.push_back(ms_since(started));
    }
    count_from(meter, &side);
    side.ok = true;
    return side;
}

double probe_duration(const std::string& file) {
    HostedPlayer player(ovidra::testing::test_config(), RecordingHost::Options{});
    return player.open(file) == OVRA_OK ? ovra_get_duration(player.get()) : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE local|loopback [COUNT] [ROUNDS] [DELAY_MS] [exact|keyframes]\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    const bool loopback = std::string(argv[2]) == "loopback";
    const int count = argc > 3 ? std::atoi(argv[3]) : 50;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    const int delay_ms = argc > 5 ? std::atoi(argv[5]) : 0;
    const bool exact = argc <= 6 || std::string(argv[6]) != "keyframes";

    // A send buffer of the size a server's connection has over a real network, so that the bytes
    // counted are near the bytes a client took, not what a loopback socket soaked up unread.
    FakeServer server(ovidra::bench::served_file_options());
    const std::string extension = file.substr(file.find_last_of('.'));
    const Served served{loopback ? &server : nullptr, "/media/seek" + extension};
    server.serve_file(served.path, file);
    if (delay_ms > 0) {
        ovidra::testing::Faults faults;
        faults.delay = std::chrono::milliseconds(delay_ms);
        server.set_faults("GET", served.path, faults);
    }
    const std::string source = loopback ? server.url(served.path) : file;
    const double duration = probe_duration(file);
    if (duration <= 2.0) {
        std::fprintf(stderr, "cannot open %s\n", file.c_str());
        return 1;
    }
    std::mt19937_64 random(20261224);
    std::uniform_real_distribution<double> draw(0.5, duration - 1.0);
    std::vector<double> targets;
    for (int i = 0; i < count; ++i) targets.push_back(std::round(draw(random) * 1000.0) / 1000.0);

    std::printf("file=%s source=%s seeks=%d rounds=%d delay_ms=%d mpv_seek=%s load_before=%s\n", file.c_str(),
                loopback ? "loopback" : "local", count, rounds, delay_ms, exact ? "exact" : "keyframes",
                load_average().c_str());
    std::printf("%-6s %12s %12s %7s %9s %9s %9s %9s %9s %9s\n", "round", "core med ms", "mpv med ms", "ratio",
                "core req", "core MiB", "mpv req", "mpv MiB", "ff warn", "ff cut");
    std::vector<double> ratios;
    std::size_t warnings = 0, cut_samples = 0;
    for (int r = 0; r < rounds; ++r) {
        Side core, mpv;
        if (!run_interleaved_round(
                r, core, mpv, [&] { return core_side(source, served, targets); },
                [&] { return mpv_side(source, served, targets, exact); }))
            return 1;
        const double ratio = median(core.ms) / median(mpv.ms);
        ratios.push_back(ratio);
        std::printf("%-6d %12.1f %12.1f %7.2f %9zu %9.1f %9zu %9.1f %9zu %9zu\n", r, median(core.ms), median(mpv.ms),
                    ratio, core.requests, core.mebibytes, mpv.requests, mpv.mebibytes, core.warnings, core.cut_samples);
        std::printf("%s", core.warning_texts.c_str());
        std::fflush(stdout);
        if (r == 0 && std::getenv("OVIDRA_SEEK_BENCH_REQUESTS")) {
            std::fprintf(stderr, "core, round 0:\n%s%smpv, round 0:\n%s%s", seeks_text(core.seeks_began_ms).c_str(),
                         core.requests_text.c_str(), seeks_text(mpv.seeks_began_ms).c_str(), mpv.requests_text.c_str());
        }
        warnings += core.warnings;
        cut_samples += core.cut_samples;
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("ratio core/mpv min=%.2f median=%.2f max=%.2f load_after=%s\n", ratios.front(), median(ratios),
                ratios.back(), load_average().c_str());
    std::printf("ffmpeg warnings over %d core seeks: %zu, cut-sample lines: %zu\n", count * rounds, warnings,
                cut_samples);
    return 0;
}
