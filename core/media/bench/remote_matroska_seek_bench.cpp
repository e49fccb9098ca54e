// Remote Matroska seeks, admission to the first picture shown, on the Matroska variants served by
// the loopback server, unthrottled and at 2 MB/s, against two peers over the same server in the
// same run: an in-process libavformat/libavcodec reader (opened once; av_seek_frame backwards,
// decoded to its first frame, and in a second row decoded on to the first frame at or after the
// target, as the core shows it; a third row does the latter with the core's own format options and
// its video decoder's threads and flags, so that what is left between it and the core is the
// engine's) and `ffmpeg -ss T -i URL -frames:v 1 -f null -` less the same command without -ss
// (process start and open). 50 random targets per file and speed (10 for the CLI). Prints
// min/median/p95/max in milliseconds, the core's failure rate, the ratio of the core's median to
// each in-process row's (goal: at most 1.0), and per seek the HTTP requests the server saw (core
// and peer, counted up to the first frame) and the bytes the peer's IO read.
//
// Reading the 2 MB/s rows: the server's throttle sends each answer in bursts of a twentieth of
// the rate every 50 ms, the first at once. A reader that asks for a new range per seek gets its
// first 100 kB unthrottled, and a seek that finds the core's read thread blocked in a read of the
// running answer waits for the next burst (25 ms on average).
//
//   core_media_remote_matroska_seek_bench [COUNT]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
}

#include "testing/host/hosted_player.h"
#include "testing/http/fake_server.h"
#include "testing/paths/build_paths.h"

using namespace std::chrono_literals;
using ovidra::testing::FakeServer;
using ovidra::testing::HostedPlayer;
using ovidra::testing::Recording;
using ovidra::testing::RecordingHost;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(fraction * static_cast<double>(values.size()));
    const std::size_t at = rank < 1.0 ? 0 : static_cast<std::size_t>(rank) - 1;  // fraction 0: the minimum
    return values[std::min(at, values.size() - 1)];
}

std::vector<double> targets(int count, double duration, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> draw(0.5, duration - 1.0);
    std::vector<double> out;
    for (int i = 0; i < count; ++i) out.push_back(std::round(draw(random) * 1000.0) / 1000.0);
    return out;
}

struct Timings {
    std::vector<double> ms;
    int failed = 0;
    double requests = 0.0;   // per seek
    double kilobytes = NAN;  // read per seek, where the bench can see it
};

struct Served {
    FakeServer& server;
    std::string path;
    std::string url;
};

double mean(const std::vector<double>& values) {
    double sum = 0.0;
    for (double v : values) sum += v;
    return values.empty() ? NAN : sum / static_cast<double>(values.size());
}

Timings core_seeks(const Served& served, const std::vector<double>& points) {
    Timings t;
    RecordingHost::Options options;
    options.audio.mode = ovidra::testing::AudioClockMode::kFollowVideo;
    HostedPlayer player(ovidra::testing::test_config(), options);
    if (player.open(served.url) != OVRA_OK) {
        t.failed = static_cast<int>(points.size());
        return t;
    }
    player.play();
    player.host().wait_for_video_frames(1, 30s);
    std::vector<double> requests;
    for (double target : points) {
        served.server.clear_requests();
        const FfiSeekAdmissionRequestV1 request{sizeof(FfiSeekAdmissionRequestV1), 1, 1, std::llround(target * 1e6), 0};
        FfiSeekAdmissionReceiptV1 receipt{};
        const auto started = Clock::now();
        if (ovra_admit_seek_v1(player.get(), &request, &receipt) != OVRA_OK) {
            ++t.failed;
            continue;
        }
        player.host().reset_audio();
        bool failed = false;
        const bool shown = player.host().wait_until(
            [&](const Recording& r) {
                for (const auto& s : r.seek_receipts)
                    if (s.operation_id == receipt.operation_id && s.terminal_kind != OVRA_SEEK_LANDED) failed = true;
                if (failed) return true;
                for (const auto& f : r.video_frames)
                    if (static_cast<uint64_t>(f.seek_generation) == receipt.seek_generation) return true;
                return false;
            },
            30s);
        if (shown && !failed)
            t.ms.push_back(ms_since(started));
        else
            ++t.failed;
        requests.push_back(static_cast<double>(served.server.requests_to(served.path).size()));
        player.host().clear();
    }
    t.requests = mean(requests);
    return t;
}

enum class PeerStop { kFirstFrame, kTarget };
enum class PeerSettings { kDefaults, kAsCore };

// The core's video decoder settings for a stream below 1920 pixels: threads by its policy
// (1 under 3 processors, else half of them, at most 2), frame and slice threading, corrupt
// frames shown, errors ignored.
void use_core_decoder_settings(AVCodecContext* decoder) {
    const int cpus = av_cpu_count();
    decoder->thread_count = cpus < 3 ? 1 : std::min(cpus / 2, 2);
    decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    decoder->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
    decoder->flags2 |= AV_CODEC_FLAG2_SHOW_ALL;
    decoder->err_recognition = AV_EF_IGNORE_ERR;
}

// Opened once; each target: av_seek_frame backwards on the video stream, then decode to a frame
// (the first one, or the first at or after the target).
Timings libav_seeks(const Served& served, const std::vector<double>& points, PeerStop stop, PeerSettings settings) {
    Timings t;
    AVFormatContext* format = nullptr;
    AVDictionary* format_options = nullptr;
    if (settings == PeerSettings::kAsCore) {
        const FfiCoreConfig config = ovidra::testing::test_config();
        ovra_build_format_options(&format_options, &config);
    }
    const int opened = avformat_open_input(&format, served.url.c_str(), nullptr, &format_options);
    av_dict_free(&format_options);
    if (opened < 0 || avformat_find_stream_info(format, nullptr) < 0) return t;
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(format->streams[video]->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, format->streams[video]->codecpar);
    if (settings == PeerSettings::kAsCore) use_core_decoder_settings(decoder);
    avcodec_open2(decoder, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const AVRational tb = format->streams[video]->time_base;
    std::vector<double> requests;
    std::vector<double> kilobytes;
    for (double target : points) {
        served.server.clear_requests();
        const int64_t bytes_before = format->pb->bytes_read;
        const auto started = Clock::now();
        bool decoded = false;
        if (av_seek_frame(format, video, std::llround(target / av_q2d(tb)), AVSEEK_FLAG_BACKWARD) >= 0) {
            avcodec_flush_buffers(decoder);
            while (!decoded && av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == video && avcodec_send_packet(decoder, packet) >= 0) {
                    while (!decoded && avcodec_receive_frame(decoder, frame) >= 0) {
                        const double at = static_cast<double>(frame->best_effort_timestamp) * av_q2d(tb);
                        decoded = stop == PeerStop::kFirstFrame || frame->best_effort_timestamp == AV_NOPTS_VALUE ||
                                  at >= target;
                        av_frame_unref(frame);
                    }
                }
                av_packet_unref(packet);
            }
        }
        if (decoded)
            t.ms.push_back(ms_since(started));
        else
            ++t.failed;
        requests.push_back(static_cast<double>(served.server.requests_to(served.path).size()));
        kilobytes.push_back(static_cast<double>(format->pb->bytes_read - bytes_before) / 1024.0);
    }
    t.requests = mean(requests);
    t.kilobytes = mean(kilobytes);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return t;
}

// Wall time of the ffmpeg CLI decoding one frame, with or without -ss.
double cli_ms(const std::string& url, const double* target) {
    char position[32];
    std::vector<const char*> argv = {OVIDRA_FFMPEG, "-nostdin", "-hide_banner", "-loglevel", "error"};
    if (target) {
        std::snprintf(position, sizeof position, "%.3f", *target);
        argv.insert(argv.end(), {"-ss", position});
    }
    argv.insert(argv.end(), {"-i", url.c_str(), "-frames:v", "1", "-f", "null", "-", nullptr});
    const auto started = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms_since(started) : NAN;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 50;
    const char* const files[] = {"cues_end.mkv", "cues_front.mkv", "no_cues.mkv", "cues_damaged.mkv"};
    FakeServer server(FakeServer::Options{nullptr, std::chrono::seconds(7200)});
    std::printf("%-18s %-8s %28s %8s %8s %-8s %28s %7s %8s %8s %22s\n", "file", "speed", "core min/med/p95/max ms",
                "core -7", "core req", "peer", "libav min/med/p95/max ms", "ratio", "peer req", "peer kB",
                "ffmpeg -ss median ms");
    for (const char* file : files) {
        const std::string path = std::string("/") + file;
        server.serve_file(path, ovidra::testing::build_path(OVIDRA_MATROSKA_FIXTURE_DIR) + "/" + file,
                          "video/x-matroska");
        for (std::size_t speed : {std::size_t{0}, std::size_t{2'000'000}}) {
            ovidra::testing::Faults faults;
            faults.bytes_per_second = speed;
            server.set_faults("GET", path, faults);
            const std::string url = server.url(path);
            const Served served{server, path, url};
            const std::vector<double> points = targets(count, 60.0, 20261217);
            const Timings core = core_seeks(served, points);
            const Timings peer = libav_seeks(served, points, PeerStop::kFirstFrame, PeerSettings::kDefaults);
            const Timings peer_at_target = libav_seeks(served, points, PeerStop::kTarget, PeerSettings::kDefaults);
            const Timings peer_as_core = libav_seeks(served, points, PeerStop::kTarget, PeerSettings::kAsCore);
            std::vector<double> cli;
            std::vector<double> plain;
            for (int i = 0; i < 3; ++i) plain.push_back(cli_ms(url, nullptr));
            const double baseline = percentile(plain, 0.5);
            for (int i = 0; i < std::min(count, 10); ++i)
                cli.push_back(cli_ms(url, &points[static_cast<std::size_t>(i)]) - baseline);
            const double ours = percentile(core.ms, 0.5);
            char core_text[64];
            std::snprintf(core_text, sizeof core_text, "%.1f/%.1f/%.1f/%.1f", percentile(core.ms, 0.0), ours,
                          percentile(core.ms, 0.95), percentile(core.ms, 1.0));
            const struct {
                const char* name;
                const Timings& t;
            } peers[] = {{"first", peer}, {"target", peer_at_target}, {"as-core", peer_as_core}};
            for (const auto& row : peers) {
                const double theirs = percentile(row.t.ms, 0.5);
                char peer_text[64];
                std::snprintf(peer_text, sizeof peer_text, "%.1f/%.1f/%.1f/%.1f", percentile(row.t.ms, 0.0), theirs,
                              percentile(row.t.ms, 0.95), percentile(row.t.ms, 1.0));
                std::printf("%-18s %-8s %28s %7.0f%% %8.2f %-8s %28s %7.2f %8.2f %8.1f %22.1f\n", file,
                            speed ? "2MB/s" : "loopback", core_text,
                            100.0 * core.failed / static_cast<double>(points.size()), core.requests, row.name,
                            peer_text, ours / theirs, row.t.requests, row.t.kilobytes, percentile(cli, 0.5));
            }
            std::fflush(stdout);
        }
    }
    return 0;
}
