// Blu-ray titles played through the public C API on generated discs: ovra_abort_prefetch stops
// the range cache's read-ahead of a remote image while playback goes on; the read thread's queue
// report; audio that keeps a remote disc's first picture waiting is dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "testing/host/core_log_lines.h"
#include "testing/host/hosted_player.h"
#include "testing/http/fake_server.h"
#include "testing/paths/build_paths.h"

namespace {

using namespace std::chrono_literals;
using ovidra::testing::CoreLogLines;
using ovidra::testing::FakeServer;
using ovidra::testing::HostedPlayer;
using ovidra::testing::RecordingHost;
using ovidra::testing::test_config;

// Log lines holding a needle, as the log callback delivers them.
struct LogLines {
    explicit LogLines(std::string wanted) : needle(std::move(wanted)) { ovra_set_log_callback(&collect, this); }
    ~LogLines() { ovra_set_log_callback(nullptr, nullptr); }
    static void collect(int32_t, const char*, const char* message, void* user) {
        auto* log = static_cast<LogLines*>(user);
        const std::string text = message;
        if (text.find(log->needle) == std::string::npos) return;
        std::lock_guard<std::mutex> lock(log->mutex);
        log->lines.push_back(text);
    }
    std::size_t count() {
        ovra_log_dispatch_flush();
        std::lock_guard<std::mutex> lock(mutex);
        return lines.size();
    }
    std::string needle;
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST(BlurayDiscPlayback, AbortPrefetchStopsTheRemoteReadAheadAndPlaybackGoesOn) {
    LogLines abort_log("libbluray(prefetch): abort signaled from stop_threads path");
    ovra_abort_prefetch(nullptr);
    FakeServer server;
    const std::string path = "/disc/main.iso";
    server.serve_file(path, ovidra::testing::build_path(OVIDRA_BLURAY_FIXTURE_DIR) + "/main.iso");
    HostedPlayer player(test_config());
    ovra_abort_prefetch(player.get());  // no medium: nothing to stop
    EXPECT_EQ(abort_log.count(), 0u);
    ASSERT_EQ(player.open(server.url(path)), OVRA_OK);
    player.play();
    ASSERT_TRUE(player.host().wait_until([](const auto& r) { return r.video_frames.size() >= 10; }, 30s));
    ovra_abort_prefetch(player.get());
    EXPECT_EQ(abort_log.count(), 1u);
    const std::size_t shown = player.host().snapshot().video_frames.size();
    EXPECT_TRUE(player.host().wait_until([&](const auto& r) { return r.video_frames.size() >= shown + 25; }, 30s))
        << "reads go on without the read-ahead";
    player.stop();
}

// A disc title reports its queues, clock and output shifts for support: the first line comes with
// the first packets, then one every 5 s.
TEST(BlurayDiscPlayback, TheReadThreadReportsItsQueuesOnADiscTitle) {
    CoreLogLines diag("read_thread queue_diag: ");
    HostedPlayer player(test_config());
    ASSERT_EQ(player.open(ovidra::testing::build_path(OVIDRA_BLURAY_FIXTURE_DIR) + "/main.iso"), OVRA_OK);
    player.play();
    ASSERT_TRUE(player.host().wait_until([](const auto& r) { return r.video_frames.size() >= 10; }, 30s));
    const std::vector<std::string> lines = diag.lines();
    player.stop();
    ASSERT_FALSE(lines.empty());
    const std::regex format(
        "read_thread queue_diag: vq=[0-9]+/256 aq=[0-9]+/[0-9]+ sq=[0-9]+ audio_clock=-?[0-9]+\\.[0-9]{3} "
        "pts_offset=-?[0-9]+\\.[0-9]{3} audio_shift=-?[0-9]+ video_shift=-?[0-9]+ sub_shift=-?[0-9]+ "
        "vidx=[0-9]+ aidx=-?[0-9]+ sidx=-?[0-9]+");
    EXPECT_TRUE(std::regex_match(lines.front(), format)) << lines.front();
}

// Holds the audio decode thread in its first audio callback until released (at the latest when
// this goes, before the player is stopped).
class AudioHold {
  public:
    explicit AudioHold(RecordingHost& host) {
        host.call_on_audio_frame(1, [this](OvraPlayer*) {
            std::unique_lock lock(mutex_);
            released_cond_.wait(lock, [this] { return released_; });
        });
    }
    ~AudioHold() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_cond_.notify_all();
    }
    AudioHold(const AudioHold&) = delete;
    AudioHold& operator=(const AudioHold&) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable released_cond_;
    bool released_ = false;
};

struct AudioGateCase {
    const char* name;
    bool remote;
    bool pictures_shown;  // the host reports each picture as presented
    bool gated;
};

void PrintTo(const AudioGateCase& c, std::ostream* os) { *os << c.name; }

class FirstVideoAudioGate : public ::testing::TestWithParam<AudioGateCase> {};

// main.iso's audio waits at its first frame while the pictures are decoded as fast as they come;
// the host reports no audible audio. The audio queue fills (105 s of AC-3 on a remote disc, 49 s
// on a local one). Before the first picture is shown, a remote disc drops the audio that no
// longer fits, so its pictures go on to the title's end; without the gate the reader waits on the
// full audio queue and the pictures stop where it filled.
TEST_P(FirstVideoAudioGate, DropsAudioThatDoesNotFitOnlyOnARemoteDiscBeforeAPictureIsShown) {
    const AudioGateCase c = GetParam();
    CoreLogLines rejections("read_thread: non-blocking audio admission rejected while remote Blu-ray first-video gate");
    FakeServer server;
    const std::string file = ovidra::testing::build_path(OVIDRA_BLURAY_FIXTURE_DIR) + "/main.iso";
    server.serve_file("/disc/main.iso", file);
    RecordingHost::Options options;
    options.present_video = c.pictures_shown;
    options.audio.mode = ovidra::testing::AudioClockMode::kNone;
    HostedPlayer player(test_config(), options);
    AudioHold hold(player.host());
    ASSERT_EQ(player.open(c.remote ? server.url("/disc/main.iso") : file), OVRA_OK);
    player.play();
    // 125 s of pictures: past the full audio queue of either disc.
    constexpr std::size_t kPastTheAudioQueue = 3000;
    const bool went_on = player.host().wait_for_video_frames(kPastTheAudioQueue, 10s);
    const std::vector<std::string> lines = rejections.lines();
    if (!c.gated) {
        EXPECT_TRUE(lines.empty()) << lines.front();
        return;
    }
    EXPECT_TRUE(went_on) << "the pictures stopped at the full audio queue";
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(),
              "read_thread: non-blocking audio admission rejected while remote Blu-ray first-video gate active "
              "(rejected=1 seek_epoch=1)");
    if (lines.size() > 1) {
        EXPECT_NE(lines[1].find("(rejected=128 "), std::string::npos) << lines[1];
    }
}

INSTANTIATE_TEST_SUITE_P(BlurayDiscPlayback, FirstVideoAudioGate,
                         ::testing::Values(AudioGateCase{"remote", true, false, true},
                                           AudioGateCase{"remote_picture_shown", true, true, false},
                                           AudioGateCase{"local", false, false, false}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
