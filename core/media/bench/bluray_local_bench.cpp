// A generated Blu-ray image read locally, against the ffmpeg CLI's own bluray protocol on the same
// image: open to the first decoded video frame (`ffmpeg -i bluray:IMAGE -map 0:v -frames:v 1 -f
// null -`, goal at most 1.0x) and the whole title read without decoding (`-map 0 -c copy -f null
// -`, goal at most 1.1x). 10 single-shot repetitions each; the lines after the table give the
// ratios of the medians.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/media/bench/first_frame.h"
#include "core/media/bench/median_reporter.h"
#include "core/media/bench/quiet_command.h"
#include "core/media/demuxer_context.h"
#include "core/media/tests/player_config.h"
#include "testing/paths/build_paths.h"

namespace {

// Runs four benchmarks in two pairs, each setting work done in this process against a child ffmpeg
// process on the same image. One MedianReporter collects the medians during the run, and main then
// looks them up by benchmark function name, so the strings passed to print_ratio must match the
// registered functions exactly. A name with no recorded median reads as 0, and its ratio line is
// then left out.
constexpr int kRepetitions = 10;
const std::string kImage = ovidra::testing::build_path(OVIDRA_BLURAY_FIXTURE_DIR) + "/main.iso";

void BM_OpenToFirstFrame(benchmark::State& state) {
    const FfiCoreConfig config = ovra::media::testing::default_config();
    for (auto _ : state) {
        // The context is built and closed inside the loop, so both count towards the measured
        // time, much as process start and exit count for ffmpeg.
        auto d = std::make_unique<OvraDemuxerContext>();
        if (ovra_demuxer_open(d.get(), kImage.c_str(), &config) != 0 ||
            !ovra::media::bench::decode_first_video_frame(d.get())) {
            state.SkipWithError("open or first frame failed");
            return;
        }
        ovra_demuxer_close(d.get());
    }
}

void BM_FfmpegFirstFrame(benchmark::State& state) {
    // The string must outlive the loop, because argv keeps only the pointer from c_str().
    const std::string input = "bluray:" + kImage;
    const char* const argv[] = {OVIDRA_FFMPEG, "-nostdin",  "-v", "error", "-i",   input.c_str(), "-map",
                                "0:v",         "-frames:v", "1",  "-f",    "null", "-",           nullptr};
    for (auto _ : state) {
        if (ovra::media::bench::run_quietly(argv) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
}

void BM_ReadWholeTitle(benchmark::State& state) {
    const FfiCoreConfig config = ovra::media::testing::default_config();
    for (auto _ : state) {
        auto d = std::make_unique<OvraDemuxerContext>();
        if (ovra_demuxer_open(d.get(), kImage.c_str(), &config) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        // One packet serves the whole title. Each read hands it a new payload, which
        // av_packet_unref must release before the next read, or memory would grow with the title's
        // size.
        AVPacket* packet = av_packet_alloc();
        int64_t bytes = 0;
        while (ovra_demuxer_read(d.get(), packet, nullptr) == 0) {
            bytes += packet->size;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        // Marks the sum as used, so that the optimiser can't drop the additions.
        benchmark::DoNotOptimize(bytes);
        ovra_demuxer_close(d.get());
    }
}

void BM_FfmpegCopyWholeTitle(benchmark::State& state) {
    const std::string input = "bluray:" + kImage;
    // Stream copy into the null muxer demuxes the packets without decoding them, which matches the
    // read loop above.
    const char* const argv[] = {OVIDRA_FFMPEG, "-nostdin", "-v",   "error", "-i",   input.c_str(), "-map",
                                "0",           "-c",       "copy", "-f",    "null", "-",           nullptr};
    for (auto _ : state) {
        if (ovra::media::bench::run_quietly(argv) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
}

// One iteration per repetition makes the median a median of ten separate runs. Real time is needed
// because ffmpeg works in a child process, whose CPU time isn't counted here. The unit also
// matters to print_ratio, which prints the reporter's figures as milliseconds.
#define OVIDRA_SINGLE_SHOT(name) \
    BENCHMARK(name)->Iterations(1)->Repetitions(kRepetitions)->UseRealTime()->Unit(benchmark::kMillisecond)
OVIDRA_SINGLE_SHOT(BM_OpenToFirstFrame);
OVIDRA_SINGLE_SHOT(BM_FfmpegFirstFrame);
OVIDRA_SINGLE_SHOT(BM_ReadWholeTitle);
OVIDRA_SINGLE_SHOT(BM_FfmpegCopyWholeTitle);

void print_ratio(const ovra::media::bench::MedianReporter& r, const char* what, const char* ours, const char* anchor,
                 double goal) {
    const double a = r.median(ours), b = r.median(anchor);
    // Both medians must be present, which also rules out a division by zero. With 120 ms against
    // 150 ms the ratio is 0.800; if a filter on the command line leaves out one side, nothing is
    // printed.
    if (a > 0 && b > 0)
        std::printf("median %s %.2f ms, ffmpeg %.2f ms, ratio %.3f (goal <= %.1f)\n", what, a, b, a / b, goal);
}

}  // namespace

int main(int argc, char** argv) {
    ovra::media::bench::MedianReporter reporter;
    if (!ovra::media::bench::run_for_medians(argc, argv, reporter)) return 1;
    print_ratio(reporter, "open to first frame", "BM_OpenToFirstFrame", "BM_FfmpegFirstFrame", 1.0);
    print_ratio(reporter, "whole title read", "BM_ReadWholeTitle", "BM_FfmpegCopyWholeTitle", 1.1);
    return 0;
}
