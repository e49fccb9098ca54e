// Demuxer open through to media information, against `ffprobe -show_streams` on the same
// file. Each side runs 20 single-shot repetitions; the line after the table gives the ratio of
// the two medians (goal: at most 1.0).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/media/bench/median_reporter.h"
#include "core/media/bench/quiet_command.h"
#include "core/media/demuxer_context.h"
#include "core/media/tests/player_config.h"
#include "testing/paths/build_paths.h"

namespace {

// Compares opening a file in this process with a whole ffprobe process on the same file. Each
// repetition is one cold pass through a new demuxer context or a new child process, and the
// medians meet in main by function name. The ffprobe figure therefore includes process start and
// the printing of its result, which the in-process side doesn't have.
constexpr int kRepetitions = 20;

void BM_DemuxerOpenToMediaInfo(benchmark::State& state) {
    const FfiCoreConfig config = ovra::media::testing::default_config();
    for (auto _ : state) {
        auto demuxer = std::make_unique<OvraDemuxerContext>();
        if (ovra_demuxer_open(demuxer.get(), ovidra::testing::build_path(OVIDRA_BENCH_MEDIA).c_str(), &config) != 0) {
            state.SkipWithError("demuxer open failed");
            return;
        }
        // Uses a field that the open filled in, so that the result counts as needed. The close
        // that follows is still within the measured time.
        benchmark::DoNotOptimize(demuxer->open.media_info.duration);
        ovra_demuxer_close(demuxer.get());
    }
}

int run_ffprobe() {
    const std::string media = ovidra::testing::build_path(OVIDRA_BENCH_MEDIA);
    // The path string is a local kept alive for the call, because argv only points at it.
    const char* const argv[] = {OVIDRA_FFPROBE, "-v", "error", "-show_streams", media.c_str(), nullptr};
    return ovra::media::bench::run_quietly(argv);
}

void BM_FfprobeShowStreams(benchmark::State& state) {
    for (auto _ : state) {
        if (run_ffprobe() != 0) {
            state.SkipWithError("ffprobe failed");
            return;
        }
    }
}

// Real time keeps the two sides comparable: ffprobe's work happens in a child process, outside
// this process's CPU time.
BENCHMARK(BM_DemuxerOpenToMediaInfo)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfprobeShowStreams)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ovra::media::bench::MedianReporter reporter;
    if (!ovra::media::bench::run_for_medians(argc, argv, reporter)) return 1;
    const double ours = reporter.median("BM_DemuxerOpenToMediaInfo");
    const double ffprobe = reporter.median("BM_FfprobeShowStreams");
    // A median of 0 means that side did not run, so no ratio can be formed. With 8 ms against 40
    // ms the line shows 0.200.
    if (ours > 0 && ffprobe > 0) {
        std::printf("median open-to-media-info %.2f ms, ffprobe -show_streams %.2f ms, ratio %.3f (goal <= 1.0)\n",
                    ours, ffprobe, ours / ffprobe);
    }
    return 0;
}
