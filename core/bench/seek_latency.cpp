// Seeks one file again and again through libOvidraCore and times each seek from its admission
// to the first picture of the new seek generation the host is shown. The host never blocks and
// shows every picture on arrival. The targets are drawn uniformly over the duration from a fixed
// seed and written one per line to TARGETS, so that the same targets can be timed with ffmpeg.
// With "loopback" the file is served by the loopback HTTP server (byte ranges) and opened from it.
// Prints median and 95th percentile in milliseconds; exit status 0 only when every seek landed.
//
//   core_seek_latency FILE COUNT TARGETS [loopback]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "testing/host/hosted_player.h"
#include "testing/http/fake_server.h"

using namespace std::chrono_literals;
using ovidra::testing::AudioClockMode;
using ovidra::testing::HostedPlayer;
using ovidra::testing::Recording;
using ovidra::testing::RecordingHost;

namespace {

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

bool shows_generation(const Recording& r, uint64_t generation) {
    for (auto it = r.video_frames.rbegin(); it != r.video_frames.rend(); ++it)
        if (static_cast<uint64_t>(it->seek_generation) == generation) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FILE COUNT TARGETS [loopback]\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    const int count = std::atoi(argv[2]);
    const bool loopback = argc > 4 && std::string(argv[4]) == "loopback";
    ovidra::testing::FakeServer server(ovidra::testing::FakeServer::Options{nullptr, std::chrono::seconds(3600)});
    const std::string path = "/media/seek" + file.substr(file.find_last_of('.'));
    server.serve_file(path, file);

    RecordingHost::Options options;
    options.audio.mode = AudioClockMode::kFollowVideo;
    HostedPlayer player(ovidra::testing::test_config(), options);
    if (player.open(loopback ? server.url(path) : file) != OVRA_OK) {
        std::fprintf(stderr, "open failed\n");
        return 1;
    }
    player.play();
    if (!player.host().wait_for_video_frames(1, 30s)) return 1;
    const double duration = ovra_get_duration(player.get());

    std::mt19937_64 random(20261216);
    std::uniform_real_distribution<double> draw(0.0, std::max(duration - 1.0, 0.0));
    std::ofstream targets(argv[3]);
    std::vector<double> latencies_ms;
    for (int i = 0; i < count; ++i) {
        const double target = std::round(draw(random) * 1000.0) / 1000.0;
        targets << target << "\n";
        const FfiSeekAdmissionRequestV1 request{sizeof(FfiSeekAdmissionRequestV1), 1, 1, std::llround(target * 1e6), 0};
        FfiSeekAdmissionReceiptV1 receipt{};
        const auto started = std::chrono::steady_clock::now();
        if (ovra_admit_seek_v1(player.get(), &request, &receipt) != OVRA_OK) return 1;
        player.host().reset_audio();
        if (!player.host().wait_until([&](const Recording& r) { return shows_generation(r, receipt.seek_generation); },
                                      30s)) {
            std::fprintf(stderr, "seek %d to %.3f showed no picture\n", i, target);
            return 1;
        }
        latencies_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        player.host().clear();
    }
    std::printf("seeks=%d source=%s median_ms=%.1f p95_ms=%.1f\n", count, loopback ? "loopback" : "local",
                percentile(latencies_ms, 0.5), percentile(latencies_ms, 0.95));
    return 0;
}
