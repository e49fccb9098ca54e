/*
 * Sends playback commands through a harness to a fake core and checks the JSON answers, the errors
 * and the calls the core received. The tests script the fake's results or hold its open back, then
 * compare its record of calls, often from a mark taken just before the command. The fake is shared
 * by the whole process, so hooks that refer to a test's locals have to be cleared before the test
 * ends. Tests that open a session close it again, unless the open itself fails or is cancelled.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "host/core_global_lease.h"
#include "host/tests/fake_core_install.h"
#include "host/window_playback.h"
#include "platform/video/native_video_output.h"
#include "platform/video/tests/view_fixture.h"

namespace ovidra::coreovra {
namespace {

using testing::fake_core;
using testing::PlaybackHarness;

// Copies the tail of the record under the fake's lock, so the result stays valid while other
// threads add calls. The mark must come from call_mark and the record must not have shrunk since.
std::vector<std::string> calls_since(std::size_t mark) {
  std::lock_guard lock(fake_core().mutex);
  return {fake_core().calls.begin() + std::ptrdiff_t(mark), fake_core().calls.end()};
}

// The count so far is also the index of the next call: after five calls the mark is 5 and
// calls_since(5) starts with the sixth.
std::size_t call_mark() {
  std::lock_guard lock(fake_core().mutex);
  return fake_core().calls.size();
}

// An answer without an error yields a placeholder code, so a comparison fails with readable text
// and no null pointer is dereferenced.
CommandError error_in(const app::testing::Answer& answer) {
  const auto* error = std::get_if<CommandError>(&answer);
  return error != nullptr ? *error : CommandError{"(no error)", "", false};
}

TEST(OpenPlaybackMedia, OpensTheTrimmedPathAndAnswersTheReadySnapshot) {
  PlaybackHarness playback;
  // The JSON parser turns \n into a real newline, so the trimming has to cover newlines as well as
  // spaces.
  const json::Value snapshot = playback.json_of("open_playback_core_media", R"({"path":"  /media/film.mp4 \n"})");
  EXPECT_EQ(snapshot["available"], true);
  EXPECT_EQ(snapshot["state"], "ready");
  EXPECT_EQ(snapshot["mediaPath"], "/media/film.mp4");
  EXPECT_EQ(snapshot["message"], "Ovidra Core 已提交媒体打开请求");
  EXPECT_EQ(snapshot["libraryPath"], playback.install.candidate(1).string());
  EXPECT_EQ(fake_core().calls_named("ovra_open"), std::vector<std::string>{"ovra_open(/media/film.mp4)"});
  const std::vector<std::string> rates = fake_core().calls_named("ovra_set_rate");
  EXPECT_EQ(rates, (std::vector<std::string>{"ovra_set_rate(1)", "ovra_set_rate(1)"})) << "before and after the open";
  playback.json_of("close_playback_core");
}

TEST(OpenPlaybackMedia, RemoteUrlsGetTheRemoteBufferProfile) {
  struct Case {
    const char* path;
    std::int32_t megabytes;
  };
  // The upper-case scheme must count as remote too: both URLs expect 64 and the local path 30.
  for (const Case& c : {Case{"https://example.invalid/a.mp4", 64}, Case{"HTTPS://example.invalid/a.mp4", 64},
                        Case{"/local/a.mp4", 30}}) {
    SCOPED_TRACE(c.path);
    PlaybackHarness playback;
    playback.json_of("open_playback_core_media", json::Value{{"path", c.path}}.dump());
    std::int32_t megabytes = 0;
    // Reads the value from the raw bytes of the last recorded configuration. The offset 24 is tied
    // to that structure's layout and has to move with it; memcpy avoids any alignment demand.
    std::memcpy(&megabytes, fake_core().configs.back().data() + 24, 4);
    EXPECT_EQ(megabytes, c.megabytes);
    playback.json_of("close_playback_core");
  }
}

TEST(OpenPlaybackMedia, RefusesEmptyPathsAndReportsCoreFailures) {
  const std::string kMissingFileFailure = "找不到这个文件，它可能已被移动或删除（Ovidra Core 打开失败，错误码 -5）";
  PlaybackHarness playback;
  EXPECT_EQ(playback.error_of("open_playback_core_media", R"({"path":"   "})"),
            (CommandError{"playback_path_empty", "媒体没有可读取的路径或 URL", false}));
  EXPECT_TRUE(fake_core().calls.empty()) << "nothing bound for an empty path";

  // A failed open leaves its message in the status but no session behind, so the pause that
  // follows is refused for want of a session.
  fake_core().script.open_result = -5;
  EXPECT_EQ(playback.error_of("open_playback_core_media", R"({"path":"/a.mp4"})"),
            (CommandError{"playback_core_open_failed", kMissingFileFailure, true}));
  const json::Value status = playback.json_of("get_playback_core_status");
  EXPECT_EQ(status["state"], "unavailable");
  EXPECT_EQ(status["message"], kMissingFileFailure);
  EXPECT_EQ(playback.error_of("pause_playback_core").code, "playback_core_session_unavailable");
  EXPECT_FALSE(core_session_is_active()) << "the failed session is gone";
}

TEST(OpenPlaybackMedia, DestroyingTheWindowCancelsAnOpenInFlight) {
  PlaybackHarness playback;
  fake_core().script.block_open = true;
  auto open = playback.harness.call("open_playback_core_media", R"({"path":"/film.mp4"})", "player-1");
  // Waits until the open is held inside the core; otherwise the window could be closed before
  // there was anything in flight to cancel.
  ASSERT_TRUE(fake_core().wait_for([] { return fake_core().opens_waiting == 1; }));
  close_destroyed_window(playback.harness.state.playback_cores, "player-1");
  // Released only after the close, so the open finds its window already gone when it returns.
  fake_core().release_opens();
  EXPECT_EQ(error_in(open->wait().value()).code, "playback_core_open_cancelled");
  EXPECT_FALSE(playback.harness.state.playback_cores.get("player-1"));
  // The answer may arrive before the player is freed, so the equal counts are waited for and not
  // checked at once.
  ASSERT_TRUE(fake_core().wait_for([] { return fake_core().players_created == fake_core().players_destroyed; }));
}

TEST(StopAndClose, StopKeepsTheSessionAndCloseReleasesIt) {
  PlaybackHarness playback;
  // Stop without a session is an error, unlike close, which at the end of this test succeeds for a
  // window that never played.
  EXPECT_EQ(playback.error_of("stop_playback_core"),
            (CommandError{"playback_core_session_unavailable", "播放会话尚未就绪，请等待媒体加载完成", true}));
  EXPECT_EQ(playback.json_of("get_playback_core_status")["message"], "Ovidra Core 尚未加载，打开媒体后按需初始化");

  playback.json_of("open_playback_core_media", R"({"path":"/film.mp4"})");
  const std::size_t mark = call_mark();
  const json::Value stopped = playback.json_of("stop_playback_core");
  EXPECT_EQ(stopped["mediaPath"], "/film.mp4");
  const std::vector<std::string> calls = calls_since(mark);
  // Only the first two calls are fixed: the output is invalidated before the core stops. The size
  // check guards the indexing below.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "ovra_note_video_output_invalidated");
  EXPECT_EQ(calls[1], "ovra_stop");

  const json::Value closed = playback.json_of("close_playback_core");
  EXPECT_EQ(closed["state"], "unavailable");
  EXPECT_EQ(closed["message"], "Ovidra Core 会话已释放");
  EXPECT_FALSE(core_session_is_active());

  const std::size_t before = call_mark();
  EXPECT_EQ(playback.json_of("close_playback_core", "{}", "player-3")["message"], "Ovidra Core 会话已释放");
  EXPECT_EQ(call_mark(), before) << "closing a window that never played touches no core";
}

// At namespace scope because the callback below captures nothing and can reach only variables with
// static storage.
std::size_t calls_at_burst_end = 0;

TEST(StopAndClose, AStopHandsTheHeapBackOnceTheCoreHasStopped) {
  PlaybackHarness playback;
  playback.json_of("open_playback_core_media", R"({"path":"/film.mp4"})");
  // What lock() returns is a temporary that ends with this statement, so it isn't held during the
  // stop below; the shared_ptr keeps the session alive.
  std::shared_ptr<CoreSession> session = playback.harness.state.playback_cores.get("player-1")->inner->lock()->session;
  session->context().allocation_burst_ended = [] { calls_at_burst_end = call_mark(); };
  calls_at_burst_end = 0;
  const std::size_t mark = call_mark();
  playback.json_of("stop_playback_core");
  const std::vector<std::string> calls = calls_since(mark);
  const auto stop = std::find(calls.begin(), calls.end(), "ovra_stop");
  ASSERT_NE(stop, calls.end());
  // With a mark of 7 and ovra_stop at index 2 of the tail, the count right after the stop is 7 + 2
  // + 1 = 10. Any call made in between would raise it.
  EXPECT_EQ(calls_at_burst_end, mark + std::size_t(stop - calls.begin()) + 1) << "right after the stop";
}

TEST(StopAndClose, AudioThatRacedTheCloseNeverReachesTheDestroyedPlayer) {
  PlaybackHarness playback;
  playback.json_of("open_playback_core_media", R"({"path":"/film.mp4"})");
  std::vector<std::int16_t> samples(4800 * 2, 100);  // 0.1 s of stereo at 48 kHz
  // 4800 frames of two channels are 9600 samples, and at two bytes each the frame's size is 19200
  // bytes.
  const FfiAudioFrame frame{samples.data(), std::int32_t(samples.size() * 2), 48000, 2, 1, 0.0, 0, 0, 0, 0};
  fake_core().deliver(fake_core().newest_player(), [&](OvraPlayer* player, const FfiCoreCallbacks& callbacks) {
    callbacks.on_audio_frame(player, &frame, callbacks.user_data);
  });
  // The device must hold a buffer before the close, or it would have none to hand back while the
  // player is freed.
  ASSERT_TRUE(fake_core().wait_for([&] { return playback.device.queued_buffers() == 1; }));
  // This extra reference keeps the player alive past the close, so the test decides when it is
  // destroyed.
  std::shared_ptr<CoreSession> session = playback.harness.state.playback_cores.get("player-1")->inner->lock()->session;
  // The device keeps handing buffers back while the core frees the player.
  fake_core().script.after_destroy = [&] { playback.device.advance(1.0); };

  playback.json_of("close_playback_core");
  // A frame the decode thread had taken past the shutdown check before the close.
  EXPECT_FALSE(session->context().audio_output.accept_frame(session->player(), frame));
  session.reset();  // the last reference: the player is destroyed
  // The hook refers to the local playback, while the fake core outlives this test.
  fake_core().script.after_destroy = nullptr;
  EXPECT_EQ(fake_core().players_destroyed, fake_core().players_created);
  EXPECT_EQ(fake_core().calls_on_dead_players, 0u);
}

TEST(PlaybackControls, EachCommandCallsTheCoreInOrder) {
  PlaybackHarness playback;
  playback.json_of("open_playback_core_media", R"({"path":"/film.mp4"})");
  struct Case {
    const char* command;
    const char* payload;
    std::vector<std::string> calls;  // the refresh's clock read ends each
  };
  const Case cases[] = {
      {"pause_playback_core", "{}", {"ovra_pause"}},
      {"play_playback_core", "{}", {"ovra_get_current_time", "ovra_play"}},
      {"set_playback_core_volume", R"({"volume":0.5})", {"ovra_set_volume(0.5)"}},
      {"set_playback_core_rate", R"({"rate":2})", {"ovra_set_rate(2)"}},
      {"select_playback_core_audio_track", R"({"index":1})", {"ovra_select_audio_track(1)"}},
      {"select_playback_core_subtitle_track", R"({"index":-1})", {"ovra_select_subtitle_track(-1)"}},
      {"load_playback_core_external_subtitle",
       R"({"path":" /subs/film.zh.srt "})",
       {"ovra_load_external_subtitle(/subs/film.zh.srt,und,film.zh.srt)", "ovra_select_external_subtitle(1)",
        "ovra_get_media_info"}},
  };
  // One session serves all the cases, so each takes a new mark to leave out the calls of those
  // before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::size_t mark = call_mark();
    const json::Value snapshot = playback.json_of(c.command, c.payload);
    EXPECT_EQ(snapshot["available"], true);
    // The comparison is exact, so an extra or reordered call fails. For play the full list is a
    // clock read, ovra_play and the refresh's clock read.
    std::vector<std::string> expected = c.calls;
    expected.push_back("ovra_get_current_time");
    EXPECT_EQ(calls_since(mark), expected);
  }
  playback.json_of("close_playback_core");
}

// Pause and play over the window's native view (headless, on manual queues).
class NativeViewControls : public video::testing::ViewFixture {
 protected:
  NativeViewControls() {
    playback.json_of("open_playback_core_media", R"({"path":"/film.mp4"})");
    EXPECT_TRUE(playback.harness.state.playback_cores.for_window("player-1")
                    .native_video.install_view_for_testing(video::make_output_handle(view)));
    // The queues are manual: the work that installing the view put on the render queue runs only
    // when the test drains it.
    render->run_until_idle();
  }
  // The body runs before playback and the base's view are destroyed, so the session closes while
  // both still exist.
  ~NativeViewControls() override { playback.json_of("close_playback_core"); }

  PlaybackHarness playback;
};

TEST_F(NativeViewControls, PauseHoldsThePictureAtTheCoresTimeThoughTheViewLagged) {
  run_at(2.0);  // the view runs two frames behind the core
  // The core stands 0.08 s ahead of the view. The tolerance of 1e-4 is far smaller, so holding the
  // view's own 2.0 would fail.
  fake_core().script.current_time = 2.08;
  playback.json_of("pause_playback_core");
  render->run_until_idle();
  EXPECT_NEAR(view->timebase_for_testing().time(), 2.08, 1e-4);
  EXPECT_EQ(view->timebase_for_testing().rate(), 0.0);

  // The core's time moves while paused, so a view still at 2.08 after play can't pass.
  fake_core().script.current_time = 3.5;
  playback.json_of("play_playback_core");
  render->run_until_idle();
  EXPECT_NEAR(view->timebase_for_testing().time(), 3.5, 1e-4) << "play resumes where the core stands";
  fake_core().script.current_time = 3.52;  // the sound is heard again
  // The rate is checked only after this tick, once the core's clock has moved from 3.5 to 3.52.
  tick();
  EXPECT_NEAR(view->timebase_for_testing().time(), 3.52, 1e-4);
  EXPECT_GT(view->timebase_for_testing().rate(), 0.0) << "and the picture moves on with it";
}

TEST(PlaybackControls, RefusesBadValuesAndMissingSessions) {
  PlaybackHarness playback;
  struct Case {
    const char* command;
    const char* payload;
    const char* code;
  };
  // The values lie just outside the limits: volume runs from 0 to 1 and rate from 0.5 to 4.
  // Subtitle index -1 is a valid choice, so -2 is the first one refused, while audio refuses -1.
  // No session is open, so getting the value's own code shows that values are checked first;
  // volume 1.0 and rate 0.5 pass that check and fail on the session.
  const Case refused[] = {
      {"set_playback_core_volume", R"({"volume":1.01})", "playback_volume_invalid"},
      {"set_playback_core_volume", R"({"volume":-0.01})", "playback_volume_invalid"},
      {"set_playback_core_rate", R"({"rate":0.49})", "playback_rate_invalid"},
      {"set_playback_core_rate", R"({"rate":4.01})", "playback_rate_invalid"},
      {"select_playback_core_audio_track", R"({"index":-1})", "playback_audio_track_invalid"},
      {"select_playback_core_subtitle_track", R"({"index":-2})", "playback_subtitle_track_invalid"},
      {"load_playback_core_external_subtitle", R"({"path":"  "})", "playback_subtitle_path_empty"},
      {"pause_playback_core", "{}", "playback_core_session_unavailable"},
      {"set_playback_core_volume", R"({"volume":1.0})", "playback_core_session_unavailable"},
      {"set_playback_core_rate", R"({"rate":0.5})", "playback_core_session_unavailable"},
      {"get_playback_core_media_info", "{}", "playback_core_session_unavailable"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.command) + " " + c.payload);
    EXPECT_EQ(playback.error_of(c.command, c.payload).code, c.code);
  }
  EXPECT_TRUE(fake_core().calls.empty());
}

TEST(PlaybackControls, ACoreRefusalIsReportedAfterTheOutputWasReset) {
  PlaybackHarness playback;
  playback.json_of("open_playback_core_media", R"({"path":"/film.mp4"})");
  // Index 3 passes the command's own check, so the -1 in the message is the core's result.
  fake_core().script.select_audio_result = -1;
  EXPECT_EQ(playback.error_of("select_playback_core_audio_track", R"({"index":3})"),
            (CommandError{"playback_core_command_failed", "Ovidra Core 控制命令失败，错误码 -1", true}));
  // A subtitle file that does not load says what is wrong with it.
  const std::pair<std::int32_t, const char*> loads[] = {
      {-2, "字幕加载失败：无法打开字幕文件（错误码 -2）"},
      {-3, "字幕加载失败：字幕文件中没有可显示的字幕（错误码 -3）"},
      {-4, "字幕加载失败：无法识别字幕文件的文字编码或格式（错误码 -4）"},
      {-9, "字幕加载失败：字幕格式不受支持，或已加载的外挂字幕过多（错误码 -9）"},
      {-1, "Ovidra Core 控制命令失败，错误码 -1"},
  };
  // Four codes have a text of their own, while -1 falls back to the general message. The same
  // session takes every load, so a failed one must not end it.
  for (const auto& [rc, message] : loads) {
    fake_core().script.load_subtitle_result = rc;
    EXPECT_EQ(playback.error_of("load_playback_core_external_subtitle", R"({"path":"/subs/a.srt"})").message, message);
  }
  playback.json_of("close_playback_core");
}

}  // namespace
}  // namespace ovidra::coreovra
