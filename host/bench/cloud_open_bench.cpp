// Open-to-first-frame of a cloud video (open until the playing clock moves): the host resolving the source against the fake service
// and the real core reading the media over loopback, every request answered 40 ms late; and, as
// the point of comparison, `ffplay -autoexit -nodisp` reading the same media with the same
// headers from the same server (its time is start to exit with 40 ms of playout). Counters:
// requests per open.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "app/tests/shell_harness.h"
#include "cloud/credential_store.h"
#include "host/cloud_media_commands.h"
#include "host/playback_commands.h"
#include "platform/audio/virtual_device.h"
#include "platform/keychain/memory_secret_store.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/http/fake_server.h"
#include "testing/paths/build_paths.h"
#include "testing/support/temp_data_folder.h"

// Times how long one video takes to start from a loopback server, once through the host's own
// commands and once through a spawned ffplay. The fixture builds the servers, a stored login and
// the command harness, then wires them together in its constructor, so both benchmarks begin with
// everything in place. The host run has to ask the fake service for the media address and headers
// before it can read the file, while the ffplay run is handed both and skips that step. Each run
// takes its own start and stop times and reports them by hand, which keeps the set-up out of the
// result.
extern char** environ;

namespace ovidra::coreovra {
namespace {

using namespace std::chrono_literals;
using ovidra::testing::Faults;

// Added to two routes: the service's play request and the media file. A request made to the fake
// service on another path gets no delay from here.
constexpr auto kLatency = 40ms;
const char* const kToken = "pt-1";

struct CloudBench {
  CloudBench() {
    media.on("GET", "/media/film.mp4", [](const ovidra::testing::RecordedRequest& request) {
      // The file is served only to a reader that repeats the token header, so an open succeeds
      // only if the headers listed with the source reach the media request.
      if (request.header("X-Play-Token") != kToken) return ovidra::testing::Reply{.status = 403};
      return ovidra::testing::Reply{.status = 200,
                                    .headers = {},
                                    .body = {},
                                    .body_file = ovidra::testing::build_path(OVIDRA_BENCH_MEDIA),
                                    .content_type = "video/mp4",
                                    .ranges = true};
    });
    media.set_faults("GET", "/media/film.mp4", Faults{.delay = kLatency});
    fake.server().set_faults("GET", "/open/video/play", Faults{.delay = kLatency});
    fake.issue_tokens("access-bench", "refresh-bench");
    const json::Value source = {{"url", media.url("/media/film.mp4")},
                                {"definition", 2},
                                {"width", 1920},
                                {"height", 1080},
                                {"headers", {{"X-Play-Token", kToken}}}};
    // Ties the pick code the benchmark opens to the source above; the two must stay the same
    // string.
    fake.set_video_answers(
        "pc1", {.open_play = json::Value{{"state", true}, {"data", {{"video_url", json::Value::array({source})}}}}});
    // The store holds the same token pair the fake service was told to issue, with an expiry two
    // hours ahead, so the timed open starts from an existing login.
    auto secrets = std::make_shared<keychain::MemorySecretStore>();
    const std::uint64_t now = runtime::unix_seconds(runtime::system_clock()).value_or(0);
    (void)cloud115::store_persisted_token(*secrets, {"access-bench", "refresh-bench", now + 7200});
    cloud115::CloudSettings settings;
    settings.endpoints = fake.endpoints();
    settings.secrets = secrets;
    settings.data_folder = home.app_data_dir();
    harness.state.cloud115 = std::make_shared<cloud115::Cloud115State>(std::move(settings));
    harness.state.playback_cores = PlaybackCoreRegistry(CoreHostEnvironment{
        [] { return std::optional<std::filesystem::path>(ovidra::testing::build_path(OVIDRA_PROGRAM_PATH)); }, &device,
        nullptr});
  }

  static void bind(command::CommandBodies& bound, app::RuntimeState& state) {
    register_playback_commands(bound, state.playback_cores);
    register_cloud_media_commands(bound, state.playback_cores, state.cloud115);
  }

  json::Value call(std::string_view command, const json::Value& args = json::Value::object()) {
    app::testing::Answer answer = harness.answer(command, args.dump(), "player-1");
    const auto* value = std::get_if<json::Value>(&answer);
    return value != nullptr ? *value : json::Value(nullptr);
  }

  // Order matters: members are destroyed in reverse, so the harness, whose state holds a pointer
  // to the device and the endpoints of the fake service, goes before the device, the servers and
  // the data folder.
  ovidra::testing::TempDataFolder home;
  ovidra::testing::FakeCloud fake{std::chrono::seconds(600)};
  ovidra::testing::FakeServer media{ovidra::testing::FakeServer::Options{nullptr, std::chrono::seconds(600)}};
  audio::VirtualAudioDevice device{{audio::VirtualAudioDevice::Pace::kRealTime}};
  app::testing::ShellHarness harness{bind};
};

void BM_HostCloudOpenToFirstFrame(benchmark::State& state) {
  CloudBench bench;
  for (auto _ : state) {
    // Both logs are emptied so the counter covers this open alone.
    bench.fake.server().clear_requests();
    bench.media.clear_requests();
    const auto started = std::chrono::steady_clock::now();
    const json::Value opened = bench.call("open_playback_core_cloud_media",
                                          {{"pickCode", "pc1"}, {"fileName", "film.mp4"}, {"refreshSource", true}});
    if (opened["state"] != "ready") {
      state.SkipWithError("the cloud open failed");
      break;
    }
    bench.call("play_playback_core");
    // The first frame is out once the clock moves (this build has no native video view to ask).
    const auto deadline = started + 30s;
    // Polled about every 2 ms, so the measured time can run past the real start by that much plus
    // one status call.
    for (;;) {
      const json::Value status = bench.call("get_playback_core_status");
      if (status["state"] == "playing" && status["currentTime"] > 0.0) break;
      if (std::chrono::steady_clock::now() > deadline) {
        state.SkipWithError("playback never started");
        // Returns because a break here would leave only the polling loop and go on to record a
        // time.
        return;
      }
      std::this_thread::sleep_for(2ms);
    }
    // Taken before the close command, whose cost is therefore left out.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    state.counters["requests"] = double(bench.fake.requests().size() + bench.media.requests().size());
    bench.call("close_playback_core");
  }
}

void BM_FfplayOpenThroughTheSameServer(benchmark::State& state) {
  CloudBench bench;
  const std::string headers = "Referer: https://115.com/\r\nX-Play-Token: " + std::string(kToken) + "\r\n";
  const std::string url = bench.media.url("/media/film.mp4");
  std::vector<std::string> args = {"/usr/bin/ffplay", "-hide_banner", "-loglevel", "error",
                                   "-autoexit",       "-nodisp",      "-t",        "0.04",
                                   "-headers",        headers,        url};
  // These pointers refer into the strings of `args`, which must not be changed or resized until
  // the last spawn. The null entry ends the list, as posix_spawn requires.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  for (auto _ : state) {
    bench.media.clear_requests();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = -1;
    // Starts non-zero so that a failed spawn, which never reaches waitpid, is reported as a
    // failure too.
    int status = 1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (status != 0) state.SkipWithError("ffplay failed");
    state.counters["requests"] = double(bench.media.requests().size());
  }
}

// With one iteration per repetition, the function runs afresh five times, each with a new fixture,
// so no open profits from an earlier one's session. Only the aggregates over the five are printed.
BENCHMARK(BM_HostCloudOpenToFirstFrame)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfplayOpenThroughTheSameServer)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ovidra::coreovra

BENCHMARK_MAIN();
