// End to end: the real libOvidraCore, bound where the program finds it, playing the generated
// fixtures through the dispatcher as the page calls it, on the virtual device in real time.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "app/tests/shell_harness.h"
#include "common/process/process_runner.h"
#include "host/core_global_lease.h"
#include "host/core_session.h"
#include "host/playback_commands.h"
#include "host/preview_worker.h"
#include "host/video_frame_commands.h"
#include "testing/http/fake_server.h"
#include "testing/paths/build_paths.h"
#include "testing/support/refused_port.h"
#include "testing/support/temp_folder.h"
#include "platform/audio/virtual_device.h"
#include "platform/stills/poster_worker.h"
#include "platform/video/native_video_output.h"
#include "platform/video/native_video_view.h"
#include "platform/video/tests/colour_difference.h"
#include "platform/video/tests/hdr_patches.h"

namespace ovidra::coreovra {
namespace {

const std::string kFixtures = ovidra::testing::build_path(OVIDRA_FIXTURE_DIR);
const std::filesystem::path kProgram = ovidra::testing::build_path(OVIDRA_PROGRAM_PATH);  // the core is found from here

class RealCore : public ::testing::Test {
 protected:
  explicit RealCore(audio::VirtualAudioDevice::Options device = {audio::VirtualAudioDevice::Pace::kRealTime})
      : device_(device), harness_(bind) {
    harness_.state.playback_cores = PlaybackCoreRegistry(environment());
  }

  // Where the program finds the core, playing on this test's device.
  CoreHostEnvironment environment() {
    return CoreHostEnvironment{[] { return std::optional(kProgram); }, &device_, nullptr};
  }

  static void bind(command::CommandBodies& bound, app::RuntimeState& state) {
    register_playback_commands(bound, state.playback_cores);
    register_video_frame_commands(bound, state.playback_cores);
  }

  json::Value call(std::string_view command, const json::Value& args = json::Value::object()) {
    app::testing::Answer answer = harness_.answer(command, args.dump(), "player-1");
    if (auto* value = std::get_if<json::Value>(&answer)) return *value;
    if (auto* error = std::get_if<CommandError>(&answer)) ADD_FAILURE() << command << ": " << error->message;
    return nullptr;
  }

  // Polls the status until `predicate` holds or 20 s pass.
  json::Value status_until(const std::function<bool(const json::Value&)>& predicate) {
    json::Value status;
    for (int i = 0; i < 400; ++i) {
      status = call("get_playback_core_status");
      if (predicate(status)) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "status never matched: " << status.dump();
    return status;
  }

  // The time of the newest picture the core delivered (NaN before the first).
  double picture_time() {
    const app::testing::Answer answer = harness_.answer("get_playback_core_video_frame", "{}", "player-1");
    json::Value frame;
    if (auto* value = std::get_if<json::Value>(&answer)) frame = *value;
    if (auto* bytes = std::get_if<app::testing::BinaryReply>(&answer))
      frame = json::Value::parse(std::string(bytes->bytes.begin(), bytes->bytes.end()));
    return frame.is_object() && frame["pts"].is_number() ? double(frame["pts"]) : std::nan("");
  }

  audio::VirtualAudioDevice device_;
  app::testing::ShellHarness harness_;
};

// A device that takes its sound 0.4 s before playing it, as a sound card or server does.
class RealCoreOnADelayedDevice : public RealCore {
 protected:
  RealCoreOnADelayedDevice() : RealCore({audio::VirtualAudioDevice::Pace::kRealTime, false, 0.4}) {}
  // The media seconds heard so far (the fixture's sound starts at 0).
  double heard() { return device_.played().seconds - device_.unheard_seconds(); }
};

// The core's clock is the sound heard, not the sound handed to the device: on a device 0.4 s
// deep, a clock fed the end of each buffer taken would run 0.4 s ahead of the listener.
TEST_F(RealCoreOnADelayedDevice, TheClockIsTheSoundHeardNotTheSoundTakenByTheDevice) {
  ASSERT_EQ(call("open_playback_core_media", {{"path", kFixtures + "/h264_aac.mp4"}})["state"], "ready");
  call("play_playback_core");
  status_until([](const json::Value& s) { return s["state"] == "playing" && s["currentTime"] > 1.0; });
  std::vector<double> ahead;  // clock less the sound heard, s
  for (int i = 0; i < 15; ++i) {
    const double heard_before = heard();
    const double clock = call("get_playback_core_status")["currentTime"];
    const double heard_after = heard();
    EXPECT_LE(clock, heard_after + 0.05) << "the clock never runs ahead of the sound heard";
    ahead.push_back(clock - heard_before);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GT(device_.unheard_seconds(), 0.2) << "the device holds sound not heard yet";
  std::sort(ahead.begin(), ahead.end());
  EXPECT_GT(ahead[ahead.size() / 2], -0.15) << "and it keeps up with it";

  call("pause_playback_core");
  status_until([](const json::Value& s) { return s["state"] == "paused"; });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double paused_clock = call("get_playback_core_status")["currentTime"];
  EXPECT_NEAR(paused_clock, heard(), 0.05) << "paused, the clock stands where the sound stopped";
}

TEST_F(RealCore, TheSnapshotSaysWhileTheSoundOutputIsLost) {
  ASSERT_EQ(call("open_playback_core_media", {{"path", kFixtures + "/h264_aac.mp4"}})["state"], "ready");
  call("play_playback_core");
  const json::Value playing =
      status_until([](const json::Value& s) { return s["state"] == "playing" && s["currentTime"] > 0.3; });
  EXPECT_EQ(playing["audioOutputLost"], false);
  device_.set_faults({.disconnected = true});
  const json::Value lost = status_until([](const json::Value& s) { return s["audioOutputLost"] == true; });
  EXPECT_EQ(lost["state"], "playing") << "playback goes on without the sound output";
  device_.set_faults({});
  status_until([](const json::Value& s) { return s["audioOutputLost"] == false; });
}

TEST_F(RealCore, PlaysTheMp4InStepWithTheDevicesAudio) {
  const json::Value opened = call("open_playback_core_media", {{"path", kFixtures + "/h264_aac.mp4"}});
  ASSERT_EQ(opened["state"], "ready");
  EXPECT_EQ(opened["libraryPath"], (kProgram.parent_path().parent_path() / "Resources/libOvidraCore.so").string());

  call("play_playback_core");
  const json::Value playing =
      status_until([](const json::Value& s) { return s["state"] == "playing" && s["currentTime"] > 0.5; });
  EXPECT_EQ(playing["firstAudioFrame"], true);
  EXPECT_EQ(playing["silentAudioOutput"], true) << "the virtual device reaches no sound hardware";
  // The buffered end holds while the newest picture is within half a second of the clock, which a
  // loaded machine's first pictures may not be.
  const json::Value buffered = status_until([](const json::Value& s) { return !s["bufferedUntil"].is_null(); });
  EXPECT_FALSE(buffered["bufferedUntil"].is_null()) << "video frames are delivered";
  const double time0 = buffered["currentTime"];
  const double played0 = device_.played().seconds;
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const double time1 = call("get_playback_core_status")["currentTime"];
  const double played1 = device_.played().seconds;
  EXPECT_GT(time1 - time0, 1.0) << "playback moves on";
  EXPECT_NEAR(time1 - time0, played1 - played0, 0.1) << "the core's clock follows the device's play-out";

  call("pause_playback_core");
  status_until([](const json::Value& s) { return s["state"] == "paused"; });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double paused_at = device_.played().seconds;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(device_.played().seconds, paused_at) << "nothing plays while paused";

  call("set_playback_core_volume", {{"volume", 0.5}});
  EXPECT_EQ(device_.played().last_volume, 0.5f);
  call("set_playback_core_rate", {{"rate", 2.0}});
  EXPECT_EQ(device_.played().last_rate, 2.0f);
  EXPECT_EQ(call("get_playback_core_status")["rate"], 2.0);
  call("set_playback_core_rate", {{"rate", 1.0}});
  call("play_playback_core");
  status_until([&](const json::Value& s) { return s["state"] == "playing" && device_.played().seconds > paused_at; });

  const json::Value closed = call("close_playback_core");
  EXPECT_EQ(closed["message"], "Ovidra Core 会话已释放");
  EXPECT_FALSE(core_session_is_active());
  const std::string library = opened["libraryPath"];
  EXPECT_EQ(dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library was unloaded";
}

TEST_F(RealCore, SeekToTwoSecondsLandsAndTheStatusShowsTheNewPosition) {
  ASSERT_EQ(call("open_playback_core_media", {{"path", kFixtures + "/h264_aac.mp4"}})["state"], "ready");
  for (const bool playing : {false, true}) {
    SCOPED_TRACE(playing ? "playing" : "ready");
    if (playing) {
      call("play_playback_core");
      status_until([](const json::Value& s) { return s["state"] == "playing" && s["currentTime"] > 0.3; });
    }
    const json::Value landed = call("seek_playback_core", {{"position", 2.0}});
    ASSERT_FALSE(landed.is_null());
    // Usually at once; the bound only keeps a loaded machine from failing the check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    json::Value status = landed;
    while (!(status["currentTime"].is_number() && double(status["currentTime"]) >= 2.0) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      status = call("get_playback_core_status");
    }
    EXPECT_GE(double(status["currentTime"]), 2.0) << status.dump();
    EXPECT_LT(double(status["currentTime"]), 3.5) << "it plays on from the target";
  }
  call("close_playback_core");
}

TEST_F(RealCore, SacdImagePlaysItsDstAudioAndSeeks) {
  const json::Value opened = call("open_playback_core_media",
                                  {{"path", ovidra::testing::build_path(OVIDRA_SACD_FIXTURE_DIR) + "/dst30_bare.iso"}});
  ASSERT_EQ(opened["state"], "ready");
  const json::Value projection = call("get_playback_core_projection");
  EXPECT_EQ(projection["renderContract"]["displaySemantic"], 6) << projection.dump();
  EXPECT_EQ(projection["renderContract"]["containerSemantic"], 6);
  call("play_playback_core");
  const json::Value playing =
      status_until([](const json::Value& s) { return s["state"] == "playing" && s["currentTime"] > 0.5; });
  EXPECT_EQ(playing["firstAudioFrame"], true);
  EXPECT_TRUE(playing["bufferedUntil"].is_null()) << "no video frames";
  ASSERT_FALSE(call("seek_playback_core", {{"position", 20.0}}).is_null());
  const json::Value landed = status_until(
      [](const json::Value& s) { return s["currentTime"].is_number() && double(s["currentTime"]) >= 20.0; });
  EXPECT_LT(double(landed["currentTime"]), 21.5) << "it plays on from the target";
  // Decoding DST is heavy: a loaded machine may take longer than the sound's own time to play it.
  const double played0 = device_.played().seconds;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (device_.played().seconds - played0 <= 0.5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GT(device_.played().seconds - played0, 0.5) << "the device plays the DSD audio";
  call("close_playback_core");
}

TEST_F(RealCore, SelectsAudioAndSubtitleTracks) {
  ASSERT_EQ(call("open_playback_core_media", {{"path", kFixtures + "/h264_aac_subs.mkv"}})["state"], "ready");
  const json::Value info = call("get_playback_core_media_info");
  ASSERT_EQ(info["subtitleTracks"].size(), 2u);
  EXPECT_EQ(info["audioTracks"].size(), 1u);
  EXPECT_EQ(info["chapters"].size(), 2u);
  call("play_playback_core");
  status_until([](const json::Value& s) { return s["state"] == "playing"; });

  EXPECT_TRUE(call("select_playback_core_subtitle_track", {{"index", 1}}).is_object());
  EXPECT_EQ(call("get_playback_core_media_info")["subtitleSelectedIndex"], 1);
  EXPECT_TRUE(call("select_playback_core_subtitle_track", {{"index", -1}}).is_object());
  EXPECT_EQ(call("get_playback_core_media_info")["subtitleSelectedIndex"], -1);
  EXPECT_TRUE(call("select_playback_core_audio_track", {{"index", 0}}).is_object());
  status_until([](const json::Value& s) { return s["firstAudioFrame"] == true && s["currentTime"] > 0.3; });
  call("close_playback_core");
  EXPECT_FALSE(core_session_is_active());
}

// The disc's second track (DTS) chosen while the view is full and the reader waits for room in a
// full video queue: the new track's packets lie beyond the queued video, and the clock (which
// follows the audio heard) must not wait for pictures that wait for it. Nothing is ever presented.
TEST_F(RealCore, ABlurayAudioTrackChosenBehindAFullVideoQueuePlaysOn) {
  auto render = std::make_shared<video::ManualQueue>();
  auto main = std::make_shared<video::ManualQueue>();
  const std::shared_ptr<video::NativeVideoView> view = video::NativeVideoView::make(
      {render, main, &runtime::system_clock(), std::make_shared<video::HeadlessPresenter>()}, nullptr, nullptr);
  ASSERT_TRUE(harness_.state.playback_cores.for_window("player-1")
                  .native_video.install_view_for_testing(video::make_output_handle(view)));
  const std::string disc = ovidra::testing::build_path(OVIDRA_BLURAY_FIXTURE_DIR) + "/main.iso";
  ASSERT_EQ(call("open_playback_core_media", {{"path", disc}})["state"], "ready");
  render->run_until_idle();  // the session's clock reaches the view; nothing runs there afterwards
  call("play_playback_core");
  // The view is full, then the video queue behind it while the old track's audio plays on.
  const double before = status_until([&](const json::Value& s) {
    return view->waiting_producers_for_testing() == 1 && s["currentTime"] > 2.0;
  })["currentTime"];

  EXPECT_TRUE(call("select_playback_core_audio_track", {{"index", 1}}).is_object());
  EXPECT_EQ(call("get_playback_core_media_info")["audioSelectedIndex"], 1);
  status_until([&](const json::Value& s) { return s["state"] == "playing" && s["currentTime"] > before + 1.5; });
  call("close_playback_core");
  EXPECT_FALSE(core_session_is_active());
  view->shutdown();  // the queues' tasks that never ran hold parts of the view
  render->run_until_idle();
  main->run_until_idle();
}

// The reader runs ahead of the picture by the video queue's depth (about 10 s on this disc), and
// keeps it full while paused. A track chosen while playing or paused must sound where the picture
// is, not where the reader is: with its time taken for a clip boundary, the new sound (and the
// subtitles, which follow the audio's correction) came seconds early. The disc's PGS box shows
// for 2 s from every 10 s of the title.
class RealCoreBlurayAudioSwitch : public RealCore {
 protected:
  void expect_subtitle_times_kept(bool paused);
};

void RealCoreBlurayAudioSwitch::expect_subtitle_times_kept(bool paused) {
  const std::string disc = ovidra::testing::build_path(OVIDRA_BLURAY_FIXTURE_DIR) + "/main.iso";
  ASSERT_EQ(call("open_playback_core_media", {{"path", disc}})["state"], "ready");
  ASSERT_TRUE(call("select_playback_core_subtitle_track", {{"index", 0}}).is_object());
  call("play_playback_core");
  const double before = status_until([](const json::Value& s) { return s["currentTime"] > 3.0; })["currentTime"];
  if (paused) {
    call("pause_playback_core");
    status_until([](const json::Value& s) { return s["state"] == "paused"; });
  }

  EXPECT_TRUE(call("select_playback_core_audio_track", {{"index", 1}}).is_object());
  EXPECT_EQ(call("get_playback_core_media_info")["audioSelectedIndex"], 1);
  if (paused) call("play_playback_core");
  // Past the reader's lead at the switch, every box shown keeps its own time.
  std::vector<double> starts;
  status_until([&](const json::Value& s) {
    const json::Value cue = call("get_playback_core_subtitle");
    if (cue.is_object() && cue["startPts"].is_number() && (starts.empty() || starts.back() != double(cue["startPts"])))
      starts.push_back(cue["startPts"]);
    return s["state"] == "playing" && s["currentTime"] > before + 13.0;
  });
  ASSERT_FALSE(starts.empty());
  for (double start : starts) EXPECT_NEAR(std::remainder(start, 10.0), 0.0, 0.01) << "a box shown from " << start;
  call("close_playback_core");
}

TEST_F(RealCoreBlurayAudioSwitch, ATrackChosenWhilePlayingStartsWhereThePictureIs) {
  expect_subtitle_times_kept(false);
}

TEST_F(RealCoreBlurayAudioSwitch, ATrackChosenWhilePausedStartsWhereThePictureIs) { expect_subtitle_times_kept(true); }

// An external file's cues reach the host once, when it is selected: they must stay through seeks
// either way, a chapter jump and turning subtitles off and on again.
TEST_F(RealCore, ExternalSubtitleCuesStayThroughSeeks) {
  const ovidra::testing::TempFolder folder;
  const std::filesystem::path srt = folder / "外挂.srt";
  std::ofstream(srt) << "1\n00:00:00,200 --> 00:00:01,500\n甲\n\n2\n00:00:02,000 --> 00:00:03,000\n乙\n\n"
                        "3\n00:00:03,500 --> 00:00:05,500\n丙\n\n4\n00:00:06,000 --> 00:00:09,000\n丁\n\n";
  ASSERT_EQ(call("open_playback_core_media", {{"path", kFixtures + "/h264_aac_subs.mkv"}})["state"], "ready");
  ASSERT_TRUE(call("load_playback_core_external_subtitle", {{"path", srt.string()}}).is_object());
  const json::Value info = call("get_playback_core_media_info");
  const std::int32_t track = info["subtitleSelectedIndex"];
  ASSERT_EQ(track, 2) << "after the two embedded tracks: " << info.dump();
  // The cue shown after `command` moved the clock (the core's clock follows a landed seek at once,
  // or nearly so on a loaded machine).
  auto shown_after = [&](std::string_view command, const json::Value& args) -> std::string {
    EXPECT_FALSE(call(command, args).is_null());
    std::string text;
    for (int i = 0; i < 200 && text.empty(); ++i) {
      const json::Value cue = call("get_playback_core_subtitle");
      if (cue.is_object()) text = std::string(cue["text"]);
      if (text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return text;
  };
  EXPECT_EQ(shown_after("seek_playback_core", {{"position", 7.0}}), "丁") << "forward";
  EXPECT_EQ(shown_after("seek_playback_core", {{"position", 2.5}}), "乙")
      << "back, past cues the forward position had pruned";
  EXPECT_EQ(shown_after("seek_playback_core_chapter", {{"index", 1}}), "丙") << "the chapter at 4 s";
  EXPECT_TRUE(call("select_playback_core_subtitle_track", {{"index", -1}}).is_object());
  EXPECT_TRUE(call("select_playback_core_subtitle_track", {{"index", track}}).is_object());
  EXPECT_EQ(shown_after("seek_playback_core", {{"position", 7.5}}), "丁") << "shown again after off and on";
  call("close_playback_core");
}

// A frame answered in its JSON form (the JSON text with the JSON content type), or null.
json::Value frame_of(const app::testing::Answer& answer) {
  if (auto* value = std::get_if<json::Value>(&answer)) return *value;
  if (auto* bytes = std::get_if<app::testing::BinaryReply>(&answer)) {
    return json::Value::parse(std::string(bytes->bytes.begin(), bytes->bytes.end()));
  }
  ADD_FAILURE() << "not a frame answer";
  return nullptr;
}

// The host closes the library as soon as its last player is destroyed: none of the player's
// threads may still run the library's code by then, and the program's own FFmpeg work (posters,
// thumbnails) must not log through a filter the library left behind.
TEST_F(RealCore, TheLibraryCanBeClosedRightAfterItsLastPlayerIsDestroyed) {
  void* ffmpeg = dlopen("libavutil.so.57", RTLD_NOW);  // the program keeps it loaded too
  ASSERT_NE(ffmpeg, nullptr) << dlerror();
  // Each round loads the instrumented library afresh (its relocations cost most of a round), so
  // the rounds are as many as catch the race reliably, not more.
  for (int round = 0; round < 100; ++round) {
    auto session = load_core_api(environment(), 0, 0.0);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<CoreSession>>(session)) << round;
  }
  using LogFn = void (*)(void*, int, const char*, ...);
  const auto log = reinterpret_cast<LogFn>(dlsym(ffmpeg, "av_log"));
  ASSERT_NE(log, nullptr);
  log(nullptr, 16, "%s\n", "an FFmpeg log line after the core was unloaded");  // 16: AV_LOG_ERROR
  dlclose(ffmpeg);
}

// An open stalled on a dead server is abandoned by the abort; its read ends only when the server
// lets go, long after the host closed the library, and returns into the library's code then.
TEST_F(RealCore, AReadAbandonedOnAStalledServerEndsAfterTheLibraryWasClosed) {
  ovidra::testing::FakeServer server;
  server.serve_file("/media/h264_aac.mp4", kFixtures + "/h264_aac.mp4", "video/mp4");
  ovidra::testing::Faults stall;
  stall.stall = ovidra::testing::Faults::Stall::kAfterHeaders;
  server.set_faults("GET", "/media/h264_aac.mp4", stall);
  {
    auto loaded = load_core_api(environment(), 0, 0.0);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<CoreSession>>(loaded));
    const std::shared_ptr<CoreSession> session = std::get<std::shared_ptr<CoreSession>>(loaded);
    std::thread abort([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      session->api().ovra_request_abort(session->player());
    });
    EXPECT_NE(session->api().ovra_open(session->player(), server.url("/media/h264_aac.mp4").c_str()), 0);
    abort.join();
    // Leaving this scope destroys the player and closes the library.
  }
  server.stop();  // the abandoned read ends now
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

TEST_F(RealCore, FirstPictureOfALocalFileComesFromTheCoreAndStaysAwayFromLivePlayback) {
  // A frame that misses the preview's own deadline answers null.
  const json::Value frame = frame_of(harness_.answer(
      "get_local_media_core_frame", json::Value{{"path", "  " + kFixtures + "/h264_aac.mp4 "}}.dump(), "main"));
  ASSERT_TRUE(frame.is_object());
  EXPECT_EQ(frame["format"], 26);
  EXPECT_EQ(frame["width"], 640);
  EXPECT_EQ(frame["height"], 360);
  EXPECT_EQ(frame["planes"][0].size(), 640u * 360 * 4);
  EXPECT_FALSE(core_session_is_active()) << "the silent instance is gone";

  for (const char* path : {"   ", "/audio_aac.m4a"}) {
    const std::string full = std::string_view(path).starts_with("/") ? kFixtures + path : path;
    EXPECT_TRUE(
        frame_of(harness_.answer("get_local_media_core_frame", json::Value{{"path", full}}.dump(), "main")).is_null())
        << path;
  }

  call("open_playback_core_media", {{"path", kFixtures + "/h264_aac.mp4"}});
  EXPECT_TRUE(frame_of(harness_.answer("get_local_media_core_frame",
                                       json::Value{{"path", kFixtures + "/h264_aac.mp4"}}.dump(), "main"))
                  .is_null())
      << "a session exists";
  call("close_playback_core");
}

TEST_F(RealCore, FirstPicturesOfFilesFullOfZerosComeOrFailFastAndTheProgramStaysUp) {
  // What an interrupted, preallocated download leaves: the media, then hundreds of megabytes of
  // zeros (sparse here). FFmpeg's FLAC parser aborts its process on such a tail.
  const ovidra::testing::TempFolder folder;
  struct Case {
    const char* media;
    std::int64_t size;
    bool picture;
  };
  const Case cases[] = {
      {"audio.flac", std::int64_t{600} << 20, false},
      {"h264_aac.mp4", std::int64_t{2} << 30, true},
      {"h264_aac_subs.mkv", std::int64_t{600} << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    const std::filesystem::path copy = folder / (std::string("zeros-") + c.media);
    std::filesystem::copy_file(kFixtures + "/" + c.media, copy);
    std::filesystem::resize_file(copy, std::uintmax_t(c.size));
    const auto started = std::chrono::steady_clock::now();
    const json::Value frame =
        frame_of(harness_.answer("get_local_media_core_frame", json::Value{{"path", copy.string()}}.dump(), "main"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(frame.is_object(), c.picture);
    // The poster of a scanned file comes from the same worker.
    const std::optional<std::filesystem::path> worker = preview_worker_path(environment());
    ASSERT_TRUE(worker);
    stills::set_poster_worker(*worker);
    const std::optional<std::string> poster = stills::media_poster_isolated(copy.string());
    EXPECT_EQ(poster.has_value(), c.picture);
    if (poster) {
      EXPECT_TRUE(poster->starts_with("data:image/jpeg;base64,"));
    }
  }
  EXPECT_FALSE(core_session_is_active());
}

// The first picture of an HDR10, HLG or Dolby Vision file (flat patches) shows the player window's
// colours: judged against the reference rendering the window is judged by (libplacebo, BT.2390 to
// a BT.709 / BT.1886 display; platform/video/tests/color_reference_test.cpp).
TEST_F(RealCore, FirstPictureOfAnHdrFileShowsThePlayerWindowsColours) {
  const ovidra::testing::TempFolder folder("ovidra-hdr-preview");
  using video::testing::Encoding;
  const std::pair<const char*, Encoding> cases[] = {
      {"HDR10", Encoding::kHdr10}, {"HLG", Encoding::kHlg}, {"Dolby Vision 5", Encoding::kDolbyVision}};
  for (const auto& [name, encoding] : cases) {
    SCOPED_TRACE(name);
    const std::filesystem::path file = folder / (std::string(name).substr(0, 3) + ".mkv");
    ASSERT_TRUE(video::testing::make_patch_file(encoding, folder.path(), OVIDRA_FFMPEG_CLI, 5, file));
    const std::optional<std::vector<video::testing::Rgb>> expected =
        video::testing::reference_rendering(OVIDRA_FFMPEG_CLI, file, folder / "reference.rgba");
    ASSERT_TRUE(expected) << "the reference rendering failed (software Vulkan: mesa-vulkan-drivers)";
    const json::Value frame =
        frame_of(harness_.answer("get_local_media_core_frame", json::Value{{"path", file.string()}}.dump(), "main"));
    ASSERT_TRUE(frame.is_object());
    ASSERT_EQ(frame["format"], 26);
    const int width = frame["width"].get<int>();
    ASSERT_EQ(width, video::testing::picture_width()) << "kept at its size";
    std::vector<std::uint8_t> rgba;
    for (const json::Value& byte : frame["planes"][0]) rgba.push_back(byte.get<std::uint8_t>());
    const std::vector<video::testing::Rgb> shown =
        video::testing::patch_means(rgba.data(), static_cast<std::size_t>(width) * 4, 255, 0, 2);
    std::vector<double> differences;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      differences.push_back(video::testing::ciede2000(video::testing::lab_of_display((*expected)[i]),
                                                      video::testing::lab_of_display(shown[i])));
    }
    EXPECT_LE(video::testing::median(differences), 3.0);
    // Its poster, made in the worker process, has a picture too (Dolby Vision's rebuilt with the
    // core's colour block there).
    stills::set_poster_worker(*preview_worker_path(environment()));
    EXPECT_TRUE(stills::media_poster_isolated(file.string()));
  }
}

// A named pipe whose writer notes whether anybody ever opened it for reading (and then lets the
// reader go with an empty stream, so a test of code that does open it still ends).
class WatchedPipe {
 public:
  explicit WatchedPipe(std::filesystem::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    writer_ = std::thread([this] {
      while (!done_.load()) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          opened_.store(true);
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~WatchedPipe() {
    done_.store(true);
    writer_.join();
  }
  const std::filesystem::path& path() const { return path_; }
  bool opened() const { return opened_.load(); }

 private:
  std::filesystem::path path_;
  std::atomic<bool> done_{false};
  std::atomic<bool> opened_{false};
  std::thread writer_;
};

TEST_F(RealCore, LocalOpensRefuseANamedPipeWithoutOpeningIt) {
  const ovidra::testing::TempFolder folder;
  const WatchedPipe pipe(folder.path() / "pipe.mkv");
  const app::testing::Answer opened =
      harness_.answer("open_playback_core_media", json::Value{{"path", pipe.path().string()}}.dump(), "player-1");
  ASSERT_TRUE(std::holds_alternative<CommandError>(opened));
  EXPECT_EQ(std::get<CommandError>(opened).code, "playback_core_open_failed");
  EXPECT_TRUE(frame_of(harness_.answer("get_local_media_core_frame", json::Value{{"path", pipe.path().string()}}.dump(),
                                       "main"))
                  .is_null());
  EXPECT_FALSE(core_session_is_active());
  EXPECT_FALSE(pipe.opened()) << "an open waited on the pipe";
}

// The page decides on the core's code and its kind, and shows the words the host gives for it.
TEST_F(RealCore, AFailureOfTheCoreReachesTheSnapshotAsItsCodeAndKind) {
  const ovidra::testing::TempFolder folder;
  const std::filesystem::path text = folder.path() / "notes.mp4";
  std::ofstream(text) << "not a film, only a few words of text\n";
  const app::testing::Answer refused =
      harness_.answer("open_playback_core_media", json::Value{{"path", text.string()}}.dump(), "player-1");
  ASSERT_TRUE(std::holds_alternative<CommandError>(refused));
  EXPECT_EQ(std::get<CommandError>(refused).message,
            "该文件不是可播放的媒体，无法识别它的格式（Ovidra Core 打开失败，错误码 " +
                std::to_string(OVRA_ERR_DEMUX_OPEN) + "）");
  const json::Value failed = call("get_playback_core_status");
  EXPECT_EQ(failed["state"], "unavailable");
  EXPECT_EQ(failed["message"], std::get<CommandError>(refused).message);
  EXPECT_EQ(failed["coreErrorCode"], OVRA_ERR_DEMUX_OPEN);
  EXPECT_EQ(failed["coreErrorKind"], "other");
  EXPECT_EQ(failed["coreErrorText"], failed["message"]);

  // Cut at 70 % with its index in front: the decoder fails on the cut packet while the end of stream drains.
  ASSERT_EQ(call("open_playback_core_media", {{"path", kFixtures + "/h264_aac_truncated70.mp4"}})["state"], "ready");
  EXPECT_TRUE(call("get_playback_core_status")["coreErrorCode"].is_null())
      << "a new open starts without the old failure";
  call("play_playback_core");
  const json::Value ended = status_until([](const json::Value& s) { return s["state"] == "error"; });
  EXPECT_TRUE(std::string(ended["lastError"]).starts_with("Ovidra Core 错误 -10: Required decoder ")) << ended.dump();
  EXPECT_EQ(ended["coreErrorCode"], OVRA_ERR_DRAIN);
  EXPECT_EQ(ended["coreErrorKind"], "other");
  EXPECT_EQ(ended["coreErrorText"], "解码器在读到媒体结尾时出错，播放已停止");
  call("close_playback_core");
}

// Opens that fail alike in the core (-2) tell the user apart why.
TEST_F(RealCore, AFailedOpenSaysWhyInWords) {
  const ovidra::testing::TempFolder folder;
  const std::filesystem::path text = folder.path() / "notes.mkv";
  std::ofstream(text) << "only words\n";
  ovidra::testing::FakeServer server;
  server.reply("GET", "/page.mp4", {200, {}, "<html>a page, not a film</html>"});
  const ovidra::testing::RefusedPort refused;
  const std::string code = "（Ovidra Core 打开失败，错误码 -2）";
  // A label longer than DNS allows: the resolver fails the name without asking any server.
  const std::string unresolvable = "http://" + std::string(64, 'a') + ".invalid/film.mkv";
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {text.string(), "该文件不是可播放的媒体，无法识别它的格式" + code},
      {(folder.path() / "gone.mkv").string(), "找不到这个文件，它可能已被移动或删除" + code},
      {server.url("/missing.mp4"), "服务器上找不到这个媒体（HTTP 404）" + code},
      {refused.url("/film.mp4"), "无法连接到服务器，服务器拒绝了连接或网络不可达" + code},
      {refused.url("/direct-link"), "无法连接到服务器，服务器拒绝了连接或网络不可达" + code},
      {unresolvable, "无法连接到服务器，找不到这个主机（域名无法解析）" + code},
      {server.url("/page.mp4"), "服务器返回的内容不是可播放的媒体" + code},
  };
  for (const auto& each : cases) {
    const auto start = std::chrono::steady_clock::now();
    const std::optional<app::testing::Answer> answered =
        harness_.call("open_playback_core_media", json::Value{{"path", each.path}}.dump(), "player-1")
            ->wait(std::chrono::seconds(60));
    ASSERT_TRUE(answered) << each.path;
    const app::testing::Answer& answer = *answered;
    ASSERT_TRUE(std::holds_alternative<CommandError>(answer)) << each.path;
    EXPECT_EQ(std::get<CommandError>(answer).code, "playback_core_open_failed") << each.path;
    EXPECT_EQ(std::get<CommandError>(answer).message, each.message) << each.path;
    // A refused or unresolvable host is known at once (FFmpeg's reconnect ladder alone would take
    // 11 s, twice that for an address probed for a disc image first); room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << each.path;
  }
}

TEST_F(RealCore, SeekBarThumbnailOfARemoteSourceComesFromAnInstanceOfItsOwn) {
  ovidra::testing::FakeServer server;
  server.serve_file("/media/h264_aac.mp4", kFixtures + "/h264_aac.mp4", "video/mp4");
  for (double position : {-1.0, -0.001}) {
    EXPECT_TRUE(
        frame_of(harness_.answer("get_playback_core_thumbnail", json::Value{{"position", position}}.dump(), "player-1"))
            .is_null());
  }
  EXPECT_TRUE(frame_of(harness_.answer("get_playback_core_thumbnail", R"({"position":3})", "player-1")).is_null())
      << "no session";

  ASSERT_EQ(call("open_playback_core_media", {{"path", server.url("/media/h264_aac.mp4")}})["state"], "ready");
  const json::Value frame = frame_of(harness_.answer("get_playback_core_thumbnail", R"({"position":4.0})", "player-1"));
  ASSERT_TRUE(frame.is_object());
  EXPECT_EQ(frame["format"], 26);
  EXPECT_EQ(frame["width"], 640);
  EXPECT_EQ(call("get_playback_core_status")["state"], "ready") << "the window's own session is untouched";
  call("close_playback_core");
}

// The fixture's picture at `time` as the ffmpeg CLI decodes it, RGBA.
std::string reference_rgba(double time) {
  auto result =
      process::run_process({"/usr/bin/ffmpeg",
                            {"-hide_banner", "-loglevel", "error", "-nostdin", "-ss", std::to_string(time), "-i",
                             kFixtures + "/h264_aac.mp4", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", "-"},
                            {},
                            16 * 1024 * 1024});
  auto* output = std::get_if<process::ProcessOutput>(&result);
  EXPECT_TRUE(output && output->exit_code == 0);
  return output ? output->standard_output : std::string();
}

double mean_difference(const json::Value& plane, const std::string& reference) {
  if (plane.size() != reference.size()) return 255;
  double sum = 0;
  for (std::size_t i = 0; i < reference.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) {
      sum += std::abs(plane[i + c].get<int>() - static_cast<unsigned char>(reference[i + c]));
    }
  }
  return sum / double(reference.size() / 4 * 3);
}

// The moving test pattern differs from picture to picture: a thumbnail between two keyframes
// shows the picture of its position, not the one before it, the keyframe before it or the start.
TEST_F(RealCore, SeekBarThumbnailShowsThePictureAtItsPosition) {
  ASSERT_EQ(call("open_playback_core_media", {{"path", kFixtures + "/h264_aac.mp4"}})["state"], "ready");
  const json::Value frame = frame_of(harness_.answer("get_playback_core_thumbnail", R"({"position":4.6})", "player-1"));
  ASSERT_TRUE(frame.is_object());
  const json::Value& plane = frame["planes"][0];
  const double at_position = mean_difference(plane, reference_rgba(4.6));
  EXPECT_NEAR(frame["pts"].get<double>(), 4.6, 0.001);
  EXPECT_LT(at_position, 3.0);
  for (double other : {0.0, 4.0, 4.56}) {
    EXPECT_GT(mean_difference(plane, reference_rgba(other)), at_position + 4.0) << "the picture at " << other;
  }
  call("close_playback_core");
}

TEST_F(RealCore, FallbackFramesReachThePageWhileNoViewIsInstalled) {
  call("open_playback_core_media", {{"path", kFixtures + "/h264_aac.mp4"}});
  EXPECT_TRUE(
      std::get<app::testing::BinaryReply>(harness_.answer("get_playback_core_video_frame_binary", "{}", "player-1"))
          .bytes.empty());
  call("play_playback_core");
  status_until([](const json::Value& s) { return s["firstVideoFrame"] == true; });
  const app::testing::BinaryReply reply =
      std::get<app::testing::BinaryReply>(harness_.answer("get_playback_core_video_frame_binary", "{}", "player-1"));
  ASSERT_EQ(reply.bytes.size(), 80u + 640u * 360 * 4);
  EXPECT_EQ(std::string(reply.bytes.begin(), reply.bytes.begin() + 8), "OVRAVFR1");
  call("close_playback_core");
}

// Play after the end starts the file again: the clock and the pictures run from the start, and
// neither goes past the end.
TEST_F(RealCore, PlayAfterTheEndPlaysTheFileAgainFromTheStart) {
  ASSERT_EQ(call("open_playback_core_media", {{"path", kFixtures + "/h264_aac.mp4"}})["state"], "ready");
  call("play_playback_core");
  status_until([](const json::Value& s) { return s["state"] == "playing" && s["currentTime"] > 0.3; });
  const json::Value ended = status_until([](const json::Value& s) { return s["state"] == "completed"; });
  const double duration = ended["duration"];

  call("play_playback_core");
  const json::Value again =
      status_until([](const json::Value& s) { return s["state"] == "playing" && s["currentTime"] < 3.0; });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const json::Value later = call("get_playback_core_status");
  const double picture0 = picture_time();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double picture1 = picture_time();
  EXPECT_EQ(later["state"], "playing") << later.dump();
  EXPECT_GT(double(later["currentTime"]), double(again["currentTime"]) + 1.0) << "the clock runs on";
  EXPECT_LT(double(later["currentTime"]), 6.0) << "from the start, not past the end (" << duration << " s)";
  EXPECT_LT(picture0, 6.0) << "the pictures come from the start again";
  EXPECT_GT(picture1, picture0 + 0.5) << "and move";
  call("close_playback_core");
}

// A producer waiting for room in a full view sits inside the core's frame callback, and the core
// admits a seek only once that callback returned: paused, a view presents nothing, so the seek
// waited for playback to resume. Here the view's render queue never runs, so it fills while
// playing and stays full.
TEST_F(RealCore, ASeekLandsWhileTheVideoThreadWaitsForRoomInAFullView) {
  auto render = std::make_shared<video::ManualQueue>();
  auto main = std::make_shared<video::ManualQueue>();
  const std::shared_ptr<video::NativeVideoView> view = video::NativeVideoView::make(
      {render, main, &runtime::system_clock(), std::make_shared<video::HeadlessPresenter>()}, nullptr, nullptr);
  ASSERT_TRUE(harness_.state.playback_cores.for_window("player-1")
                  .native_video.install_view_for_testing(video::make_output_handle(view)));
  ASSERT_EQ(call("open_playback_core_media", {{"path", kFixtures + "/h264_aac.mp4"}})["state"], "ready");
  render->run_until_idle();  // the session's clock reaches the view; nothing runs there afterwards
  call("play_playback_core");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (view->waiting_producers_for_testing() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(view->waiting_producers_for_testing(), 1u) << "the video thread waits for room";
  call("pause_playback_core");
  status_until([](const json::Value& s) { return s["state"] == "paused"; });

  // A seek held by the callback never answers while paused: the harness's wait gives up on it.
  std::future<json::Value> seek = std::async(std::launch::async, [&]() -> json::Value {
    try {
      return call("seek_playback_core", {{"position", 5.0}});
    } catch (const std::bad_optional_access&) {
      return nullptr;
    }
  });
  const bool answered = seek.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!answered) view->shutdown();  // lets the callback, then the seek, end
  const json::Value landed = seek.get();
  if (!landed.is_object()) view->shutdown();
  ASSERT_TRUE(answered && landed.is_object()) << "the seek waited for the frame callback";
  EXPECT_EQ(landed["state"], "paused") << landed.dump();
  EXPECT_NEAR(double(landed["currentTime"]), 5.0, 0.5) << landed.dump();
  call("close_playback_core");
  view->shutdown();  // the queues' tasks that never ran hold parts of the view
  render->run_until_idle();
  main->run_until_idle();
}

}  // namespace
}  // namespace ovidra::coreovra
