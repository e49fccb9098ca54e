// A remote Blu-ray image whose range cache stalls on the network during the open: within 100 ms of
// ovra_request_abort the open returns, and ovra_destroy returns within 200 ms, whether the server
// sends nothing, only headers, or 2,000 bytes of the range. Only the cache's own ranges stall (the
// fill at the image's last 2 MiB block, where libbluray looks for the UDF anchor).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "core/include/ovidra_core.h"
#include "testing/http/fake_server.h"
#include "testing/paths/build_paths.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ovidra::testing::FakeServer;
using ovidra::testing::Faults;

constexpr uint64_t kAnchorWindow = 30ull * 1048576;  // main.iso is 30.4 MiB
enum class Ending { kAbort, kDestroy };

struct Stall {
    const char* name;
    Faults faults;
};

Faults spanned(Faults f) {
    f.from_byte = kAnchorWindow;
    f.to_byte = kAnchorWindow + 1;
    return f;
}

using Case = std::tuple<Stall, Ending>;

std::string case_name(const ::testing::TestParamInfo<Case>& param) {
    const auto [stall, how] = param.param;
    return std::string(how == Ending::kAbort ? "Abort" : "Destroy") + stall.name;
}

// One open on its own thread; records when it returned.
class BlockedOpen {
  public:
    BlockedOpen(OvraPlayer* player, std::string url)
        : thread_([this, player, url = std::move(url)] {
              const int32_t result = ovra_open(player, url.c_str());
              returned_at_ = Clock::now();
              result_.set_value(result);
          }) {}
    ~BlockedOpen() { thread_.join(); }
    bool returned_within(std::chrono::milliseconds wait) { return future_.wait_for(wait) == std::future_status::ready; }
    int32_t result() { return future_.get(); }
    Clock::time_point returned_at() const { return returned_at_; }

  private:
    std::promise<int32_t> result_;
    std::future<int32_t> future_ = result_.get_future();
    Clock::time_point returned_at_;
    std::thread thread_;
};

void attempt(const Stall& stall, Ending how, Clock::duration* took) {
    FakeServer server;
    const std::string path = "/disc/main.iso";
    server.serve_file(path, ovidra::testing::build_path(OVIDRA_BLURAY_FIXTURE_DIR) + "/main.iso");
    server.set_faults("GET", path, spanned(stall.faults));
    OvraPlayer* player = ovra_create(nullptr);
    ASSERT_NE(player, nullptr);
    auto open = std::make_unique<BlockedOpen>(player, server.url(path));
    const auto stalled = [&] {
        for (const auto& r : server.requests_to(path)) {
            if (r.header("Range").rfind("bytes=" + std::to_string(kAnchorWindow) + "-", 0) == 0) return true;
        }
        return false;
    };
    while (!stalled()) ASSERT_FALSE(open->returned_within(1ms)) << "the open ended before the cache stalled";
    // Just inside the blocked read: FFmpeg's next look at an interrupt callback is ~90 ms away.
    std::this_thread::sleep_for(10ms);

    const Clock::time_point ending = Clock::now();
    if (how == Ending::kAbort) {
        ovra_request_abort(player);
        ASSERT_TRUE(open->returned_within(10s));
        *took = open->returned_at() - ending;
        EXPECT_NE(open->result(), OVRA_OK);
        ovra_destroy(player);
        return;
    }
    ovra_destroy(player);
    *took = Clock::now() - ending;
    EXPECT_NE(open->result(), OVRA_OK);
}

class BlurayRemoteAbort : public ::testing::TestWithParam<Case> {
  protected:
    static void SetUpTestSuite() { ovra_global_init(); }
};

// The bound is the core's promise; a busy machine can deschedule the test's own threads past it
// once, so a case counts as in time when one of three attempts is. A cache that waits out its
// network timeout misses every attempt by seconds.
TEST_P(BlurayRemoteAbort, EndsTheStalledOpenInTime) {
    const auto [stall, how] = GetParam();
    const Clock::duration bound = how == Ending::kAbort ? Clock::duration(100ms) : Clock::duration(200ms);
    Clock::duration took{};
    for (int round = 1; round <= 3; ++round) {
        attempt(stall, how, &took);
        if (::testing::Test::HasFailure() || took <= bound) return;
    }
    ADD_FAILURE() << "ending took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                  << " ms in each of three attempts";
}

INSTANTIATE_TEST_SUITE_P(
    StalledRanges, BlurayRemoteAbort,
    ::testing::Combine(::testing::Values(Stall{"Silent", Faults{.stall = Faults::Stall::kBeforeHeaders}},
                                         Stall{"HeadersThenStall", Faults{.stall = Faults::Stall::kAfterHeaders}},
                                         Stall{"StallAfter2000Bytes", Faults{.stall_after = 2000}}),
                       ::testing::Values(Ending::kAbort, Ending::kDestroy)),
    case_name);

}  // namespace
