// The prefetch worker over the loopback fake: readers join the fetch in flight instead of asking
// for the same bytes again, give up after the join timeout, and an abort ends a read stalled on
// the network promptly, whoever holds the request.
#include "core/media/tests/bluray_http_support.h"

extern "C" {
#include <libavutil/error.h>
}

namespace ovra::media::bluray::testing {
namespace {

constexpr int64_t kPrefetchImage = 64 * kMiB;
constexpr int64_t kWindowStart = 2 * kMiB;  // the worker's first target: the end of the 2 MiB metadata fill
constexpr auto kWindowStartBlock = static_cast<int32_t>(kWindowStart / kBlockBytes);

class BlurayPrefetch : public ::testing::Test {
  protected:
    void SetUp() override {
        server.serve_file("/disc.iso", PatternImage::get(kPrefetchImage).path());
        demuxer.set_source(40 * kMiB, 0);  // 20 MiB windows, prefetch on
    }
    void TearDown() override { set_prefetch_join_timeout_for_testing(std::chrono::milliseconds(0)); }

    // Faults for the worker's first window only.
    void fault_prefetch_window(Faults faults) {
        faults.from_byte = kWindowStart;
        faults.to_byte = kWindowStart + 1;
        server.set_faults("GET", "/disc.iso", faults);
    }
    // Opens, reads the first block (a 2 MiB metadata fill) and enters the title stream, which
    // asks the worker for [2 MiB, 22 MiB).
    std::unique_ptr<bluray::BlurayRangeCache> open_streaming() {
        auto cache = open_cache(demuxer, server, "/disc.iso", kPrefetchImage);
        EXPECT_NE(cache, nullptr);
        if (!cache) return cache;
        std::vector<uint8_t> block(kBlockBytes);
        EXPECT_EQ(bluray_http_read_blocks(cache.get(), block.data(), 0, 1), 1);
        enter_title_stream(cache.get(), demuxer);
        EXPECT_TRUE(server.wait_for_requests(2, std::chrono::seconds(20)));
        return cache;
    }
    int requests_from(int64_t first) {
        int n = 0;
        for (const Range& r : ranges_of(server.requests())) n += r.first == first;
        return n;
    }
    FakeServer server;
    OwnedDemuxer demuxer;
};

TEST_F(BlurayPrefetch, ReaderJoinsTheFetchInFlightInsteadOfRequestingItAgain) {
    Faults slow;
    slow.bytes_per_second = 32 * 1024 * 1024;  // 0.6 s for the window: the reader arrives while it runs
    fault_prefetch_window(slow);
    LogLines log;
    auto cache = open_streaming();
    ASSERT_NE(cache, nullptr);

    std::vector<uint8_t> out(16 * kBlockBytes);
    const int32_t first = kWindowStartBlock + 512;  // 1 MiB into the window being fetched
    ASSERT_EQ(bluray_http_read_blocks(cache.get(), out.data(), first, 16), 16);
    EXPECT_TRUE(PatternImage::get(kPrefetchImage)
                    .matches(out.data(), int64_t{first} * kBlockBytes, static_cast<int64_t>(out.size())));
    EXPECT_EQ(log.count("ovra_bluray_prefetch_demand_join offset="), 1);

    const std::vector<Range> ranges = ranges_of(server.requests());
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[1].first, kWindowStart);
    EXPECT_EQ(ranges[1].bytes(), 20 * kMiB);
    // The exchanged window now serves the reader; the metadata window was evicted.
    EXPECT_EQ(cache->cache_base, kWindowStart);
    const auto evicted = demuxer.diagnostics("ovra_bluray_range_cache_evicted");
    ASSERT_EQ(evicted.size(), 1u);
    EXPECT_EQ(evicted[0].value("eviction_reason"), "prefetch_atomic_demand_acquire");
    const auto fetched = demuxer.diagnostics("ovra_bluray_range_cache_fetch_completed");
    ASSERT_EQ(fetched.size(), 2u);
    EXPECT_EQ(fetched[1].value("operation"), "bluray_prefetch_result");
    bluray_range_cache_free(&cache);
}

TEST_F(BlurayPrefetch, JoinedReaderGivesUpAfterTheJoinTimeoutWithoutASecondRequest) {
    set_prefetch_join_timeout_for_testing(std::chrono::milliseconds(300));
    Faults stall;
    stall.stall = Faults::Stall::kAfterHeaders;
    fault_prefetch_window(stall);
    LogLines log;
    auto cache = open_streaming();
    ASSERT_NE(cache, nullptr);

    std::vector<uint8_t> out(kBlockBytes, 0xEE);
    EXPECT_EQ(bluray_http_read_blocks(cache.get(), out.data(), kWindowStartBlock, 1), -1);
    EXPECT_EQ(log.count("ovra_bluray_prefetch_demand_join_timeout offset=2097152"), 1);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(requests_from(kWindowStart), 1);

    bluray_abort_prefetch_worker(cache.get());
    const auto begin = std::chrono::steady_clock::now();
    bluray_range_cache_free(&cache);
    EXPECT_LT(elapsed_ms(begin), 1000);
}

TEST_F(BlurayPrefetch, ReadyWindowOvertakenByANewSeekGenerationIsFetchedAgain) {
    LogLines log;
    auto cache = open_streaming();
    ASSERT_NE(cache, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        {
            std::lock_guard lock(cache->prefetch_lock);
            if (cache->ready) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    demuxer.advance_seek_generation();
    std::vector<uint8_t> out(4 * kBlockBytes);
    ASSERT_EQ(bluray_http_read_blocks(cache.get(), out.data(), kWindowStartBlock, 4), 4);
    EXPECT_TRUE(PatternImage::get(kPrefetchImage).matches(out.data(), kWindowStart, static_cast<int64_t>(out.size())));
    EXPECT_EQ(log.count("ovra_bluray_prefetch_atomic_acquire_rejected_stale offset=2097152"), 1);
    EXPECT_EQ(requests_from(kWindowStart), 2);
    EXPECT_EQ(cache->cache_base, kWindowStart);
}

TEST_F(BlurayPrefetch, SeekRecoverySuppressesRequests) {
    LogLines log;
    auto cache = open_cache(demuxer, server, "/disc.iso", kPrefetchImage);
    ASSERT_NE(cache, nullptr);
    bluray_enter_seek_recovery_phase(cache.get(), "test_seek");
    {
        std::lock_guard lock(cache->cache_lock);
        bluray_request_prefetch_locked(cache.get(), 8 * kMiB, nullptr);
    }
    EXPECT_EQ(log.count("ovra_bluray_prefetch_suppressed_during_seek_recovery requested_offset=8388608 "
                        "phase=title_seek_recovery"),
              1);
    std::lock_guard lock(cache->prefetch_lock);
    EXPECT_EQ(cache->state, static_cast<uint32_t>(PrefetchState::kIdle));
    EXPECT_FALSE(cache->requested);
}

struct StallCase {
    const char* name;
    Faults faults;
};

std::vector<StallCase> stalls() {
    Faults before, after, partial;
    before.stall = Faults::Stall::kBeforeHeaders;
    after.stall = Faults::Stall::kAfterHeaders;
    partial.stall_after = 2000;
    return {{"before_headers", before}, {"after_headers", after}, {"after_2000_bytes", partial}};
}

// FFmpeg looks at the interrupt callback between network polls 100 ms apart; the bounds leave
// room for a loaded machine while a read left to the 30 s network timeout still fails them.
constexpr int64_t kAbortBoundMs = 1000;

TEST_F(BlurayPrefetch, AbortEndsAReadStalledOnItsOwnRequest) {
    for (const StallCase& c : stalls()) {
        SCOPED_TRACE(c.name);
        demuxer.abort.store(0);
        server.clear_requests();
        server.set_faults("GET", "/disc.iso", c.faults);
        auto cache = open_cache(demuxer, server, "/disc.iso", kPrefetchImage);
        ASSERT_NE(cache, nullptr);
        std::atomic<int> result{1};
        std::thread reader([&] {
            std::vector<uint8_t> out(kBlockBytes);
            result.store(bluray_http_read_blocks(cache.get(), out.data(), 0, 1));
        });
        ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(20)));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto abort_at = std::chrono::steady_clock::now();
        demuxer.abort.store(1);  // the player's abort request
        reader.join();
        const int64_t read_ms = elapsed_ms(abort_at);
        EXPECT_EQ(result.load(), -1);
        bluray_abort_prefetch_worker(cache.get());  // the player's destroy stops the threads, then frees
        const auto free_at = std::chrono::steady_clock::now();
        bluray_range_cache_free(&cache);
        const int64_t free_ms = elapsed_ms(free_at);
        EXPECT_LT(read_ms, kAbortBoundMs);
        EXPECT_LT(free_ms, kAbortBoundMs);
        std::printf("[ abort ] %s: read ended %lld ms after the abort, free took %lld ms\n", c.name,
                    static_cast<long long>(read_ms), static_cast<long long>(free_ms));
    }
}

TEST_F(BlurayPrefetch, AbortEndsAReaderJoinedToAStalledPrefetch) {
    for (const StallCase& c : stalls()) {
        SCOPED_TRACE(c.name);
        demuxer.abort.store(0);
        server.clear_requests();
        fault_prefetch_window(c.faults);
        auto cache = open_streaming();
        ASSERT_NE(cache, nullptr);
        std::atomic<int> result{1};
        std::thread reader([&] {
            std::vector<uint8_t> out(kBlockBytes);
            result.store(bluray_http_read_blocks(cache.get(), out.data(), kWindowStartBlock, 1));
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto abort_at = std::chrono::steady_clock::now();
        demuxer.abort.store(1);
        bluray_abort_prefetch_worker(cache.get());
        reader.join();
        const int64_t read_ms = elapsed_ms(abort_at);
        EXPECT_EQ(result.load(), -1);
        const auto free_at = std::chrono::steady_clock::now();
        bluray_range_cache_free(&cache);
        const int64_t free_ms = elapsed_ms(free_at);
        EXPECT_LT(read_ms, kAbortBoundMs);
        EXPECT_LT(free_ms, kAbortBoundMs);
        EXPECT_EQ(requests_from(kWindowStart), 1);
        std::printf("[ abort ] joined %s: read ended %lld ms after the abort, free took %lld ms\n", c.name,
                    static_cast<long long>(read_ms), static_cast<long long>(free_ms));
    }
}

}  // namespace
}  // namespace ovra::media::bluray::testing
