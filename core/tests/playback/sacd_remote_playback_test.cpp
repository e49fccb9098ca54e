// A generated SACD image played from the loopback server through the public calls: an abort
// while the read thread waits on a stalled range window ends the read at once, and destroy
// returns without waiting for the HTTP timeout; a seek there interrupts the read and lands.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "core/tests/playback/playback_media.h"
#include "testing/http/fake_server.h"
#include "testing/paths/build_paths.h"

namespace ovidra::playback_tests {
namespace {

using Clock = std::chrono::steady_clock;
using ovidra::testing::FakeServer;
using ovidra::testing::Faults;
using ovidra::testing::RecordedRequest;

std::string sacd_fixture(const std::string& name) {
    return ovidra::testing::build_path(OVIDRA_SACD_FIXTURE_DIR) + "/" + name;
}

// The area starts at sector 600, so the reader's windows are the 8 MiB from 1 MiB, then from 9 MiB.
constexpr uint64_t kSecondWindow = 9u << 20;

bool window_asked(const FakeServer& server, const std::string& path, uint64_t first) {
    for (const RecordedRequest& r : server.requests_to(path)) {
        unsigned long long start = 0;
        if (std::sscanf(r.header("Range").c_str(), "bytes=%llu-", &start) == 1 && start == first) return true;
    }
    return false;
}

TEST(SacdRemotePlayback, AnAbortEndsAReadStalledOnARangeAndDestroyReturnsPromptly) {
    FakeServer server;
    const std::string path = "/sacd/dsd30_bare.iso";
    server.serve_file(path, sacd_fixture("dsd30_bare.iso"));
    Faults stall;
    stall.stall = Faults::Stall::kAfterHeaders;
    stall.from_byte = kSecondWindow;
    stall.to_byte = UINT64_MAX;
    server.set_faults("GET", path, stall);
    HostedPlayer p(testing::test_config(), host_at_speed(4.0));
    ASSERT_EQ(p.open(server.url(path)), OVRA_OK);
    p.play();

    const Clock::time_point deadline = Clock::now() + 60s;
    while (!window_asked(server, path, kSecondWindow) && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(window_asked(server, path, kSecondWindow)) << "playback reached the stalled window";
    ASSERT_TRUE(p.host().wait_for_audio_frames(1, 5s));
    std::this_thread::sleep_for(300ms);  // the read waits on the stalled range now

    // Destroy joins the read thread: it returns once the read gave up the stalled request.
    const Clock::time_point aborted = Clock::now();
    ovra_request_abort(p.get());
    p.destroy();
    EXPECT_LT(Clock::now() - aborted, 5s) << "the window's request would give up only after 30 s";
    const Recording r = p.host().snapshot();
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
}

// Only the first request for the second window stalls; the seek's reads are served.
TEST(SacdRemotePlayback, ASeekInterruptsAReadStalledOnARangeAndLands) {
    FakeServer server;
    const std::string path = "/sacd/dsd30_bare.iso";
    server.serve_file(path, sacd_fixture("dsd30_bare.iso"));
    Faults stall;
    stall.stall = Faults::Stall::kAfterHeaders;
    stall.from_byte = kSecondWindow;
    stall.to_byte = kSecondWindow + 1;
    server.fail_next("GET", path, stall);
    HostedPlayer p(testing::test_config(), host_at_speed(4.0));
    ASSERT_EQ(p.open(server.url(path)), OVRA_OK);
    p.play();

    const Clock::time_point deadline = Clock::now() + 60s;
    while (!window_asked(server, path, kSecondWindow) && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(window_asked(server, path, kSecondWindow)) << "playback reached the stalled window";
    std::this_thread::sleep_for(300ms);  // the read waits on the stalled range now
    const size_t positions_before = p.host().snapshot().positions.size();
    ASSERT_EQ(ovra_seek(p.get(), 2.0), OVRA_OK);

    EXPECT_TRUE(p.host().wait_until(
        [&](const Recording& r) {
            for (size_t i = positions_before; i < r.positions.size(); ++i)
                if (r.positions[i].first == 2.0) return true;
            return false;
        },
        10s))
        << "the seek landed and reported its target";
    const Recording r = p.host().snapshot();
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
}

}  // namespace
}  // namespace ovidra::playback_tests
