// Playing a 60 s 1920×1080 30 fps H.264/AAC file through the host — the dispatcher as the page
// calls it, the real core, the virtual audio device in real time — and, in the same run, the
// ffmpeg CLI decoding the same file at real-time speed (`ffmpeg -re -i FILE -f null -`) as the
// point of comparison. Counters: CPU seconds per second of playback and peak resident memory of
// each, and their ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "host/bench/bench_player_host.h"
#include "testing/paths/build_paths.h"

extern char** environ;

namespace ovidra::coreovra {
namespace {

double cpu_seconds(const rusage& usage) {
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Measured {
  double cpu_per_second = 0.0;
  double peak_mib = 0.0;
};

Measured play_through_host(const std::string& file) {
  BenchPlayerHost host;
  audio::VirtualAudioDevice& device = host.device();

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto started = std::chrono::steady_clock::now();
  host.status("open_playback_core_media", json::Value{{"path", file}}.dump());
  host.status("play_playback_core");
  double media_seconds = 0.0;
  while (std::chrono::steady_clock::now() - started < std::chrono::seconds(90)) {
    const json::Value now = host.status("get_playback_core_status");
    if (!now.is_object() || now["state"] == "completed" || now["state"] == "error") break;
    media_seconds = now["currentTime"].get<double>();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  host.status("close_playback_core");
  const double played = std::max(device.played().seconds, media_seconds);
  return {(cpu_seconds(after) - cpu_seconds(before)) / played, double(after.ru_maxrss) / 1024.0};
}

Measured decode_with_ffmpeg(const std::string& file) {
  std::vector<std::string> args = {
      OVIDRA_FFMPEG_CLI, "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-i", file, "-f", "null", "-"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const auto started = std::chrono::steady_clock::now();
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return {};
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return {cpu_seconds(usage) / wall, double(usage.ru_maxrss) / 1024.0};
}

void BM_PlaybackAgainstFfmpeg(benchmark::State& state) {
  const std::string file = ovidra::testing::build_path(OVIDRA_BENCH_MEDIA);
  Measured host;
  Measured ffmpeg;
  for (auto _ : state) {
    host = play_through_host(file);
    ffmpeg = decode_with_ffmpeg(file);
  }
  state.counters["host_cpu_per_s"] = host.cpu_per_second;
  state.counters["ffmpeg_cpu_per_s"] = ffmpeg.cpu_per_second;
  state.counters["cpu_ratio"] = ffmpeg.cpu_per_second > 0 ? host.cpu_per_second / ffmpeg.cpu_per_second : 0.0;
  state.counters["host_peak_mib"] = host.peak_mib;
  state.counters["ffmpeg_peak_mib"] = ffmpeg.peak_mib;
  state.counters["peak_ratio"] = ffmpeg.peak_mib > 0 ? host.peak_mib / ffmpeg.peak_mib : 0.0;
}
BENCHMARK(BM_PlaybackAgainstFfmpeg)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace ovidra::coreovra

BENCHMARK_MAIN();
