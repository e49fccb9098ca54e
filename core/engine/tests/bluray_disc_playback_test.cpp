// Blu-ray titles played through the public C API on generated discs: ovra_abort_prefetch stops
// the range cache's read-ahead of a remote image while playback goes on.
#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
