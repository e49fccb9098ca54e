// Audio-window preparation for a 30-minute local film: the pipeline's extraction (its own process
// group, bounded output capture, the blocking pool) against the same ffmpeg command spawned alone.
// The goal is at most 1.1 times the lone command. Both cut the minute at 15:00 to 16 kHz mono WAV.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "subtitles/ai/ai_tools.h"
#include "testing/support/temp_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path kFfmpeg = "/usr/bin/ffmpeg";
constexpr double kWindowStart = 900.0;
constexpr double kWindowSeconds = 60.0;

// The 30-minute film, generated once per run.
const fs::path& film() {
  static ovidra::testing::TempFolder folder;
  static const fs::path path = [] {
    const fs::path file = folder.path() / "film-30min.mkv";
    const std::string generate = kFfmpeg.string() +
                                 " -v error -f lavfi -i testsrc2=size=320x180:rate=10:duration=1800"
                                 " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1800"
                                 " -c:v libx264 -preset ultrafast -g 50 -c:a aac -y '" +
                                 file.string() + "' < /dev/null";
    if (std::system(generate.c_str()) != 0) std::abort();
    return file;
  }();
  return path;
}

fs::path output_wav() { return film().parent_path() / "window.wav"; }

void BM_PipelineAudioWindow(benchmark::State& state) {
  const ovidra::runtime::SharedFlag cancel;
  const std::string location = film().string();  // generated before the timing starts
  for (auto _ : state) {
    const auto failed = ovidra::ai_subtitles::extract_audio_window(kFfmpeg, location, "", output_wav(), kWindowStart,
                                                                   kWindowSeconds, cancel);
    if (failed) state.SkipWithError(failed->message.c_str());
  }
}
BENCHMARK(BM_PipelineAudioWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

// The same argv, stdin from /dev/null and output discarded, waited for directly.
void BM_FfmpegAlone(benchmark::State& state) {
  std::vector<std::string> args =
      ovidra::ai_subtitles::audio_window_arguments(film().string(), "", output_wav(), kWindowStart, kWindowSeconds);
  args.insert(args.begin(), kFfmpeg.string());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      state.SkipWithError("ffmpeg failed");
  }
}
BENCHMARK(BM_FfmpegAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
