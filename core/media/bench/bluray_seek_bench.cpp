// A seek to the first decoded frame on the generated main Blu-ray image, read locally and over the
// loopback fake through the range cache: each repetition opens the disc afresh (not timed), seeks
// to a time in the second clip and decodes the first picture there (timed). The lines after the
// table give the medians and the remote / local ratio.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "core/media/bench/first_frame.h"
#include "core/media/bench/median_reporter.h"
#include "core/media/demuxer_context.h"
#include "core/media/tests/player_config.h"
#include "testing/http/fake_server.h"
#include "testing/paths/build_paths.h"

namespace {

constexpr int kRepetitions = 10;
constexpr double kTarget = 130.0;  // inside the title's second clip, between two GOP starts
const std::string kImage = ovidra::testing::build_path(OVIDRA_BLURAY_FIXTURE_DIR) + "/main.iso";

ovidra::testing::FakeServer& server() {
    static ovidra::testing::FakeServer* s = [] {
        auto* fake =
            new ovidra::testing::FakeServer(ovidra::testing::FakeServer::Options{nullptr, std::chrono::hours(1)});
        fake->serve_file("/main.iso", kImage);
        return fake;
    }();
    return *s;
}

void seek_to_first_frame(benchmark::State& state, const std::string& url) {
    const FfiCoreConfig config = ovra::media::testing::default_config();
    for (auto _ : state) {
        auto d = std::make_unique<OvraDemuxerContext>();
        if (ovra_demuxer_open(d.get(), url.c_str(), &config) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        const auto started = std::chrono::steady_clock::now();
        const bool landed =
            ovra_demuxer_seek(d.get(), kTarget) == 0 && ovra::media::bench::decode_first_video_frame(d.get());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        ovra_demuxer_close(d.get());
        if (!landed) {
            state.SkipWithError("seek or first frame failed");
            return;
        }
    }
}

void BM_BlurayLocalSeekToFirstFrame(benchmark::State& state) { seek_to_first_frame(state, kImage); }
void BM_BlurayRemoteSeekToFirstFrame(benchmark::State& state) { seek_to_first_frame(state, server().url("/main.iso")); }

#define SINGLE_SHOT(name) \
    BENCHMARK(name)->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond)->UseManualTime()
SINGLE_SHOT(BM_BlurayLocalSeekToFirstFrame);
SINGLE_SHOT(BM_BlurayRemoteSeekToFirstFrame);

}  // namespace

int main(int argc, char** argv) {
    if (access(kImage.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "the Blu-ray fixtures are missing: build the target ovidra_fixtures_bluray first\n");
        return 1;
    }
    ovra::media::bench::MedianReporter reporter;
    if (!ovra::media::bench::run_for_medians(argc, argv, reporter)) return 1;
    const double local = reporter.median("BM_BlurayLocalSeekToFirstFrame");
    const double remote = reporter.median("BM_BlurayRemoteSeekToFirstFrame");
    if (local > 0 && remote > 0)
        std::printf("median seek to first frame: local %.2f ms, remote %.2f ms, ratio %.2f\n", local, remote,
                    remote / local);
    return 0;
}
