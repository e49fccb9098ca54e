/*
 * Checks what the host tells the page about playback, from a scripted core's raw readings to the
 * JSON that leaves the host. The session tests open a medium, change the fake's script or deliver
 * frames and errors through its callbacks, and then ask for the status. Scripted readings are
 * fetched when the command runs, but a delivered frame or error may take effect later, so those
 * tests poll. Track conversion, number formatting and the quality gate are called directly with
 * made-up input. Where key order or number format matters, the serialised text is compared and not
 * the parsed value.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "common/json/writer.h"
#include "host/media_info.h"
#include "host/playback_snapshot.h"
#include "host/quality_gate.h"
#include "host/tests/fake_core_install.h"
#include "testing/http/fake_server.h"
#include "testing/support/refused_port.h"

namespace ovidra::coreovra {
namespace {

using testing::fake_core;
using testing::PlaybackHarness;

// Adjacent raw strings join into one text with nothing between them, so each piece has to carry
// its own commas and quotes. Because text is compared, moving a key or writing 0 for 0.0 breaks
// the match, as does adding a field without extending this string.
constexpr std::string_view kUnavailableGolden =
    R"({"available":false,"state":"unavailable","mediaPath":null,"currentTime":0.0,"duration":0.0,"rate":1.0,)"
    R"("bufferingPercent":null,"prepareStage":null,"prepareProgress":null,"downloadSpeedBps":null,)"
    R"("bufferedUntil":null,"lastError":null,"coreErrorCode":null,"coreErrorKind":null,"coreErrorText":null,)"
    R"("firstVideoFrame":false,"nativeVideoFrame":false,)"
    R"("firstAudioFrame":false,"silentAudioOutput":false,"audioOutputLost":false,"activeQuality":null,"libraryPath":null,"message":"Ovidra Core 会话已释放",)"
    R"("projection":{"capabilityMatrix":{"profile":0,"containerClass":0,"timingModel":0,"seekModel":0,)"
    R"("audioModel":0,"videoModel":0,"subtitleModel":0,"networkModel":0,"canOpen":false,"canPlay":false,)"
    R"("canSeek":false,"canResume":false,"canSwitchAudioTrack":false,"canSwitchSubtitleTrack":false,)"
    R"("canChangeRate":false,"canBackgroundResume":false,"supportsRemoteHttp":false},)"
    R"("interactionPolicy":{"defaultEnableSubtitle":true,"defaultAutoSelectSubtitle":true,)"
    R"("preferBilingualSubtitle":true,"preferChineseSubtitle":true,"preserveAudioWhenBackgrounded":false,)"
    R"("suspendVideoWhenBackgrounded":true,"preferPictureInPicture":false,"persistResumeHistory":true,)"
    R"("exposeChapterNavigation":false,"exposeAudioTrackManagement":false,"exposeSubtitleTrackManagement":false},)"
    R"("renderContract":{"containerSemantic":0,"displaySemantic":0,"dolbyVisionProfile":0,)"
    R"("dolbyVisionBlSignalCompatibilityId":0,"allowControlledHdrSdrFallback":false,)"
    R"("preferDisplayLayerExtendedDynamicRangeContent":false,"preferPureOriginalHdrPath":false,)"
    R"("preferDolbyVisionOriginalPath":false,"forceOriginalHdrColorMetadataOverride":false,)"
    R"("hasBitmapSubtitleTracks":false,"selectedSubtitleTrackIsBitmap":false,)"
    R"("requiresHdrBitmapSubtitleCompositionContract":false},"diagnostics":{"videoPacketQueueCount":0,)"
    R"("audioPacketQueueCount":0,"readThreadRunning":false,"videoDecodeThreadRunning":false,)"
    R"("audioDecodeThreadRunning":false,"seekRequestPending":false,"ioErrorCount":0,"lastEvent":null,)"
    R"("nativeVideoAcceptedFrames":0,"nativeVideoPresentedFrames":0,"nativeVideoDroppedFrames":0,)"
    R"("nativeVideoRendererFailures":0,"nativeVideoPendingFrames":0,"nativeVideoDropRate":0.0,)"
    R"("nativeVideoPresentedFps":null,"avDriftMs":null,"sourceResolveMs":null,"coreOpenMs":null,)"
    R"("startupFirstVideoMs":null,"lastSeekLatencyMs":null,"bufferingCount":0,"bufferingDurationMs":0,)"
    R"("qualityGateStatus":"","qualityGateViolations":[]},"discInfo":null}})";

TEST(PlaybackSnapshot, TheUnavailableSnapshotKeepsEveryKeyInOrder) {
  EXPECT_EQ(json::write_compact(PlaybackCoreSnapshot::unavailable(kSessionReleasedMessage).to_json()),
            kUnavailableGolden);
}

TEST(PlaybackSnapshot, ARefreshSanitisesTheCoresReadings) {
  PlaybackHarness playback;
  // The open comes first, so the odd readings below meet a session that started normally. It also
  // sets the message which the later refresh must leave in place.
  playback.json_of("open_playback_core_media", R"({"path":"/film.mkv"})");
  {
    // A session is open from here on, so the script is changed as one block under the fake's lock
    // and no reader sees half of it.
    std::lock_guard lock(fake_core().mutex);
    ovidra::testing::FakeCoreScript& script = fake_core().script;
    // The known states run from 0 to 7, so 9 has no word and reads as "unknown".
    script.state = 9;
    // Times that are negative or not finite become 0, while an unusable rate falls back to 1.0.
    // JSON cannot carry NaN or infinity, so they have to be replaced before the snapshot is
    // written.
    script.current_time = -0.5;
    script.rate = NAN;
    script.duration = INFINITY;
    script.capability_matrix.profile = 2;
    script.capability_matrix.canSeek = 1;
    script.diagnostics.audio_queue_packets = 7;
    script.diagnostics.read_thread_running = 1;
    script.disc_info->disc_type = 2;
    // The count is passed on as 300, but the list of titles stops at 256 entries. A reader of the
    // snapshot must therefore not use the count to index the list.
    script.disc_info->title_count = 300;
    script.disc_info->current_title = 800;
    // The index is the title's own number and not its place in the list: entry 0 keeps 800. Its
    // negative duration becomes 0.0 like the session's.
    script.disc_info->titles[0].index = 800;
    script.disc_info->titles[0].duration = -1.0;
    std::strcpy(script.disc_info->titles[0].name, "Playlist 00800");
  }
  const json::Value status = playback.json_of("get_playback_core_status");
  EXPECT_EQ(status["state"], "unknown");
  EXPECT_EQ(status["currentTime"], 0.0);
  EXPECT_EQ(status["duration"], 0.0);
  EXPECT_EQ(status["rate"], 1.0);
  EXPECT_EQ(status["message"], "Ovidra Core 已提交媒体打开请求") << "a refresh leaves the message";
  const json::Value& projection = status["projection"];
  EXPECT_EQ(projection["capabilityMatrix"]["profile"], 2);
  EXPECT_EQ(projection["capabilityMatrix"]["canSeek"], true);
  EXPECT_EQ(projection["interactionPolicy"]["defaultEnableSubtitle"], false) << "the core's policy, not the default";
  EXPECT_EQ(projection["diagnostics"]["audioPacketQueueCount"], 7);
  EXPECT_EQ(projection["diagnostics"]["readThreadRunning"], true);
  // No frames have been presented in this session, so the gate has too little to judge and says so
  // instead of passing.
  EXPECT_EQ(projection["diagnostics"]["qualityGateStatus"], "collecting");
  EXPECT_FALSE(projection["diagnostics"]["coreOpenMs"].is_null());
  const json::Value& disc = projection["discInfo"];
  EXPECT_EQ(disc["titleCount"], 300);
  // An assertion rather than an expectation, because the next check reads the first entry.
  ASSERT_EQ(disc["titles"].size(), 256u);
  EXPECT_EQ(json::write_compact(disc["titles"][0]),
            R"({"index":800,"duration":0.0,"chapterCount":0,"angleCount":0,"name":"Playlist 00800"})");
  // The separate projection command has to give the same object as the one inside the status, so
  // both ways of asking stay in step.
  EXPECT_EQ(playback.json_of("get_playback_core_projection"), projection);
  playback.json_of("close_playback_core");
}

TEST(PlaybackSnapshot, BufferedUntilFollowsTheLastDeliveredFrame) {
  PlaybackHarness playback;
  playback.json_of("open_playback_core_media", R"({"path":"/film.mkv"})");
  const struct {
    // The frame starts a thirtieth of a second before 12.3, so its end, and with it the buffered
    // position, is 12.3. At 12.7 the clock is 0.4 s past that end and its own time is reported, so
    // the value does not lie behind playback. At 12.9 it is 0.6 s past, and the frame is too old
    // to say anything, so the field is null.
    double frame_pts;
    double current_time;
    json::Value buffered_until;
  } cases[] = {{12.3 - 1.0 / 30.0, 12.0, 12.3}, {12.3 - 1.0 / 30.0, 12.7, 12.7}, {12.3 - 1.0 / 30.0, 12.9, nullptr}};
  for (const auto& c : cases) {
    fake_core().deliver(fake_core().newest_player(), [pts = c.frame_pts](OvraPlayer* p, const FfiCoreCallbacks& cb) {
      FfiVideoFrame frame{};
      frame.pts = pts;
      cb.on_video_frame(p, &frame, cb.user_data);
    });
    fake_core().script.current_time = c.current_time;
    json::Value until;
    // The value starts out null, so the loop runs only for cases that expect a number and gives
    // the frame up to 2.5 s to be taken in. The null case skips it. Its frame has the same time as
    // the one before, so it makes no difference whether that frame has arrived yet.
    for (int i = 0; i < 500 && until.is_null() != c.buffered_until.is_null(); ++i) {
      until = playback.json_of("get_playback_core_status")["bufferedUntil"];
      if (until.is_null() != c.buffered_until.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    until = playback.json_of("get_playback_core_status")["bufferedUntil"];
    if (c.buffered_until.is_null()) {
      EXPECT_TRUE(until.is_null()) << until;
    } else {
      // Subtracting a thirtieth and adding it back need not give exactly 12.3 in binary, hence the
      // small margin.
      EXPECT_NEAR(until.get<double>(), c.buffered_until.get<double>(), 1e-9);
    }
  }
  playback.json_of("close_playback_core");
}

TEST(PlaybackSnapshot, TheCoresErrorCodeTravelsWithItsKindBesideTheText) {
  PlaybackHarness playback;
  playback.json_of("open_playback_core_media", R"({"path":"/film.mkv"})");
  // Before an error is delivered the field is null and not 0, so the page can tell "no error" from
  // a code.
  EXPECT_TRUE(playback.json_of("get_playback_core_status")["coreErrorCode"].is_null());
  // A local file: the words say what went wrong with it, never that a network failed.
  const struct {
    // The kind depends on the code, while the words also depend on the medium. OVRA_ERR_FAILED
    // keeps the kind "network" here, although its text speaks of reading a file. A code without
    // words of its own, such as -78, gets a general sentence with the number in it.
    std::int32_t code;
    const char* kind;
    const char* text;
  } cases[] = {
      {OVRA_ERR_EOF, "endOfStream", "文件在结尾之前就结束了，可能不完整"},
      {OVRA_ERR_FAILED, "network", "读取媒体文件失败"},
      {OVRA_ERR_SEEK_IO, "network", "定位时读取文件失败"},
      {OVRA_ERR_TIMED_OUT, "network", "读取媒体超时"},
      {OVRA_ERR_STALE, "stale", "媒体来源已经改变，播放已停止"},
      {OVRA_ERR_CURSOR_STALE, "stale", "媒体来源已经改变，播放已停止"},
      {OVRA_ERR_DEMUX_OPEN, "other", "该文件不是可播放的媒体，无法识别它的格式"},
      {OVRA_ERR_DRAIN, "other", "解码器在读到媒体结尾时出错，播放已停止"},
      {OVRA_ERR_NOT_IMPLEMENTED, "other", "播放失败（错误码 -78）"},
  };
  // The cases share one session, so each new error has to replace the code, kind and text of the
  // one before.
  for (const auto& c : cases) {
    fake_core().deliver(fake_core().newest_player(), [code = c.code](OvraPlayer* p, const FfiCoreCallbacks& cb) {
      cb.on_error(p, code, "read failed", cb.user_data);
    });
    json::Value status;
    // Waits for the code and not for the text, because two neighbouring cases share the same
    // words. The first pass does not sleep, and the loop gives up after about ten seconds.
    for (int i = 0; i < 2000 && status["coreErrorCode"] != c.code; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      status = playback.json_of("get_playback_core_status");
    }
    EXPECT_EQ(status["coreErrorCode"], c.code);
    EXPECT_EQ(status["coreErrorKind"], c.kind) << c.code;
    EXPECT_EQ(status["coreErrorText"], c.text) << c.code;
    // The core's own text stays in lastError with its number, beside the translated words, so the
    // detail is not lost.
    EXPECT_EQ(status["lastError"], "Ovidra Core 错误 " + std::to_string(c.code) + ": read failed") << "the text stays";
  }
  playback.json_of("close_playback_core");
}

// The core reports a failed open before the open returns, while the host still looks into why;
// the words shown meanwhile are those for the medium being opened.
TEST(PlaybackSnapshot, AFailureReportedWhileAWebMediumOpensIsToldAsANetworkOne) {
  PlaybackHarness playback;
  const ovidra::testing::RefusedPort refused;
  // Holds the core inside its open, so the error arrives while the open command is still running.
  // Both settings have to be in place before the command is sent.
  fake_core().script.block_open = true;
  fake_core().script.open_result = OVRA_ERR_DEMUX_OPEN;
  auto open = playback.harness.call("open_playback_core_media", json::Value{{"path", refused.url("/film.mkv")}}.dump(),
                                    "player-1");
  // Only once the open is held in the core is there a player to deliver the error to.
  ASSERT_TRUE(fake_core().wait_for([] { return fake_core().opens_waiting == 1; }));
  fake_core().deliver(fake_core().newest_player(), [](OvraPlayer* p, const FfiCoreCallbacks& cb) {
    cb.on_error(p, OVRA_ERR_DEMUX_OPEN, "open failed", cb.user_data);
  });
  json::Value status;
  // Repeated status commands must be answered although the open has not finished; the loop would
  // run out if they had to wait for it.
  for (int i = 0; i < 2000 && status["coreErrorCode"] != OVRA_ERR_DEMUX_OPEN; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    status = playback.json_of("get_playback_core_status");
  }
  // The same code on a local file reads as "not playable media", so the host has to know already
  // that the medium being opened is a web address.
  EXPECT_EQ(status["coreErrorText"], "无法打开这个网络媒体");
  // Has to come before the wait below, since the open command cannot finish while the fake holds
  // it.
  fake_core().release_opens();
  ASSERT_TRUE(open->wait());
}

// The host's look at a failed web address runs beside the core's open. A server that never
// answers keeps the probe busy until its 5 s stall limit: the failure is told after the 2 s wait
// for it, in the core's words, and the window's next open is not held up by it at all.
TEST(PlaybackSnapshot, ASlowProbeHoldsNeitherTheFailedOpenLongNorTheNextOpen) {
  PlaybackHarness playback;
  ovidra::testing::FakeServer silent;
  // The answer is registered but not sent: the stall set next stops the server before the headers,
  // so the probe connects and then hears nothing.
  silent.reply("GET", "/film.mkv", {200, {}, "x"});
  silent.set_faults("GET", "/film.mkv",
                    ovidra::testing::Faults{.stall = ovidra::testing::Faults::Stall::kBeforeHeaders});
  fake_core().script.open_result = OVRA_ERR_DEMUX_OPEN;
  const auto start = std::chrono::steady_clock::now();
  auto failing = playback.harness.call("open_playback_core_media",
                                       json::Value{{"path", silent.url("/film.mkv")}}.dump(), "player-1");
  // Under the fake's lock: the failing open has its result; later opens succeed.
  ASSERT_TRUE(fake_core().wait_for([] {
    const auto& calls = fake_core().calls;
    if (std::none_of(calls.begin(), calls.end(),
                     [](const std::string& call) { return call.starts_with("ovra_open("); }))
      return false;
    fake_core().script.open_result = 0;
    return true;
  }));
  const auto next_issued = std::chrono::steady_clock::now();
  auto next = playback.harness.call("open_playback_core_media", R"({"path":"/next.mkv"})", "player-1");
  // Thirty seconds is only a guard against hanging. The real limit is the elapsed time checked
  // below, so a slow answer is reported as slow and not as missing.
  ASSERT_TRUE(next->wait(std::chrono::seconds(30)));
  // Were the probe waited for under the window's open coordinator, this open would start only
  // when the probe gave up, 5 s on.
  EXPECT_LT(std::chrono::steady_clock::now() - next_issued, std::chrono::seconds(3));

  const std::optional<app::testing::Answer> failed = failing->wait(std::chrono::seconds(30));
  ASSERT_TRUE(failed);
  // Counted from the start of the failing open, 4.5 s leaves room beyond the 2 s wait for the
  // probe but stays under its 5 s limit. Waiting for the probe to end would go past it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
  if (const auto* error = std::get_if<CommandError>(&*failed)) {
    // With no finding from the probe, the message falls back on the core's failure and carries its
    // code, -2.
    EXPECT_EQ(error->message, "无法打开这个网络媒体（Ovidra Core 打开失败，错误码 -2）");
  } else {
    ADD_FAILURE() << "the open failed in the core";
  }
}

TEST(PlaybackSnapshot, PlayerStatesReadAsTheirWords) {
  PlaybackHarness playback;
  playback.json_of("open_playback_core_media", R"({"path":"/film.mkv"})");
  // The position in this list is the state's number, so the order is part of the check.
  const char* words[] = {"idle", "preparing", "ready", "playing", "paused", "buffering", "completed", "error"};
  for (std::uint32_t state = 0; state < 8; ++state) {
    fake_core().script.state = state;
    EXPECT_EQ(playback.json_of("get_playback_core_status")["state"], words[state]);
  }
  // As an unsigned number this is 4294967295. The host must compare it with the size of its table
  // before using it as an index.
  fake_core().script.state = std::uint32_t(-1);
  EXPECT_EQ(playback.json_of("get_playback_core_status")["state"], "unknown");
  playback.json_of("close_playback_core");
}

TEST(PlaybackSnapshot, AFloatIsWrittenAsItsShortestText) {
  PlaybackCoreSnapshot snapshot;
  // Widened to a double, 0.9f is 0.8999999761581421 and 0.3f is 0.30000001192092896. The snapshot
  // has to write the shortest text that names the float, not the digits of the widened value.
  snapshot.rate = 0.9f;
  snapshot.buffering_percent = 0.3f;
  const std::string text = json::write_compact(snapshot.to_json());
  EXPECT_NE(text.find(R"("rate":0.9,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("bufferingPercent":0.3,)"), std::string::npos) << text;
}

TEST(PlaybackMediaInfo, ConvertsTracksAndChaptersWithKeysInOrder) {
  // make_unique zeroes the structure, so fields not set here are 0 or empty. The zeros and false
  // values in the expected texts below rest on that.
  auto info = std::make_unique<FfiMediaInfo>();
  info->width = 640;
  info->height = 360;
  info->duration = -3.0;
  info->videoFps = 23.976;
  // The count claims 20 tracks, but 16 are converted: the host limits what the core reports and
  // does not read past the array.
  info->audioTrackCount = 20;
  info->audioSelectedIndex = 0;
  std::strcpy(info->audioTracks[0].title, "English");
  std::strcpy(info->audioTracks[0].language, "eng");
  std::strcpy(info->audioTracks[0].codecName, "aac");
  info->audioTracks[0].channels = 2;
  info->audioTracks[0].sampleRate = 48000;
  info->audioTracks[0].selected = 1;
  info->audioTracks[0].autoSelectRank = -1;
  info->subtitleTrackCount = 1;
  info->subtitleSelectedIndex = -1;
  // The last byte is not valid UTF-8 and is written as the replacement character, because JSON
  // text has to be valid Unicode. The characters before it are kept.
  std::strcpy(info->subtitleTracks[0].title, "简体\xff");
  // This is the largest unsigned 64-bit value. Going through a signed integer or a double on the
  // way to JSON would change it.
  info->subtitleTracks[0].stableTrackHash = 18446744073709551615ull;
  // A negative count gives an empty array, not null, so the page can loop over the chapters
  // without a check.
  info->chapterCount = -2;
  // The same 32 bits read as a signed number are -1, and that is the form the page receives.
  info->subtitleAutoSelectReason = 0xffffffffu;

  const json::Value json = media_info_json(*info);
  EXPECT_EQ(json["audioTracks"].size(), 16u);
  EXPECT_EQ(json["duration"], 0.0);
  EXPECT_EQ(json["chapters"], json::Value::array());
  EXPECT_EQ(json["subtitleAutoSelectReason"], -1);
  EXPECT_EQ(json::write_compact(json["audioTracks"][0]),
            R"({"title":"English","language":"eng","codecName":"aac","channels":2,"sampleRate":48000,)"
            R"("trackIndex":0,"selected":true,"codecId":0,"streamIndex":0,"isDefault":false,"isOriginal":false,)"
            R"("isDub":false,"isDiscAuthoredPrimary":false,"isAuxiliary":false,"isCompatibleFallback":false,)"
            R"("autoSelectRank":-1,"autoSelectLanguageTier":0,"autoSelectScore":0,"isAutoSelectCandidate":false})");
  // The selected subtitle index is -1, so this track is written as not selected, while the audio
  // track above is selected at index 0.
  EXPECT_EQ(json::write_compact(json["subtitleTracks"][0]),
            R"({"title":"简体�","language":"","codecId":0,"trackIndex":0,"bitmap":false,"selected":false,)"
            R"("streamIndex":0,"stableTrackId":0,"stableTrackHash":18446744073709551615,"isDefault":false,)"
            R"("isForced":false,"isAuxiliaryDefault":false,"autoSelectRank":0,"autoSelectLanguageTier":0,)"
            R"("autoSelectScore":0,"isAutoSelectCandidate":false})");
  // Gathers the top-level keys in the order they are stored; comparing them as a list makes a
  // moved key fail, which looking up values would miss.
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"videoWidth", "videoHeight", "duration", "videoFps", "audioSelectedIndex",
                                            "audioTracks", "subtitleSelectedIndex", "subtitleTracks", "chapters",
                                            "videoCodecId", "videoSelectedStreamIndex", "videoAutoSelectReason",
                                            "videoAutoSelectArea", "audioCodecId", "audioSampleRate", "audioChannels",
                                            "subtitleAutoSelectReason", "subtitleSelectionOrigin"}));
}

TEST(PlaybackMediaInfo, TheCommandTellsTheCoreTheFrameDuration) {
  PlaybackHarness playback;
  playback.json_of("open_playback_core_media", R"({"path":"/film.mkv"})");
  // At 25 frames a second one frame lasts 1 / 25 = 0.04 s, and that is the value the core must be
  // told.
  fake_core().script.media_info->videoFps = 25.0;
  fake_core().script.media_info->chapterCount = 1;
  // Only the start is corrected, to 0.0. The chapter's duration stays 4.0 and is not shortened by
  // the second cut off before zero.
  fake_core().script.media_info->chapters[0].startTime = -1.0;
  fake_core().script.media_info->chapters[0].duration = 4.0;
  const json::Value info = playback.json_of("get_playback_core_media_info");
  EXPECT_EQ(json::write_compact(info["chapters"]), R"([{"index":0,"title":"","startTime":0.0,"duration":4.0}])");
  EXPECT_EQ(fake_core().calls_named("ovra_set_frame_duration"),
            std::vector<std::string>{"ovra_set_frame_duration(0.04)"});
  // An unusable frame rate is reported as 0.0 and gives no duration to pass on. The count of calls
  // stays at 1, so the core keeps the 0.04 it was given earlier.
  fake_core().script.media_info->videoFps = NAN;
  EXPECT_EQ(playback.json_of("get_playback_core_media_info")["videoFps"], 0.0);
  EXPECT_EQ(fake_core().calls_named("ovra_set_frame_duration").size(), 1u);
  playback.json_of("close_playback_core");
}

TEST(QualityGate, JudgesEachCheckInOrder) {
  // Inputs a case leaves out keep their defaults. An absent frame rate is not judged, but an
  // absent drift keeps the gate collecting even with 300 frames.
  struct Case {
    const char* name;
    QualityGateInputs inputs;
    std::string status;
    // Kept in the order the checks run, since the lists are compared as they stand: the renderer
    // failure comes before the slow seek.
    std::vector<std::string> violations;
  };
  // Drops count from 300 frames on: 7 of 307 is 2.28 %, over the 2 % limit. The frame rate is
  // divided by the playback rate, which counts as 4 at most, so 100 fps at rate 8 is judged as 25
  // and passes, where dividing by 8 would give 12.5 and fail. Drift is compared unrounded, so
  // -80.04 fails although its message shows -80.0. The first-frame limit of 1500 ms applies to the
  // local file and not to the remote one. Renderer failures and a slow seek fail without waiting
  // for 300 frames.
  const Case cases[] = {
      {"299 frames with half dropped are still collecting",
       {.presented_frames = 299, .drop_rate = 0.5, .drift_ms = 0.0},
       "collecting",
       {}},
      {"300 frames with 2.28 % dropped",
       {.presented_frames = 300, .drop_rate = 7.0 / 307.0, .drift_ms = 0.0},
       "fail",
       {"宿主丢帧率 2.28% 超过 2%"}},
      {"45 fps at rate 2 is 22.5",
       {.presented_frames = 300, .presented_fps = 45.0, .drift_ms = 0.0, .rate = 2.0f},
       "fail",
       {"呈现帧率 22.50fps 低于 23fps"}},
      {"rate 8 counts as 4",
       {.presented_frames = 300, .presented_fps = 100.0, .drift_ms = 0.0, .rate = 8.0f},
       "pass",
       {}},
      {"a drift of -80.0 ms passes", {.presented_frames = 300, .drift_ms = -80.0}, "pass", {}},
      {"a drift of -80.04 ms fails",
       {.presented_frames = 300, .drift_ms = -80.04},
       "fail",
       {"A/V drift -80.0ms 超过 80ms"}},
      {"no drift: collecting", {.presented_frames = 300}, "collecting", {}},
      {"a slow first frame of a local file",
       {.presented_frames = 300, .drift_ms = 1.0, .startup_first_video_ms = 1600},
       "fail",
       {"首帧 1600ms 超过 1500ms"}},
      {"the same first frame of remote media",
       {.presented_frames = 300, .drift_ms = 1.0, .startup_first_video_ms = 1600, .remote = true},
       "pass",
       {}},
      {"renderer failures and a slow seek",
       {.renderer_failures = 2, .last_seek_latency_ms = 701},
       "fail",
       {"原生渲染失败 2 次", "Seek 恢复 701ms 超过 700ms"}},
      {"no timing: nothing checked", {.renderer_failures = 2, .timing_available = false}, "collecting", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QualityGateResult result = judge_quality(c.inputs);
    // Status and violations are checked separately, so a case that fails for the wrong reason is
    // caught too.
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.violations, c.violations);
  }
}

}  // namespace
}  // namespace ovidra::coreovra
