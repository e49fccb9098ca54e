// SACD DST images: open to the first decoded audio (the prescan included, caches emptied) against
// `ffmpeg -i SAME.dff -t 1 -f null -` on the DSDIFF-DST file holding the same frames; the prescan's
// throughput; and the CPU time of reading and decoding the whole image against
// `ffmpeg -i SAME.dff -f null -`. The lines after the table give the medians and ratios
// (goal for decode-and-play: at most 1.1).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/media/bench/median_reporter.h"
#include "core/media/demuxer_context.h"
#include "core/media/sacd/sacd_cache.h"
#include "core/media/sacd/sacd_reader.h"
#include "core/media/tests/player_config.h"
#include "testing/paths/build_paths.h"

// posix_spawn takes the child's environment as an argument, and run_ffmpeg hands it this one, so
// ffmpeg runs with the same variables as the benchmark.
extern char** environ;

namespace {

constexpr int kRepetitions = 5;

// The process clock adds up the CPU time of all threads in this process, so work done on helper
// threads counts while time spent waiting on the disk does not. Child processes are not part of
// it, which is why run_ffmpeg asks wait4 instead.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Reads and decodes the selected audio stream; stops after `packets` packets (< 0: all).
bool decode(OvraDemuxerContext* d, int packets) {
    AVStream* stream = d->open.format->streams[d->open.audio_stream.load()];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, stream->codecpar);
    // The result reports whether the decoder opened; the loop below then ends at the packet limit
    // or at the first nonzero read.
    bool decoded = avcodec_open2(c, codec, nullptr) == 0;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // With packets = 1 the body runs once; with -1 the limit is skipped and the loop runs until
    // the demuxer has nothing more to give.
    for (int n = 0; decoded && (packets < 0 || n < packets) && ovra_demuxer_read(d, packet, nullptr) == 0; ++n) {
        // Each packet is followed by draining the frames it produced, so the decoder has room for
        // the next one. The packet is reused and must be unreferenced before the next read fills
        // it.
        avcodec_send_packet(c, packet);
        av_packet_unref(packet);
        while (avcodec_receive_frame(c, frame) == 0) benchmark::DoNotOptimize(frame->data[0]);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    return decoded;
}

// Clearing the prescan cache first makes each open pay for the full prescan; otherwise only the
// first repetition would measure it. The result is nullptr when the open fails; on success the
// caller has to call ovra_demuxer_close before the pointer goes out of scope.
std::unique_ptr<OvraDemuxerContext> open_image() {
    ovra::media::sacd::sacd_dst_prescan_cache_clear_for_testing();
    const FfiCoreConfig config = ovra::media::testing::default_config();
    auto demuxer = std::make_unique<OvraDemuxerContext>();
    if (ovra_demuxer_open(demuxer.get(), ovidra::testing::build_path(OVIDRA_SACD_BENCH_IMAGE).c_str(), &config) != 0)
        return nullptr;
    return demuxer;
}

// The timed span covers the cache clearing, the open, one packet and the close.
void BM_SacdOpenToFirstAudio(benchmark::State& state) {
    for (auto _ : state) {
        auto d = open_image();
        if (!d || !decode(d.get(), 1)) {
            state.SkipWithError("open failed");
            return;
        }
        ovra_demuxer_close(d.get());
    }
}

void BM_SacdPrescanThroughput(benchmark::State& state) {
    double bytes = 0.0;
    for (auto _ : state) {
        auto d = open_image();
        if (!d) {
            state.SkipWithError("open failed");
            return;
        }
        // The reader belongs to the open demuxer, so its size has to be read before the close. The
        // image is the same in each iteration, so keeping the last value is enough.
        bytes =
            static_cast<double>(static_cast<ovra::media::sacd::SacdReader*>(d->open.custom_io_context)->track_bytes);
        ovra_demuxer_close(d.get());
    }
    // The invariant rate multiplies the value by the iteration count and divides by the measured
    // time: a track of 100 MiB opened in 0.5 s shows as 200.
    state.counters["MB/s"] = benchmark::Counter(bytes / 1048576.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SacdDecodeCpu(benchmark::State& state) {
    for (auto _ : state) {
        // The clock starts before the open, so the prescan's CPU time is counted together with
        // reading, decoding and closing. SetIterationTime hands the difference to the manual
        // timer.
        const double start = cpu_seconds();
        auto d = open_image();
        if (!d || !decode(d.get(), -1)) {
            state.SkipWithError("decode failed");
            return;
        }
        ovra_demuxer_close(d.get());
        state.SetIterationTime(cpu_seconds() - start);
    }
}

// The ffmpeg CLI on the .dff; answers the child's CPU seconds (user + system), or < 0.
double run_ffmpeg(bool one_second) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Option order matters to ffmpeg: "-threads 1" stands before -i and so applies to decoding the
    // input, while "-t 1" is added after it and limits the output to one second.
    std::vector<std::string> args = {OVIDRA_FFMPEG, "-nostdin", "-threads",
                                     "1",           "-i",       ovidra::testing::build_path(OVIDRA_SACD_BENCH_DFF)};
    if (one_second) args.insert(args.end(), {"-t", "1"});
    args.insert(args.end(), {"-f", "null", "-"});
    // argv points into the strings of args, so it is built only after the last insert, which could
    // move them. The closing null pointer marks the end of the list.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns an error number rather than -1, and it does not search PATH, so
    // OVIDRA_FFMPEG has to be a usable path to the program.
    const int spawned = posix_spawn(&pid, OVIDRA_FFMPEG, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1.0;
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, so earlier runs do not add to it. A child ended
    // by a signal or with a nonzero exit code counts as a failure.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
    // Seconds and microseconds are summed separately: 2 s 600000 us user and 0 s 500000 us system
    // give 2 + 1.1 = 3.1. A microsecond sum above one million needs no carry.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Only the sign of the result is used here; the benchmark's wall clock does the timing, so
// starting the ffmpeg process is included.
void BM_FfmpegFirstSecond(benchmark::State& state) {
    for (auto _ : state) {
        if (run_ffmpeg(true) < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
}

void BM_FfmpegDecodeCpu(benchmark::State& state) {
    for (auto _ : state) {
        const double cpu = run_ffmpeg(false);
        if (cpu < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(cpu);
    }
}

// One iteration per repetition gives five separate samples for the median. The macro leaves the
// registration open so that each line below can add its own clock.
#define SINGLE_SHOT(name) BENCHMARK(name)->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond)
SINGLE_SHOT(BM_SacdOpenToFirstAudio)->UseRealTime();
SINGLE_SHOT(BM_FfmpegFirstSecond)->UseRealTime();
SINGLE_SHOT(BM_SacdPrescanThroughput)->UseRealTime();
// Manual time makes the CPU seconds passed to SetIterationTime the reported time, so both decode
// benchmarks are compared on CPU work and not on waiting.
SINGLE_SHOT(BM_SacdDecodeCpu)->UseManualTime();
SINGLE_SHOT(BM_FfmpegDecodeCpu)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    // Checking both files up front gives one clear instruction instead of a failure in each
    // benchmark.
    if (access(ovidra::testing::build_path(OVIDRA_SACD_BENCH_IMAGE).c_str(), R_OK) != 0 ||
        access(ovidra::testing::build_path(OVIDRA_SACD_BENCH_DFF).c_str(), R_OK) != 0) {
        std::fprintf(stderr, "the benchmark media is missing: build the target core_media_sacd_bench_media first\n");
        return 1;
    }
    ovra::media::bench::MedianReporter reporter;
    if (!ovra::media::bench::run_for_medians(argc, argv, reporter)) return 1;
    const double open = reporter.median("BM_SacdOpenToFirstAudio"), first = reporter.median("BM_FfmpegFirstSecond");
    const double ours = reporter.median("BM_SacdDecodeCpu"), theirs = reporter.median("BM_FfmpegDecodeCpu");
    // A ratio is printed only when both medians are positive, which also keeps the division valid.
    // Medians of 150 ms and 200 ms print 0.750.
    if (open > 0 && first > 0) {
        std::printf("median open to first audio %.1f ms, ffmpeg -t 1 %.1f ms, ratio %.3f\n", open, first, open / first);
    }
    if (ours > 0 && theirs > 0) {
        std::printf("median decode CPU %.1f ms, ffmpeg %.1f ms, ratio %.3f (goal <= 1.1)\n", ours, theirs,
                    ours / theirs);
    }
    return 0;
}
