// An abort or a destroy ends an open that blocks on a hostile server: within 100 ms of
// ovra_request_abort the open returns, and ovra_destroy returns within 200 ms, whatever the
// server does and whichever road the URL takes; a refused connection ends the open on its own (a known media extension opens plainly, a URL
// without one is probed for a disc image first, an ".iso" URL is read as one).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "core/include/ovidra_core.h"
#include "testing/http/fake_server.h"
#include "testing/paths/build_paths.h"
#include "testing/support/refused_port.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ovidra::testing::FakeServer;
using ovidra::testing::Faults;
using ovidra::testing::RefusedPort;

enum class Server { kSilent, kHeadersThenStall, kStallAfter2000Bytes, kTrickle };
enum class Ending { kAbort, kDestroy };

const char* server_name(Server server) {
    switch (server) {
        case Server::kSilent:
            return "Silent";
        case Server::kHeadersThenStall:
            return "HeadersThenStall";
        case Server::kStallAfter2000Bytes:
            return "StallAfter2000Bytes";
        case Server::kTrickle:
            return "TrickleAByteASecond";
    }
    return "";
}

// The three roads of an open, by the URL's path.
struct Road {
    const char* name;
    const char* path;
};
constexpr Road kNoExtension{"NoExtension", "/media/direct-link"};
constexpr Road kMediaExtension{"MediaExtension", "/media/movie.mkv"};
constexpr Road kDiscImage{"Iso", "/media/disc.iso"};

using Case = std::tuple<Server, Road, Ending>;

std::string case_name(const ::testing::TestParamInfo<Case>& param) {
    const auto [kind, road, how] = param.param;
    return std::string(how == Ending::kAbort ? "Abort" : "Destroy") + server_name(kind) + road.name;
}

Faults faults_of(Server server) {
    switch (server) {
        case Server::kSilent:
            return Faults{.stall = Faults::Stall::kBeforeHeaders};
        case Server::kHeadersThenStall:
            return Faults{.stall = Faults::Stall::kAfterHeaders};
        case Server::kStallAfter2000Bytes:
            return Faults{.stall_after = 2000};
        case Server::kTrickle:
            return Faults{.bytes_per_second = 1};
    }
    return {};
}

// One open of `url` on its own thread; records when it returned.
class BlockedOpen {
  public:
    explicit BlockedOpen(OvraPlayer* player, std::string url)
        : thread_([this, player, url = std::move(url)] {
              const int32_t result = ovra_open(player, url.c_str());
              returned_at_ = Clock::now();
              result_.set_value(result);
          }) {}
    ~BlockedOpen() { thread_.join(); }

    bool returned_within(std::chrono::milliseconds wait) {
        return result_future_.wait_for(wait) == std::future_status::ready;
    }
    int32_t result() { return result_future_.get(); }
    Clock::time_point returned_at() const { return returned_at_; }

  private:
    std::promise<int32_t> result_;
    std::future<int32_t> result_future_ = result_.get_future();
    Clock::time_point returned_at_;
    std::thread thread_;
};

// Ends the blocked open by abort or destroy; answers how long the ending took (until the open
// returned for an abort, until ovra_destroy returned for a destroy).
Clock::duration end_open(OvraPlayer* player, BlockedOpen& open, Ending how) {
    const Clock::time_point ending = Clock::now();
    if (how == Ending::kAbort) {
        ovra_request_abort(player);
        EXPECT_TRUE(open.returned_within(10s));
        const Clock::duration took = open.returned_at() - ending;
        EXPECT_NE(open.result(), OVRA_OK);
        ovra_destroy(player);
        return took;
    }
    ovra_destroy(player);
    const Clock::duration took = Clock::now() - ending;
    EXPECT_NE(open.result(), OVRA_OK);
    return took;
}

// The bound is the core's promise; a busy machine can deschedule the test's own threads past it
// once, so a case counts as in time when one of three attempts is. A core that waits out its
// timeouts misses every attempt by seconds.
template <typename Attempt>
void expect_ended_in_time(Ending how, Attempt attempt) {
    const Clock::duration bound = how == Ending::kAbort ? Clock::duration(100ms) : Clock::duration(200ms);
    Clock::duration took{};
    for (int round = 1; round <= 3; ++round) {
        attempt(&took);
        if (::testing::Test::HasFailure() || took <= bound) return;
    }
    ADD_FAILURE() << "ending took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                  << " ms in each of three attempts, bound "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(bound).count() << " ms";
}

class OpenAbort : public ::testing::TestWithParam<Case> {
  protected:
    static void SetUpTestSuite() { ovra_global_init(); }
};

void attempt_hostile_server(Server kind, Road road, Ending how, Clock::duration* took) {
    const std::string path = road.path;
    FakeServer server;
    server.serve_bytes(path, std::string(1 << 20, '\0'));
    server.set_faults("GET", path, faults_of(kind));

    OvraPlayer* player = ovra_create(nullptr);
    ASSERT_NE(player, nullptr);
    auto open = std::make_unique<BlockedOpen>(player, server.url(path));
    // Blocked: the server holds the request.
    while (server.requests_to(path).empty()) ASSERT_FALSE(open->returned_within(1ms));

    *took = end_open(player, *open, how);
}

TEST_P(OpenAbort, EndsTheBlockedOpenInTime) {
    const auto [kind, road, how] = GetParam();
    expect_ended_in_time(how, [&](Clock::duration* took) { attempt_hostile_server(kind, road, how, took); });
}

INSTANTIATE_TEST_SUITE_P(HostileServers, OpenAbort,
                         ::testing::Combine(::testing::Values(Server::kSilent, Server::kHeadersThenStall,
                                                              Server::kStallAfter2000Bytes, Server::kTrickle),
                                            ::testing::Values(kNoExtension, kMediaExtension, kDiscImage),
                                            ::testing::Values(Ending::kAbort, Ending::kDestroy)),
                         case_name);

// With nothing listening there is nothing to abort: the open ends on its own at once, whichever
// road the URL takes (FFmpeg's reconnect ladder would hold it 11 s, twice over for a URL probed
// for a disc image first).
TEST(OpenRefused, EndsOnItsOwnAtOnceOnEveryRoad) {
    ovra_global_init();
    const RefusedPort refused;
    for (const Road& road : {kNoExtension, kMediaExtension, kDiscImage}) {
        OvraPlayer* player = ovra_create(nullptr);
        ASSERT_NE(player, nullptr);
        BlockedOpen open(player, refused.url(road.path));
        EXPECT_TRUE(open.returned_within(5s)) << road.name;
        EXPECT_NE(open.result(), OVRA_OK) << road.name;
        ovra_destroy(player);
    }
}

// Real media that stalls part-way: the open gets past its first reads and blocks later, in the
// stream analysis, the transport probe or the disc image's title reader, whose objects are then
// left to the blocked call. The open is blocked once its prepare progress stops moving.
struct MidMedia {
    const char* name;
    const char* fixture;
    const char* path;
    std::size_t stall_after;
};

using MidMediaCase = std::tuple<MidMedia, Ending>;

std::string mid_media_name(const ::testing::TestParamInfo<MidMediaCase>& param) {
    const auto [media, how] = param.param;
    return std::string(how == Ending::kAbort ? "Abort" : "Destroy") + media.name;
}

struct Progress {
    std::atomic<int64_t> reports{0};
    static void record(OvraPlayer*, int32_t, float, void* user_data) {
        static_cast<Progress*>(user_data)->reports.fetch_add(1);
    }
};

class OpenAbortMidMedia : public ::testing::TestWithParam<MidMediaCase> {
  protected:
    static void SetUpTestSuite() { ovra_global_init(); }
};

void attempt_mid_media(const MidMedia& media, Ending how, Clock::duration* took) {
    FakeServer server;
    server.serve_file(media.path, ovidra::testing::build_path(OVIDRA_FIXTURE_DIR) + "/" + media.fixture);
    server.set_faults("GET", media.path, Faults{.stall_after = media.stall_after});
    OvraPlayer* player = ovra_create(nullptr);
    ASSERT_NE(player, nullptr);
    Progress progress;
    FfiCoreCallbacks callbacks{};
    callbacks.on_prepare_progress = &Progress::record;
    callbacks.user_data = &progress;
    ovra_set_callbacks(player, &callbacks);

    auto open = std::make_unique<BlockedOpen>(player, server.url(media.path));
    int64_t seen = -1;
    while (progress.reports.load() != seen) {
        seen = progress.reports.load();
        ASSERT_FALSE(open->returned_within(200ms)) << "the open ended before it blocked";
    }

    *took = end_open(player, *open, how);
}

TEST_P(OpenAbortMidMedia, EndsTheBlockedOpenInTime) {
    const auto [media, how] = GetParam();
    expect_ended_in_time(how, [&](Clock::duration* took) { attempt_mid_media(media, how, took); });
}

INSTANTIATE_TEST_SUITE_P(
    StalledMedia, OpenAbortMidMedia,
    ::testing::Combine(::testing::Values(MidMedia{"MatroskaDirectLink", "h264_aac_subs.mkv", "/media/direct-link",
                                                  49152},
                                         MidMedia{"Matroska", "h264_aac_subs.mkv", "/media/movie.mkv", 24576},
                                         MidMedia{"TransportStream", "h264_aac.ts", "/media/movie.ts", 24576},
                                         MidMedia{"DvdImage", "dvd.iso", "/media/disc.iso", 98304}),
                       ::testing::Values(Ending::kAbort, Ending::kDestroy)),
    mid_media_name);

}  // namespace
