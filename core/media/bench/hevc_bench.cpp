// HEVC services: the remux of a 10 min 1080p 'hev1' file against
// `ffmpeg -i IN -c copy -tag:v hvc1 -movflags +faststart OUT` (which keeps the empty hvcC; only
// the time is compared; goal at most 1.2 times), and the colour block per frame for SDR, HDR10 and
// a full Dolby Vision record with its RPU. The line after the table gives the remux medians and
// their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
}

#include "core/include/ovidra_core_media.h"
#include "core/media/bench/median_reporter.h"
#include "core/media/bench/quiet_command.h"
#include "core/media/tests/dovi_fixtures.h"
#include "testing/paths/build_paths.h"

namespace {

// Times two kinds of work: whole-file remuxes, which run once per repetition and write to disk,
// and colour metadata fills, which loop over one frame prepared in memory. Both remux benchmarks
// write to the same output path next to the input, so they must not run at the same time, and each
// removes the file when its loop is done. main turns only the remux medians into a ratio; the
// colour results appear in the console table alone.
constexpr int kRemuxRepetitions = 5;
const std::string kOutput = ovidra::testing::build_path(OVIDRA_HEVC_BENCH_MEDIA) + ".out.mp4";

void BM_RemuxHev1ToHvc1(benchmark::State& state) {
    for (auto _ : state) {
        // Clears any file left by an earlier run, so that each remux starts without an output. The
        // ffmpeg side overwrites through -y instead.
        std::remove(kOutput.c_str());
        if (ovra_remux_hevc_mp4_for_native_playback(ovidra::testing::build_path(OVIDRA_HEVC_BENCH_MEDIA).c_str(),
                                                    kOutput.c_str(), nullptr) != 0) {
            state.SkipWithError("remux failed");
            return;
        }
    }
    std::remove(kOutput.c_str());
}

int run_ffmpeg_copy() {
    const std::string input = ovidra::testing::build_path(OVIDRA_HEVC_BENCH_MEDIA);
    // argv holds bare pointers, so input has to live until run_quietly returns, which it does only
    // after the child has ended.
    const char* const args[] = {OVIDRA_FFMPEG, "-nostdin", "-y",     "-v",   "error",     "-i",         input.c_str(),
                                "-c",          "copy",     "-tag:v", "hvc1", "-movflags", "+faststart", kOutput.c_str(),
                                nullptr};
    return ovra::media::bench::run_quietly(args);
}

void BM_FfmpegCopyTagHvc1(benchmark::State& state) {
    for (auto _ : state) {
        if (run_ffmpeg_copy() != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    std::remove(kOutput.c_str());
}

// The library produces a median aggregate only for more than one repetition, and main depends on
// that aggregate.
BENCHMARK(BM_RemuxHev1ToHvc1)
    ->Iterations(1)
    ->Repetitions(kRemuxRepetitions)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegCopyTagHvc1)
    ->Iterations(1)
    ->Repetitions(kRemuxRepetitions)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Owns the frame together with the side data attached to it, which av_frame_free releases as well.
// It must not be copied, since two destructors would then free the same frame.
struct BenchFrame {
    AVFrame* frame = av_frame_alloc();
    ~BenchFrame() { av_frame_free(&frame); }
};

// The frame is prepared by the caller outside the loop, so only the fill is timed. The output
// block is reused; the two optimiser barriers make the compiler carry out its writes in every
// iteration.
void fill_loop(benchmark::State& state, const AVFrame* frame) {
    FfiVideoColorMetadata out;
    for (auto _ : state) {
        ovra_fill_video_color_metadata(frame, &out);
        benchmark::DoNotOptimize(out.mode);
        benchmark::ClobberMemory();
    }
}

// The cheapest case: the frame carries no side data, only a pixel format and a transfer curve.
void BM_FillColorSdr(benchmark::State& state) {
    BenchFrame f;
    f.frame->format = AV_PIX_FMT_YUV420P;
    f.frame->color_trc = AVCOL_TRC_BT709;
    fill_loop(state, f.frame);
}

void BM_FillColorHdr10(benchmark::State& state) {
    BenchFrame f;
    f.frame->format = AV_PIX_FMT_YUV420P10LE;
    f.frame->color_trc = AVCOL_TRC_SMPTE2084;
    // Attaches a mastering display block with the library's default values, so the frame has that
    // side data without any real display figures in it.
    av_mastering_display_metadata_create_side_data(f.frame);
    av_content_light_metadata_create_side_data(f.frame)->MaxCLL = 1000;
    fill_loop(state, f.frame);
}

void BM_FillColorDolbyVision(benchmark::State& state) {
    using namespace ovra::media::testing;
    BenchFrame f;
    f.frame->format = AV_PIX_FMT_YUV420P10LE;
    f.frame->color_trc = AVCOL_TRC_SMPTE2084;
    Dovi dovi;
    // The frame allocates and owns the new buffer, and the bytes are copied in, so the fixture
    // isn't referenced by the frame.
    AVFrameSideData* meta = av_frame_new_side_data(f.frame, AV_FRAME_DATA_DOVI_METADATA, dovi.size);
    std::memcpy(meta->data, dovi.meta, dovi.size);
    // The RPU carries one level 1 and two level 2 blocks, so the fill has several extension blocks
    // to deal with beyond the metadata record above.
    const std::vector<uint8_t> rpu = build_rpu(
        {true, true, true, {level1(10, 3000, 900), level2(2851, 2000, 2048, 2048), level2(2081, 2100, 2000, 2048)}});
    AVFrameSideData* raw = av_frame_new_side_data(f.frame, AV_FRAME_DATA_DOVI_RPU_BUFFER, rpu.size());
    std::memcpy(raw->data, rpu.data(), rpu.size());
    fill_loop(state, f.frame);
}

// No iteration count is fixed here: a single fill is too short to time, so the library picks how
// many to run per repetition.
BENCHMARK(BM_FillColorSdr)->Repetitions(5);
BENCHMARK(BM_FillColorHdr10)->Repetitions(5);
BENCHMARK(BM_FillColorDolbyVision)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    ovra::media::bench::MedianReporter reporter;
    if (!ovra::media::bench::run_for_medians(argc, argv, reporter)) return 1;
    const double ours = reporter.median("BM_RemuxHev1ToHvc1");
    const double ffmpeg = reporter.median("BM_FfmpegCopyTagHvc1");
    // Skips the line when either remux was filtered out and its median is 0. For example, 600 ms
    // against 500 ms prints 1.200, exactly the goal.
    if (ours > 0 && ffmpeg > 0) {
        std::printf("median remux %.1f ms, ffmpeg -c copy -tag:v hvc1 %.1f ms, ratio %.3f (goal <= 1.2)\n", ours,
                    ffmpeg, ours / ffmpeg);
    }
    return 0;
}
