// Cloud files played by the real libOvidraCore: sources resolved against the fake service, media
// read over loopback HTTP with byte ranges from a server that refuses requests without the
// source's headers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/tests/shell_harness.h"
#include "cloud/credential_store.h"
#include "cloud/playback_resolution.h"
#include "host/cloud_media_commands.h"
#include "host/cloud_source_choice.h"
#include "host/playback_commands.h"
#include "host/video_frame_commands.h"
#include "platform/audio/virtual_device.h"
#include "platform/keychain/memory_secret_store.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/http/fake_server.h"
#include "testing/paths/build_paths.h"
#include "testing/support/temp_data_folder.h"

namespace ovidra::coreovra {
namespace {

using namespace std::chrono_literals;
using ovidra::testing::FakeCloud;
using ovidra::testing::FakeServer;
using ovidra::testing::Faults;
using ovidra::testing::RecordedRequest;
using ovidra::testing::Reply;

// Built during static initialisation from a build macro, before any test runs. The media routes
// and the local-file tests take their paths from it.
const std::string kFixtures = ovidra::testing::build_path(OVIDRA_FIXTURE_DIR);
const std::filesystem::path kProgram = ovidra::testing::build_path(OVIDRA_PROGRAM_PATH);
// Copied from the constant the cloud code declares, so the check in CloudMedia follows a change of
// that string.
const std::string kUserAgent(cloud115::kDesktopUserAgent);

// Media of the cloud: byte ranges, and 403 unless Referer, User-Agent and the play token are sent.
class CloudMedia {
 public:
  // Registers one route per fixture. The handler runs when a request arrives, not here, so a token
  // set later applies to these routes at once.
  CloudMedia() {
    for (const char* file : {"h264_aac.mp4", "h264_aac.ts", "audio.flac"}) {
      const std::string path = std::string("/media/") + file;
      // The init capture builds the handler's own full path string, so nothing of the loop
      // variable is kept. Because this is captured too, the object has to stay where it was built
      // while the server can still call the handler.
      server.on("GET", path, [this, file = kFixtures + "/" + file](const RecordedRequest& request) {
        // All three headers have to match; one wrong value is enough for the 403. The token is
        // read anew for each request, which is how set_token makes a source expire in the middle
        // of playback.
        if (request.header("Referer") != "https://115.com/" || request.header("User-Agent") != kUserAgent ||
            request.header("X-Play-Token") != token()) {
          return Reply{.status = 403, .headers = {}, .body = "forbidden"};
        }
        // The file is served from disk with range support on. The content type is video/mp4 for
        // the TS and FLAC fixtures as well, so it says nothing about the real format.
        return Reply{
            .status = 200, .headers = {}, .body = {}, .body_file = file, .content_type = "video/mp4", .ranges = true};
      });
    }
  }
  // Returns a copy made under the lock, since the server's handlers read the token while the test
  // thread may be replacing it.
  std::string token() const {
    std::lock_guard lock(mutex_);
    return token_;
  }
  void set_token(std::string token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
  }
  // Adds one for each recorded request whose token equals the argument, whatever its path. With an
  // empty argument it counts the requests that came without a play token.
  std::size_t requests_with(const std::string& token) const {
    std::size_t count = 0;
    for (const RecordedRequest& request : server.requests()) count += request.header("X-Play-Token") == token;
    return count;
  }

  FakeServer server;

 private:
  mutable std::mutex mutex_;
  // The generation that tests scripting "gen-1" start with; a test with another token calls
  // set_token first.
  std::string token_ = "gen-1";
};

// Joins the command dispatcher to the real core, a fake cloud service and the media server. A test
// scripts the service's answers, sends commands as the window "player-1", and then checks the
// reply, the session's source record and the requests both servers saw.
class CloudOpen : public ::testing::Test {
 protected:
  CloudOpen() : harness_(bind) {
    // The provider gives the built program's path, from which the host searches for the core
    // library. The registry keeps a pointer to device_, so the device has to outlive it.
    harness_.state.playback_cores =
        PlaybackCoreRegistry(CoreHostEnvironment{[] { return std::optional(kProgram); }, &device_, nullptr});
    // The service is told to accept the same token pair that is stored below, so the tests start
    // signed in and need no login step.
    fake_.issue_tokens("access-seeded", "refresh-seeded");
    auto secrets = std::make_shared<keychain::MemorySecretStore>();
    const std::uint64_t now = runtime::unix_seconds(runtime::system_clock()).value_or(0);
    // The expiry lies 7200 seconds, two hours, ahead, far longer than a test runs. A false result
    // means the store reported no error.
    EXPECT_FALSE(cloud115::store_persisted_token(*secrets, {"access-seeded", "refresh-seeded", now + 7200}));
    cloud115::CloudSettings settings;
    settings.endpoints = fake_.endpoints();
    // The same store object that received the tokens above; a new one would leave the cloud state
    // without a login.
    settings.secrets = secrets;
    settings.data_folder = home_.app_data_dir();
    harness_.state.cloud115 = std::make_shared<cloud115::Cloud115State>(std::move(settings));
  }

  // Registers the commands against the registry and cloud state held in the runtime state, so that
  // they act on what the constructor puts there.
  static void bind(command::CommandBodies& bound, app::RuntimeState& state) {
    register_playback_commands(bound, state.playback_cores);
    register_cloud_media_commands(bound, state.playback_cores, state.cloud115);
    register_video_frame_commands(bound, state.playback_cores);
  }

  // Open-platform sources of the fixture: a 360-line transcode carrying the play token, and a
  // 720-line one whose URL answers nothing.
  void script_video(const std::string& token, const std::string& video_path = "/media/h264_aac.mp4") {
    // Replaces the answer for "pc1", so a second call changes what the next resolution returns.
    // The second entry has no headers and points at a path without a route, so a session that
    // opens successfully must have used the first.
    fake_.set_video_answers(
        "pc1", {.open_play = json::Value{{"state", true},
                                         {"data",
                                          {{"video_url", json::Value::array({{{"url", media_.server.url(video_path)},
                                                                              {"definition", 2},
                                                                              {"width", 640},
                                                                              {"height", 360},
                                                                              {"headers", {{"X-Play-Token", token}}}},
                                                                             {{"url", media_.server.url("/none")},
                                                                              {"definition", 3},
                                                                              {"width", 1280},
                                                                              {"height", 2000}}})}}}}});
  }

  // Every command of the fixture goes to one window, the same one that source_record and
  // session_installed look up.
  app::testing::Answer answer(std::string_view command, const json::Value& args = json::Value::object()) {
    return harness_.answer(command, args.dump(), "player-1");
  }
  // For commands expected to succeed: an error is recorded as a test failure with its message, and
  // null is returned so that the test can go on. A binary reply also comes back as null, which is
  // why the thumbnail test asks the harness directly.
  json::Value call(std::string_view command, const json::Value& args = json::Value::object()) {
    app::testing::Answer result = answer(command, args);
    if (auto* value = std::get_if<json::Value>(&result)) return *value;
    if (auto* error = std::get_if<CommandError>(&result)) ADD_FAILURE() << command << ": " << error->message;
    return nullptr;
  }
  // The reverse of call: a command that succeeds is the failure. The empty error returned then
  // makes a following check of the code fail too.
  CommandError failure(std::string_view command, const json::Value& args) {
    app::testing::Answer result = answer(command, args);
    if (auto* error = std::get_if<CommandError>(&result)) return *error;
    ADD_FAILURE() << command << " did not fail";
    return {};
  }
  // Polls up to 600 times with 50 ms between tries, so it gives up after about 30 seconds plus the
  // time of the commands. On a timeout it records a failure and returns the last status, which
  // callers can still inspect.
  json::Value status_until(const std::function<bool(const json::Value&)>& predicate) {
    json::Value status;
    for (int i = 0; i < 600; ++i) {
      status = call("get_playback_core_status");
      if (predicate(status)) return status;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "status never matched: " << status.dump();
    return status;
  }
  // Takes the window's lock, then the lock of the session's source, and returns a copy that stays
  // valid after both are released. Without a session the result is empty.
  std::optional<SourceRecord> source_record() {
    PlaybackCoreState state = harness_.state.playback_cores.for_window("player-1");
    auto inner = state.inner->lock();
    if (!inner->session) return std::nullopt;
    return *inner->session->source.lock();
  }
  bool session_installed() {
    PlaybackCoreState state = harness_.state.playback_cores.for_window("player-1");
    return state.inner->lock()->session != nullptr;
  }
  // Counts calls to the play endpoint. The retry tests use it to tell a new resolution from a
  // reused one.
  std::size_t play_requests() const { return fake_.requests_to("/open/video/play").size(); }
  cloud115::Cloud115State& cloud() { return *harness_.state.cloud115; }

  // The order of these members matters. They are destroyed in reverse, so harness_ and the
  // sessions in its state go first, while the device, both servers and the data folder still
  // exist.
  ovidra::testing::TempDataFolder home_;
  FakeCloud fake_;
  CloudMedia media_;
  // Real-time pace lets the playback position advance by itself; the tests that wait for
  // currentTime depend on it.
  audio::VirtualAudioDevice device_{{audio::VirtualAudioDevice::Pace::kRealTime}};
  app::testing::ShellHarness harness_;
};

TEST_F(CloudOpen, VideoOpensWithLeaseKindAndHeadersAndPlays) {
  script_video("gen-1");
  // The blanks around the pick code have to be trimmed: the service is scripted for "pc1", and the
  // lease id checked below starts with "115-pc1-".
  const json::Value opened = call("open_playback_core_cloud_media", {{"pickCode", " pc1 "}, {"fileName", "电影.mp4"}});
  ASSERT_EQ(opened["state"], "ready") << opened.dump();
  // The whole text is compared, so a missing, extra or reordered field fails as well. Definition 2
  // becomes the id "definition-2" and height 360 the label "360P".
  EXPECT_EQ(opened["activeQuality"].dump(),
            R"({"id":"definition-2","label":"360P","width":640,"height":360,"isOrigin":false})");
  const std::optional<SourceRecord> source = source_record();
  ASSERT_TRUE(source && source->cloud);
  EXPECT_TRUE(source->cloud->playback_lease_id.starts_with("115-pc1-")) << source->cloud->playback_lease_id;
  EXPECT_EQ(source->cloud->source_kind, "transcodedStream");
  EXPECT_EQ(source->buffer_profile, 2);
  // Shows that the media was read at all; without this the zero expected on the next line would
  // prove nothing.
  EXPECT_GT(media_.requests_with("gen-1"), 0u);
  EXPECT_EQ(media_.requests_with(""), 0u) << "every media request carried the source's headers";

  call("play_playback_core");
  // A position past 1.0 shows that the clock moves, which the state alone would not.
  status_until([](const json::Value& s) { return s["state"] == "playing" && s["currentTime"] > 1.0; });
}

// The media server refuses every request without the source's headers: a thumbnail picture
// proves its instance opened with the window's cloud context.
TEST_F(CloudOpen, ThumbnailOfACloudFileOpensWithTheSessionsContext) {
  script_video("gen-1");
  ASSERT_EQ(call("open_playback_core_cloud_media", {{"pickCode", "pc1"}, {"fileName", "电影.mp4"}})["state"], "ready");
  // Taken after the window's own open, so that requests made for the thumbnail can be told apart
  // by a higher count.
  const std::size_t before = media_.server.requests().size();
  const app::testing::Answer answer = harness_.answer("get_playback_core_thumbnail", R"({"position":2.0})", "player-1");
  const auto* bytes = std::get_if<app::testing::BinaryReply>(&answer);
  // The binary reply holds JSON text here. Any other kind of answer becomes null, so the assertion
  // below stops the test instead of a null pointer being read.
  const json::Value frame =
      bytes ? json::Value::parse(std::string(bytes->bytes.begin(), bytes->bytes.end())) : json::Value(nullptr);
  ASSERT_TRUE(frame.is_object()) << frame.dump().substr(0, 200);
  // The frame's own time has to lie within 1 ms of the requested 2.0 seconds.
  EXPECT_NEAR(frame["pts"].get<double>(), 2.0, 0.001);
  EXPECT_GT(media_.server.requests().size(), before) << "the thumbnail read the media itself";
  EXPECT_EQ(media_.requests_with(""), 0u) << "every media request carried the source's headers";
  EXPECT_EQ(call("get_playback_core_status")["state"], "ready") << "the window's own session is untouched";
  call("close_playback_core");
}

TEST_F(CloudOpen, AnExpiredLeaseMidPlayIsRefreshedAndPlaybackGoesOn) {
  // The faults set below cap the rate as well as the length: 64 KiB at 512 KiB per second takes
  // about 0.125 seconds per answer.
  script_video("gen-1", "/media/h264_aac.ts");
  // Every answer ends after 64 KiB and comes slowly, so the core keeps coming back for the next
  // range while it plays.
  media_.server.set_faults("GET", "/media/h264_aac.ts",
                           Faults{.truncate_after = 64 * 1024, .bytes_per_second = 512 * 1024});
  ASSERT_EQ(call("open_playback_core_cloud_media", {{"pickCode", "pc1"}, {"fileName", "film.ts"}})["state"], "ready");
  call("play_playback_core");
  status_until([](const json::Value& s) { return s["state"] == "playing" && s["currentTime"] > 0.5; });

  // The token expires: reads with it are refused until the lease brings the new one.
  script_video("gen-2", "/media/h264_aac.ts");
  // The service has to hand out gen-2 before the server demands it. In the other order a refused
  // read could refresh into gen-1 again, and the count of two play requests below would no longer
  // hold.
  media_.set_token("gen-2");
  const json::Value later = status_until([](const json::Value& s) { return s["currentTime"] > 6.0; });
  EXPECT_NE(later["state"], "error") << later.dump();
  EXPECT_GT(media_.requests_with("gen-2"), 0u);
  // One request belongs to the open and one to the refresh, however many reads were refused in
  // between.
  EXPECT_EQ(play_requests(), 2u) << "the refresh resolved the source once more";
}

TEST_F(CloudOpen, MusicIsADirectReadWithProfileOne) {
  // The download answer below names no headers, so the reads carry no play token, and the server
  // has to expect an empty one.
  media_.set_token("");
  fake_.set_video_answers(
      "pm", {.download = json::Value{{"state", true},
                                     {"data", {{"f", {{"url", {{"url", media_.server.url("/media/audio.flac")}}}}}}}}});
  const json::Value opened = call("open_playback_core_music", {{"pickCode", "pm"}, {"fileName", "歌.flac"}});
  ASSERT_EQ(opened["state"], "ready") << opened.dump();
  // A direct read of the original file has no transcode to name, so the quality is null.
  EXPECT_TRUE(opened["activeQuality"].is_null());
  const std::optional<SourceRecord> source = source_record();
  ASSERT_TRUE(source && source->cloud);
  EXPECT_EQ(source->buffer_profile, 1);
  EXPECT_EQ(source->cloud->source_kind, "originFile");
  EXPECT_TRUE(source->cloud->music_direct_read);

  // Pick code and scripted answer are the same as above; the file name alone differs, so the
  // refusal rests on its extension.
  EXPECT_EQ(failure("open_playback_core_music", {{"pickCode", "pm"}, {"fileName", "clip.mp4"}}).code,
            "cloud_music_file_is_video");
}

TEST_F(CloudOpen, AFailedResolutionLeavesNoDeadSessionAndShowsTheError) {
  // A local file is opened first, so that there is a session which the failing cloud open can be
  // seen to remove.
  ASSERT_EQ(call("open_playback_core_media", {{"path", kFixtures + "/h264_aac.mp4"}})["state"], "ready");
  // No answer was scripted for "gone", so it is the resolution that fails and the core gets
  // nothing to open.
  const CommandError error = failure("open_playback_core_cloud_media", {{"pickCode", "gone"}, {"fileName", "a.mkv"}});
  EXPECT_EQ(error.code, "cloud_request_failed");
  EXPECT_EQ(play_requests(), 2u) << "a transient resolution failure is tried once more";
  EXPECT_FALSE(session_installed());
  // With no session left, the status itself has to carry the message the command failed with.
  const json::Value status = call("get_playback_core_status");
  EXPECT_EQ(status["available"], false);
  EXPECT_EQ(status["message"], error.message);

  // A blank pick code fails before anything happens to the window.
  ASSERT_EQ(call("open_playback_core_media", {{"path", kFixtures + "/h264_aac.mp4"}})["state"], "ready");
  EXPECT_EQ(failure("open_playback_core_cloud_media", {{"pickCode", "  "}, {"fileName", "a.mkv"}}).code,
            "cloud_file_missing_pick_code");
  // The local session opened just above survives, because the pick code is checked before the old
  // session is closed.
  EXPECT_TRUE(session_installed());
}

TEST_F(CloudOpen, RetryMatrix) {
  // A core open that fails is retried once with fresh sources; the second failure is the answer.
  script_video("gen-1", "/missing.mp4");
  // The service answers normally but the media path has no route, so here the resolution succeeds
  // and the core's open fails.
  EXPECT_EQ(failure("open_playback_core_cloud_media", {{"pickCode", "pc1"}, {"fileName", "a.mkv"}}).code,
            "playback_core_open_failed");
  // One resolution per open attempt: a retry that reused the first sources would leave this at 1.
  EXPECT_EQ(play_requests(), 2u);

  // A rate limit is not transient: no second resolution.
  fake_.server().clear_requests();
  fake_.server().set_faults("GET", "/open/video/play", Faults{.status = 429, .retry_after = "60"});
  EXPECT_EQ(failure("open_playback_core_cloud_media", {{"pickCode", "pc1"}, {"fileName", "a.mkv"}}).code,
            "cloud_rate_limited");
  EXPECT_EQ(play_requests(), 1u);
}

TEST_F(CloudOpen, SourceSelectionMatrix) {
  // A time one hour ahead, computed at each run so that the scripted URLs do not carry a moment
  // already past.
  const std::string t = "?t=" + std::to_string(runtime::unix_seconds(runtime::system_clock()).value_or(0) + 3600);
  fake_.set_video_answers(
      "pc1",
      {.open_play =
           json::Value{
               {"state", true},
               {"data",
                {{"video_url",
                  json::Value::array(
                      {{{"url", "https://cdn.115.com/720" + t}, {"definition", 2}, {"width", 1280}, {"height", 720}},
                       {{"url", "https://cdn.115.com/1080" + t},
                        {"definition", 3},
                        {"width", 1920},
                        {"height", 1080}}})}}}},
       .download =
           json::Value{{"state", true}, {"data", {{"f", {{"url", {{"url", "https://cdn.115.com/origin" + t}}}}}}}}});
  // A case without a wanted quality leaves the choice to the code under test.
  struct Case {
    const char* file;
    std::optional<std::string> wanted;
    std::string expected;  // a quality id, "direct" or an error code
  };
  // With no wish, the larger transcode wins. A wish has to match exactly: the leading blank in "
  // definition-2" is not trimmed and gives an error. The ISO gets the original file although
  // transcodes exist, and its upper-case extension is still recognised. For the FLAC the wish is
  // ignored, and a name without an extension is read directly.
  const Case cases[] = {
      {"film.mkv", std::nullopt, "definition-3"},
      {"film.mkv", "definition-2", "definition-2"},
      {"film.mkv", " definition-2", "cloud_video_quality_unavailable"},
      {"film.mkv", "origin-file", "origin-file"},
      {"disc.ISO", std::nullopt, "origin-file"},
      {"song.flac", "definition-2", "direct"},
      {"README", std::nullopt, "direct"},
  };
  for (const Case& c : cases) {
    // Each case resolves afresh, so its result cannot depend on sources cached by the case before.
    cloud115::invalidate_playback_source_cache(cloud(), "pc1");
    Outcome<CloudSourceChoice> choice = choose_cloud_video_source(cloud(), "pc1", c.file, c.wanted);
    std::string got;
    if (!choice) {
      got = choice.error().code;
    } else {
      // A choice without a quality is written as "direct", so success, direct read and error can
      // be compared as one string.
      got = choice.value().quality ? choice.value().quality->id : "direct";
    }
    EXPECT_EQ(got, c.expected) << c.file << " " << c.wanted.value_or("-");
  }
}

}  // namespace
}  // namespace ovidra::coreovra
