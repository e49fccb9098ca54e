// The compressed Dolby Vision bypass road on a 60 s 1080p profile 5 file with a null host: the
// video thread's CPU time per access unit from the video packet queue to slot 12, against an
// in-process av_read_frame loop over the same file in the same run, and the allocations per
// packet on each (counted by this program's own malloc, which forwards to glibc's). Both are
// measured in steady state: from packet kSteadyFrom to the last.
//
// The road is measured twice: with the queue full (the host holds its first packet until the
// read thread has filled the queue, so that the video thread never waits for a packet: the
// road's own cost) and with the null host taking packets as they come (the video thread, faster
// than the reader, then sleeps and wakes for every packet).
//
// Counters per repetition: road_cpu_us, road_waking_cpu_us and anchor_cpu_us per packet,
// road_to_anchor (queue full), and road_allocs and anchor_allocs per packet; the min, median and
// max aggregates are reported.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/include/ovidra_core.h"
#include "testing/paths/build_paths.h"

extern "C" {
#include <libavformat/avformat.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// Allocations made on a thread while its counting flag is up.
thread_local bool t_counting = false;
std::atomic<uint64_t> g_allocations{0};

void count_allocation() {
    if (t_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    count_allocation();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    count_allocation();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
    count_allocation();
    return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) {
    count_allocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    count_allocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    count_allocation();
    void* pointer = __libc_memalign(alignment, size);
    if (!pointer) return ENOMEM;
    *out = pointer;
    return 0;
}

}  // extern "C"

namespace {

constexpr uint64_t kSteadyFrom = 100;

double thread_cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

struct Steady {
    double cpu_us = 0;
    uint64_t allocations = 0;
    uint64_t packets = 0;
    double cpu_per_packet() const { return packets ? cpu_us / static_cast<double>(packets) : 0.0; }
    double allocations_per_packet() const {
        return packets ? static_cast<double>(allocations) / static_cast<double>(packets) : 0.0;
    }
};

// Opens a window over packets kSteadyFrom..last on the calling thread.
class SteadyWindow {
  public:
    void at_packet(uint64_t nth, uint64_t last) {
        if (nth == kSteadyFrom) {
            started_cpu_us_ = thread_cpu_us();
            started_allocations_ = g_allocations.load();
            t_counting = true;
        }
        if (nth == last && started_cpu_us_ > 0) {
            t_counting = false;
            result_ = {thread_cpu_us() - started_cpu_us_, g_allocations.load() - started_allocations_,
                       last - kSteadyFrom};
        }
    }
    Steady result() const { return result_; }

  private:
    double started_cpu_us_ = 0;
    uint64_t started_allocations_ = 0;
    Steady result_;
};

// The anchor: the same file's packets read by libavformat on this thread.
Steady read_loop(const std::string& file, uint64_t* packets_out) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("open " + file);
    avformat_find_stream_info(format, nullptr);
    AVPacket* packet = av_packet_alloc();
    uint64_t total = 0;
    while (av_read_frame(format, packet) >= 0) {
        ++total;
        av_packet_unref(packet);
    }
    av_seek_frame(format, -1, 0, AVSEEK_FLAG_BACKWARD);
    avformat_flush(format);
    SteadyWindow window;
    uint64_t nth = 0;
    while (av_read_frame(format, packet) >= 0) {
        window.at_packet(++nth, total);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    *packets_out = total;
    return window.result();
}

// A host that takes every access unit and does nothing with it.
struct NullHost {
    std::chrono::milliseconds first_packet_pause{0};
    uint64_t last = 0;
    uint64_t packets = 0;  // the video thread's only
    SteadyWindow window;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool failed = false;

    FfiCoreCallbacks callbacks() {
        FfiCoreCallbacks c{};
        c.user_data = this;
        c.on_state = [](OvraPlayer*, int32_t state, void* u) {
            if (state != OVRA_STATE_COMPLETED && state != OVRA_STATE_ERROR) return;
            auto* self = static_cast<NullHost*>(u);
            std::lock_guard<std::mutex> lock(self->mutex);
            self->done = true;
            self->failed = state == OVRA_STATE_ERROR;
            self->ended.notify_all();
        };
        c.on_compressed_video_packet = [](OvraPlayer*, const FfiCompressedVideoPacket*, void* u) {
            auto* self = static_cast<NullHost*>(u);
            if (++self->packets == 1) std::this_thread::sleep_for(self->first_packet_pause);
            self->window.at_packet(self->packets, self->last);
        };
        return c;
    }
};

Steady play_bypass(const std::string& file, uint64_t packets, std::chrono::milliseconds first_packet_pause) {
    NullHost host;
    host.first_packet_pause = first_packet_pause;
    host.last = packets;
    FfiCoreConfig config = ovra_config_default();
    config.hwaccel = 0;
    config.host_takes_compressed_dv = 1;
    OvraPlayer* player = ovra_create(&config);
    const FfiCoreCallbacks callbacks = host.callbacks();
    ovra_set_callbacks(player, &callbacks);
    if (ovra_open(player, file.c_str()) != OVRA_OK) throw std::runtime_error("ovra_open " + file);
    ovra_play(player);
    {
        std::unique_lock<std::mutex> lock(host.mutex);
        host.ended.wait_for(lock, std::chrono::minutes(5), [&] { return host.done; });
    }
    const bool completed = host.done && !host.failed && host.packets == packets;
    ovra_stop(player);
    ovra_destroy(player);
    if (!completed) throw std::runtime_error("the bypass playback did not complete with every packet");
    return host.window.result();
}

void BM_BypassRoadAgainstReadLoop(benchmark::State& state) {
    const std::string file = ovidra::testing::build_path(OVIDRA_DOVI_BYPASS_BENCH_MEDIA);
    Steady road;
    Steady waking;
    Steady anchor;
    for (auto _ : state) {
        uint64_t packets = 0;
        anchor = read_loop(file, &packets);
        road = play_bypass(file, packets, std::chrono::milliseconds(500));
        waking = play_bypass(file, packets, std::chrono::milliseconds(0));
    }
    state.counters["road_cpu_us"] = road.cpu_per_packet();
    state.counters["road_waking_cpu_us"] = waking.cpu_per_packet();
    state.counters["anchor_cpu_us"] = anchor.cpu_per_packet();
    state.counters["road_to_anchor"] =
        anchor.cpu_per_packet() > 0 ? road.cpu_per_packet() / anchor.cpu_per_packet() : 0.0;
    state.counters["road_allocs"] = road.allocations_per_packet();
    state.counters["anchor_allocs"] = anchor.allocations_per_packet();
}

double smallest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }
double largest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

BENCHMARK(BM_BypassRoadAgainstReadLoop)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", smallest)
    ->ComputeStatistics("max", largest)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ovra_global_init();
    ovra_set_log_level(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
