// A generated Blu-ray image over the loopback fake: reading the whole main title through the range
// cache (open included, no decoding) against `curl` fetching the same image from the same fake. The
// lines after the table give the medians, the time ratio (goal <= 1.1), the requests and the bytes
// fetched per title byte, and where the time goes: the remote open alone and the same read of the
// local image.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/packet.h>
}

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/media/bench/median_reporter.h"
#include "core/media/bluray/bluray_context.h"
#include "core/media/demuxer_context.h"
#include "core/media/tests/player_config.h"
#include "testing/http/fake_server.h"
#include "testing/paths/build_paths.h"

// Measures four cases that share one lazily started loopback server, and keeps its results in two
// places: wall times go to the MedianReporter, traffic counts to g_fetched. Each remote title read
// clears the server's request log first and sums it afterwards, so the traffic that main prints
// belongs to the last repetition and isn't a median. This relies on the benchmarks running one
// after another, since any other request to the server in between would be counted too. main
// checks that the image is readable before anything starts.
extern char** environ;

namespace {

constexpr int kRepetitions = 10;
const std::string kImage = ovidra::testing::build_path(OVIDRA_BLURAY_FIXTURE_DIR) + "/main.iso";

// The server starts on the first call and is deliberately left undeleted, so it stays up for every
// benchmark and no destructor runs at process exit.
ovidra::testing::FakeServer& server() {
    static ovidra::testing::FakeServer* s = [] {
        auto* fake =
            new ovidra::testing::FakeServer(ovidra::testing::FakeServer::Options{nullptr, std::chrono::hours(1)});
        fake->serve_file("/main.iso", kImage);
        return fake;
    }();
    return *s;
}

// Figures of the latest remote title read, overwritten by each repetition and not added up. A
// title_bytes of 0 means there is nothing to report, and main then skips the line.
struct Fetched {
    double requests = 0;
    double bytes = 0;
    double title_bytes = 0;
} g_fetched;

// Adds up the lengths of the ranges asked for, taken from the logged Range headers, so it counts
// what was requested and not what was delivered.
int64_t requested_bytes() {
    int64_t total = 0;
    for (const auto& r : server().requests()) {
        long long a = -1, b = -1;
        // Both ends of an HTTP range are inclusive, hence the 1: "bytes=0-65535" adds 65536. A
        // request without a Range header, or with an open end such as "bytes=100-", doesn't yield
        // two numbers and adds nothing.
        if (std::sscanf(r.header("Range").c_str(), "bytes=%lld-%lld", &a, &b) == 2) total += b - a + 1;
    }
    return total;
}

// Opens `url` and reads the whole title when `read_title` is set; false when the open failed.
bool open_and_read(const std::string& url, bool read_title, double* title_bytes) {
    const FfiCoreConfig config = ovra::media::testing::default_config();
    auto d = std::make_unique<OvraDemuxerContext>();
    if (ovra_demuxer_open(d.get(), url.c_str(), &config) != 0) return false;
    if (read_title) {
        AVPacket* packet = av_packet_alloc();
        while (ovra_demuxer_read(d.get(), packet, nullptr) == 0) av_packet_unref(packet);
        av_packet_free(&packet);
    }
    // The cast is unchecked, so the source must be one that opens as a Blu-ray image. The size is
    // read before the close, while the demuxer still holds its IO context; without a context it is
    // reported as 0.
    const auto* ctx = static_cast<const ovra::media::bluray::BlurayStreamContext*>(d->open.custom_io_context);
    if (title_bytes) *title_bytes = ctx ? static_cast<double>(ctx->title_size) : 0.0;
    ovra_demuxer_close(d.get());
    return true;
}

void BM_BlurayRemoteTitleRead(benchmark::State& state) {
    // Asking for the URL before the loop keeps the start of the server out of the measured time.
    const std::string url = server().url("/main.iso");
    for (auto _ : state) {
        // The log is emptied before the open, so the requests made by the open count as part of
        // the title read.
        server().clear_requests();
        if (!open_and_read(url, true, &g_fetched.title_bytes)) {
            state.SkipWithError("open failed");
            return;
        }
        g_fetched.requests = static_cast<double>(server().requests().size());
        g_fetched.bytes = static_cast<double>(requested_bytes());
    }
}

// Where the remote read's time goes: its open alone, and the same read of the local image.
void BM_BlurayRemoteOpen(benchmark::State& state) {
    const std::string url = server().url("/main.iso");
    for (auto _ : state) {
        if (!open_and_read(url, false, nullptr)) state.SkipWithError("open failed");
    }
}

// Takes the same path through open_and_read as the remote case, only with a file path, so the gap
// between the two shows the cost of the remote access.
void BM_BlurayLocalTitleRead(benchmark::State& state) {
    for (auto _ : state) {
        if (!open_and_read(kImage, true, nullptr)) state.SkipWithError("open failed");
    }
}

void BM_CurlSameImage(benchmark::State& state) {
    std::string url = server().url("/main.iso");
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // The list must be complete before pointers are taken from it: argv points into these
        // strings, and a vector that grew later would move them. posix_spawn wants mutable char
        // pointers, hence data() on non-const strings.
        std::vector<std::string> args = {OVIDRA_CURL, "-s", "-o", "/dev/null", url};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, OVIDRA_CURL, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // The order matters: pid is only meaningful once the spawn succeeded, and status only once
        // waitpid returned that pid. An end by signal counts as a failure, like a non-zero exit
        // code.
        if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
}

// Wall time is used because curl runs in a child process and the remote read spends time waiting,
// neither of which shows in this process's CPU time.
#define SINGLE_SHOT(name) \
    BENCHMARK(name)->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond)->UseRealTime()
SINGLE_SHOT(BM_BlurayRemoteTitleRead);
SINGLE_SHOT(BM_CurlSameImage);
SINGLE_SHOT(BM_BlurayRemoteOpen);
SINGLE_SHOT(BM_BlurayLocalTitleRead);

}  // namespace

int main(int argc, char** argv) {
    // Stops early with a hint on what to build, where otherwise each benchmark would fail by
    // itself.
    if (access(kImage.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "the Blu-ray fixtures are missing: build the target ovidra_fixtures_bluray first\n");
        return 1;
    }
    ovra::media::bench::MedianReporter reporter;
    if (!ovra::media::bench::run_for_medians(argc, argv, reporter)) return 1;
    const double ours = reporter.median("BM_BlurayRemoteTitleRead"), curl = reporter.median("BM_CurlSameImage");
    if (ours > 0 && curl > 0) {
        std::printf("median whole-title read %.1f ms, curl of the image %.1f ms, ratio %.3f (goal <= 1.1)\n", ours,
                    curl, ours / curl);
    }
    const double open = reporter.median("BM_BlurayRemoteOpen"), local = reporter.median("BM_BlurayLocalTitleRead");
    if (open > 0 && local > 0) {
        std::printf("median remote open alone %.1f ms, the same whole-title read of the local image %.1f ms\n", open,
                    local);
    }
    // The guard avoids a division by zero when the remote title read was filtered out. Fetching
    // 1,050,000 bytes for a title of 1,000,000 gives 1.050; the part above 1 includes what the
    // open had to read.
    if (g_fetched.title_bytes > 0) {
        std::printf("requests %.0f, bytes fetched %.0f, title bytes %.0f, fetched / title %.3f\n", g_fetched.requests,
                    g_fetched.bytes, g_fetched.title_bytes, g_fetched.bytes / g_fetched.title_bytes);
    }
    return 0;
}
