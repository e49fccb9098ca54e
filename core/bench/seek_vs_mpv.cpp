// Random seeks on one file through libOvidraCore and through mpv driven over its JSON IPC, side by
// side in interleaved rounds (the side that goes first alternates), local or from the loopback
// HTTP server (byte ranges; optionally a delay before every answer). Each round opens the file
// once per side and seeks to the same targets: the core from admission to the first picture of
// the new seek generation its host is shown, mpv from the seek command to its "playback-restart"
// event (video to the null output, audio to the null output). Per round it prints each side's
// median, the ratio core / mpv, and for a served file the requests and body bytes each side's
// session cost the server (open included; each connection's send buffer is 256 KiB); then min / median / max of the per-round ratios and
// the load average before and after. Pin it with taskset: mpv inherits the cores.
//
//   core_seek_vs_mpv FILE local|loopback [COUNT=50] [ROUNDS=5] [DELAY_MS=0] [keyframes|exact]
//
// "keyframes" (the default) asks mpv for the keyframe at or before the target, the picture the
// core shows first; "exact" for mpv's precise seek to the target.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/host/hosted_player.h"
#include "testing/http/fake_server.h"

using namespace std::chrono_literals;
using ovidra::testing::FakeServer;
using ovidra::testing::HostedPlayer;
using ovidra::testing::Recording;
using ovidra::testing::RecordingHost;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kServerSendBuffer = 256 * 1024;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

struct Side {
    std::vector<double> ms;
    std::size_t requests = 0;
    double mebibytes = 0.0;
    bool ok = false;
};

struct Served {
    FakeServer* server = nullptr;  // null: a local file
    std::string path;
};

void count_from(const Served& served, std::uint64_t bytes_before, Side* side) {
    if (!served.server) return;
    side->requests = served.server->requests_to(served.path).size();
    side->mebibytes = static_cast<double>(served.server->body_bytes_sent() - bytes_before) / 1048576.0;
}

bool shows_generation(const Recording& r, uint64_t generation) {
    for (auto it = r.video_frames.rbegin(); it != r.video_frames.rend(); ++it)
        if (static_cast<uint64_t>(it->seek_generation) == generation) return true;
    return false;
}

Side core_side(const std::string& source, const Served& served, const std::vector<double>& targets) {
    Side side;
    if (served.server) served.server->clear_requests();
    const std::uint64_t bytes_before = served.server ? served.server->body_bytes_sent() : 0;
    RecordingHost::Options options;
    options.audio.mode = ovidra::testing::AudioClockMode::kFollowVideo;
    HostedPlayer player(ovidra::testing::test_config(), options);
    if (player.open(source) != OVRA_OK || (player.play(), !player.host().wait_for_video_frames(1, 30s))) {
        std::fprintf(stderr, "core: %s did not play\n", source.c_str());
        return side;
    }
    for (double target : targets) {
        const FfiSeekAdmissionRequestV1 request{sizeof(FfiSeekAdmissionRequestV1), 1, 1, std::llround(target * 1e6), 0};
        FfiSeekAdmissionReceiptV1 receipt{};
        const auto started = Clock::now();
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
    count_from(served, bytes_before, &side);
    side.ok = true;
    return side;
}

// One mpv process and its IPC socket; events are read line by line.
class Mpv {
  public:
    Mpv(const std::string& source, const std::string& socket_path) : socket_path_(socket_path) {
        const std::string ipc = "--input-ipc-server=" + socket_path;
        const char* argv[] = {"mpv",       "--no-config",        "--really-quiet", "--vo=null",    "--ao=null",
                              "--idle=no", "--keep-open=always", ipc.c_str(),      source.c_str(), nullptr};
        child_ = fork();
        if (child_ == 0) {
            execvp("mpv", const_cast<char* const*>(argv));
            _exit(127);
        }
        for (int i = 0; i < 500 && fd_ < 0; ++i) {
            std::this_thread::sleep_for(10ms);
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                fd_ = fd;
            else
                close(fd);
        }
    }
    ~Mpv() {
        if (fd_ >= 0) {
            send(R"({"command":["quit"]})");
            close(fd_);
        }
        if (child_ > 0) {
            int status = 0;
            waitpid(child_, &status, 0);
        }
        unlink(socket_path_.c_str());
    }
    Mpv(const Mpv&) = delete;
    Mpv& operator=(const Mpv&) = delete;

    bool connected() const { return fd_ >= 0; }
    void send(const std::string& command) {
        const std::string line = command + "\n";
        if (write(fd_, line.data(), line.size()) < 0) std::perror("mpv ipc write");
    }
    // Waits for an event line naming `event`; false after `timeout`.
    bool wait_event(const char* event, std::chrono::milliseconds timeout) {
        const std::string wanted = std::string("\"event\":\"") + event + "\"";
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            std::size_t end;
            while ((end = pending_.find('\n')) != std::string::npos) {
                const std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (line.find(wanted) != std::string::npos) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[4096];
            const ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got <= 0) return false;
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }

  private:
    std::string socket_path_;
    pid_t child_ = -1;
    int fd_ = -1;
    std::string pending_;
};

Side mpv_side(const std::string& source, const Served& served, const std::vector<double>& targets, bool exact) {
    Side side;
    if (served.server) served.server->clear_requests();
    const std::uint64_t bytes_before = served.server ? served.server->body_bytes_sent() : 0;
    Mpv mpv(source, "/tmp/core_seek_vs_mpv." + std::to_string(getpid()) + ".sock");
    if (!mpv.connected() || !mpv.wait_event("playback-restart", 30s)) return side;
    for (double target : targets) {
        char command[160];
        std::snprintf(command, sizeof command, R"({"command":["seek",%.3f,"%s"]})", target,
                      exact ? "absolute+exact" : "absolute+keyframes");
        const auto started = Clock::now();
        mpv.send(command);
        if (!mpv.wait_event("playback-restart", 30s)) return side;
        side.ms.push_back(ms_since(started));
    }
    count_from(served, bytes_before, &side);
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
        std::fprintf(stderr, "usage: %s FILE local|loopback [COUNT] [ROUNDS] [DELAY_MS] [keyframes|exact]\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    const bool loopback = std::string(argv[2]) == "loopback";
    const int count = argc > 3 ? std::atoi(argv[3]) : 50;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    const int delay_ms = argc > 5 ? std::atoi(argv[5]) : 0;
    const bool exact = argc > 6 && std::string(argv[6]) == "exact";

    // A send buffer of the size a server's connection has over a real network, so that the bytes
    // counted are near the bytes a client took, not what a loopback socket soaked up unread.
    FakeServer server(FakeServer::Options{nullptr, std::chrono::seconds(7200), kServerSendBuffer});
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
    std::printf("%-6s %12s %12s %7s %9s %9s %9s %9s\n", "round", "core med ms", "mpv med ms", "ratio", "core req",
                "core MiB", "mpv req", "mpv MiB");
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        Side core, mpv;
        if (r % 2 == 0) {
            core = core_side(source, served, targets);
            mpv = mpv_side(source, served, targets, exact);
        } else {
            mpv = mpv_side(source, served, targets, exact);
            core = core_side(source, served, targets);
        }
        if (!core.ok || !mpv.ok) {
            std::fprintf(stderr, "round %d failed (core %d, mpv %d)\n", r, core.ok, mpv.ok);
            return 1;
        }
        const double ratio = median(core.ms) / median(mpv.ms);
        ratios.push_back(ratio);
        std::printf("%-6d %12.1f %12.1f %7.2f %9zu %9.1f %9zu %9.1f\n", r, median(core.ms), median(mpv.ms), ratio,
                    core.requests, core.mebibytes, mpv.requests, mpv.mebibytes);
        std::fflush(stdout);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("ratio core/mpv min=%.2f median=%.2f max=%.2f load_after=%s\n", ratios.front(), median(ratios),
                ratios.back(), load_average().c_str());
    return 0;
}
