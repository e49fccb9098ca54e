// Real-time playback of a 60 s 1920x1080 25 fps Dolby Vision profile 5 file in one native view
// (threaded render queue, the real clock, a presenter that only counts), in three ways in one run:
//   compressed: the access units go to the view, whose renderer decodes them (the slot-12 lane);
//   decoded:    a producer decodes them with libavcodec and hands the view decoded frames (the
//               decoded lane, as the core does);
//   ffmpeg:     `ffmpeg -i FILE -f null -` decoding the same file (the anchor).
// Counters: presented/expected frames of each lane (as the view counts them, and as pictures put
// on the presenter), and CPU seconds per second of media of each and their ratios to the anchor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/clock.h"
#include "platform/video/native_video_view.h"
#include "testing/paths/build_paths.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

extern char** environ;

namespace ovidra::video {
namespace {

using Steady = std::chrono::steady_clock;

double cpu_seconds(const rusage& usage) {
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts pictures; keeps none.
class CountingPresenter final : public Presenter {
 public:
  void show(const Ref<PixelBuffer>&) override { ++shown; }
  void remove_image() override {}
  void set_gravity(VideoGravity) override {}
  void set_color_adjustments(const ColorAdjustments&) override {}
  void set_visible(bool) override {}
  void set_frame(const Rect&) override {}
  void unmount() override {}
  std::atomic<std::uint64_t> shown{0};
};

// The core's clock: media seconds since the first call.
struct RealTimeCore {
  Steady::time_point started{};
  std::atomic<bool> running{false};
  static double clock(void* core) {
    auto* self = static_cast<RealTimeCore*>(core);
    if (!self->running.exchange(true)) self->started = Steady::now();
    return std::chrono::duration<double>(Steady::now() - self->started).count();
  }
  static void presented(void*) {}
};

struct Lane {
  double presented_share = 0;  // frames the view counted as presented
  double shown_share = 0;      // pictures the renderer put on the presenter
  double cpu_per_media_second = 0;
};

std::vector<std::uint8_t> dovi_record() {
  std::vector<std::uint8_t> record(24, 0);
  record[0] = 1;
  record[2] = 0x0A;
  record[3] = 0x0D;
  return record;
}

// Plays the file in a fresh view; `compressed` picks the lane.
Lane play(const std::string& file, bool compressed) {
  auto presenter = std::make_shared<CountingPresenter>();
  auto view = NativeVideoView::make({make_thread_queue("bench-render"), make_thread_queue("bench-main"),
                                     &runtime::system_clock(), presenter, make_thread_queue("bench-decode")},
                                    nullptr, nullptr);
  RealTimeCore core;
  view->attach_clock(&RealTimeCore::clock, &core, &RealTimeCore::presented, nullptr, nullptr, nullptr);

  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, file.c_str(), nullptr, nullptr) < 0) return {};
  avformat_find_stream_info(in, nullptr);
  const int video = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVStream* st = in->streams[video];
  const double tb = av_q2d(st->time_base);
  const std::vector<std::uint8_t> hvcc(st->codecpar->extradata, st->codecpar->extradata + st->codecpar->extradata_size);
  const std::vector<std::uint8_t> dvcc = dovi_record();
  AVCodecContext* decoder = nullptr;
  if (!compressed) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, st->codecpar);
    decoder->pkt_timebase = st->time_base;
    avcodec_open2(decoder, codec, nullptr);
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto hand_over_frames = [&] {
    while (avcodec_receive_frame(decoder, frame) == 0) {
      FfiVideoFrame f{};
      for (int i = 0; i < 3; ++i) {
        f.planes[i] = frame->data[i];
        f.linesizes[i] = frame->linesize[i];
      }
      f.pixel_format = OVRA_PIX_FMT_YUV420P10LE;
      f.width = frame->width;
      f.height = frame->height;
      f.pts = double(frame->best_effort_timestamp) * tb;
      f.color_primaries = frame->color_primaries;
      f.color_transfer = frame->color_trc;
      f.color_matrix = frame->colorspace;
      f.color_range = frame->color_range;
      view->accept_frame(&f, &core);
      av_frame_unref(frame);
    }
  };

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  std::uint64_t expected = 0;
  double media_end = 0;
  while (av_read_frame(in, packet) >= 0) {
    if (packet->stream_index == video) {
      ++expected;
      media_end = std::max(media_end, double(packet->pts + packet->duration) * tb);
      if (compressed) {
        FfiCompressedVideoPacket p{};
        p.data = packet->data;
        p.size = packet->size;
        p.pts = double(packet->pts) * tb;
        p.dts = double(packet->dts) * tb;
        p.duration = double(packet->duration) * tb;
        p.keyframe = (packet->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
        p.hvcc = hvcc.data();
        p.hvcc_size = int32_t(hvcc.size());
        p.dvcc = dvcc.data();
        p.dvcc_size = uint32_t(dvcc.size());
        p.coded_width = st->codecpar->width;
        p.coded_height = st->codecpar->height;
        p.config_generation = 1;
        view->accept_compressed_packet(&p, &core);
      } else {
        avcodec_send_packet(decoder, packet);
        hand_over_frames();
      }
    }
    av_packet_unref(packet);
  }
  if (decoder) {
    avcodec_send_packet(decoder, nullptr);
    hand_over_frames();
  }
  // The tail plays out.
  while (RealTimeCore::clock(&core) < media_end + 0.5) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  ovra_native_video_stats stats{};
  view->copy_stats(&stats);
  view->shutdown();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&in);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double played = RealTimeCore::clock(&core);
  if (expected == 0) return {};
  return {double(stats.presented_frames) / double(expected), double(presenter->shown) / double(expected),
          (cpu_seconds(after) - cpu_seconds(before)) / std::max(played, 1.0)};
}

double ffmpeg_cpu_per_media_second(const std::string& file, double media_seconds) {
  std::vector<std::string> args = {
      OVIDRA_FFMPEG_CLI, "-nostdin", "-hide_banner", "-loglevel", "error", "-i", file, "-f", "null", "-"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return 0;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return cpu_seconds(usage) / media_seconds;
}

void BM_CompressedAgainstDecodedLaneAndFfmpeg(benchmark::State& state) {
  const std::string file = ovidra::testing::build_path(OVIDRA_DOVI_BENCH_MEDIA);
  Lane compressed;
  Lane decoded;
  double ffmpeg = 0;
  for (auto _ : state) {
    compressed = play(file, true);
    decoded = play(file, false);
    ffmpeg = ffmpeg_cpu_per_media_second(file, 60.0);
  }
  state.counters["compressed_presented"] = compressed.presented_share;
  state.counters["decoded_presented"] = decoded.presented_share;
  state.counters["compressed_shown"] = compressed.shown_share;
  state.counters["decoded_shown"] = decoded.shown_share;
  state.counters["compressed_cpu_per_s"] = compressed.cpu_per_media_second;
  state.counters["decoded_cpu_per_s"] = decoded.cpu_per_media_second;
  state.counters["ffmpeg_cpu_per_s"] = ffmpeg;
  state.counters["compressed_to_ffmpeg"] = ffmpeg > 0 ? compressed.cpu_per_media_second / ffmpeg : 0.0;
  state.counters["decoded_to_ffmpeg"] = ffmpeg > 0 ? decoded.cpu_per_media_second / ffmpeg : 0.0;
}
BENCHMARK(BM_CompressedAgainstDecodedLaneAndFfmpeg)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace ovidra::video

BENCHMARK_MAIN();
