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
    // Polls the worker's fields (under its lock) until `done` holds; false after 20 s.
    template <typename Done>
    bool wait_for_worker(bluray::BlurayRangeCache* cache, Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(cache->prefetch_lock);
                if (done(*cache)) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    static bool fetching(const bluray::BlurayRangeCache& c) {
        return c.state == static_cast<uint32_t>(PrefetchState::kFetching);
    }
    // A reader's request for the window at `offset`, its latest-intent records emitted after.
    void request(bluray::BlurayRangeCache* cache, int64_t offset) {
        BlurayDeferredDiagnostics collector;
        {
            std::lock_guard lock(cache->cache_lock);
            bluray_request_prefetch_locked(cache, offset, &collector);
        }
        bluray_emit_deferred_diagnostics(cache, &collector);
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

constexpr int64_t kLaterWindow = 30 * kMiB;  // outside the first window [2 MiB, 22 MiB)

// A request while the worker fetches is kept as the one deferred intent; the worker starts it as
// soon as its fetch ends when no reader waits for that fetch.
TEST_F(BlurayPrefetch, AnIntentDuringAFetchIsDeferredAndStartedWhenTheFetchEnds) {
    Faults slow;
    slow.bytes_per_second = 16 * 1024 * 1024;
    fault_prefetch_window(slow);
    LogLines log;
    auto cache = open_streaming();
    ASSERT_NE(cache, nullptr);
    ASSERT_TRUE(wait_for_worker(cache.get(), fetching));
    request(cache.get(), kLaterWindow);
    uint64_t deferred_generation = 0;
    {
        std::lock_guard lock(cache->prefetch_lock);
        EXPECT_TRUE(cache->deferred);
        EXPECT_EQ(cache->deferred_target, kLaterWindow);
        EXPECT_EQ(cache->deferred_generation, cache->generation + 1);
        EXPECT_EQ(cache->target, kWindowStart);
        deferred_generation = cache->deferred_generation;
    }
    EXPECT_EQ(log.count("ovra_bluray_prefetch_reordered_while_fetching requested=31457280 active_target=2097152 "
                        "active_covers=0 active_current=1"),
              1);
    // A second intent inside the deferred window changes nothing.
    request(cache.get(), kLaterWindow + kMiB);
    {
        std::lock_guard lock(cache->prefetch_lock);
        EXPECT_EQ(cache->deferred_target, kLaterWindow);
        EXPECT_EQ(cache->deferred_generation, deferred_generation);
    }
    const auto deferred = demuxer.diagnostics("ovra_bluray_prefetch_reordered_while_fetching");
    ASSERT_EQ(deferred.size(), 1u);
    EXPECT_EQ(deferred[0].value("reason"), "fetching_latest_intent_deferred");
    EXPECT_EQ(deferred[0].value("target_offset"), "31457280");

    ASSERT_TRUE(server.wait_for_requests(3, std::chrono::seconds(20)));
    EXPECT_EQ(ranges_of(server.requests())[2].first, kLaterWindow);
    EXPECT_EQ(log.count("ovra_bluray_prefetch_deferred_request_promoted reason=thread_fetch_complete_latest_intent "
                        "target_offset=31457280"),
              1);
    ASSERT_TRUE(wait_for_worker(cache.get(), [](const bluray::BlurayRangeCache& c) { return c.ready; }));
    const auto promoted = demuxer.diagnostics("ovra_bluray_prefetch_deferred_request_promoted");
    ASSERT_EQ(promoted.size(), 1u);
    EXPECT_EQ(promoted[0].value("reason"), "thread_fetch_complete_latest_intent");
    bluray_range_cache_free(&cache);
}

// A reader that joined the fetch keeps the deferred intent back until it has taken the fetched
// window over; its acquisition then starts the intent.
TEST_F(BlurayPrefetch, AWaitingReaderTakesItsWindowBeforeTheDeferredIntentStarts) {
    Faults slow;
    slow.bytes_per_second = 16 * 1024 * 1024;
    fault_prefetch_window(slow);
    LogLines log;
    auto cache = open_streaming();
    ASSERT_NE(cache, nullptr);
    ASSERT_TRUE(wait_for_worker(cache.get(), fetching));
    request(cache.get(), kLaterWindow);
    std::atomic<int> read{0};
    std::thread reader([&] {
        std::vector<uint8_t> out(16 * kBlockBytes);
        read.store(bluray_http_read_blocks(cache.get(), out.data(), kWindowStartBlock + 512, 16));
    });
    reader.join();
    EXPECT_EQ(read.load(), 16);
    EXPECT_EQ(cache->cache_base, kWindowStart);
    EXPECT_EQ(log.count("ovra_bluray_prefetch_deferred_request_promoted reason=demand_join_not_consumed_latest_intent "
                        "target_offset=31457280"),
              1);
    EXPECT_EQ(log.count("ovra_bluray_prefetch_deferred_request_promoted reason=thread_fetch_complete_latest_intent"),
              0);
    ASSERT_TRUE(server.wait_for_requests(3, std::chrono::seconds(20)));
    EXPECT_EQ(ranges_of(server.requests())[2].first, kLaterWindow);
    bluray_range_cache_free(&cache);
}

// A reader that misses where the deferred intent points fetches the range itself: the intent is
// consumed and the worker never fetches it.
TEST_F(BlurayPrefetch, AReaderAtTheDeferredIntentConsumesIt) {
    Faults slow;
    slow.bytes_per_second = 16 * 1024 * 1024;
    fault_prefetch_window(slow);
    LogLines log;
    auto cache = open_streaming();
    ASSERT_NE(cache, nullptr);
    ASSERT_TRUE(wait_for_worker(cache.get(), fetching));
    request(cache.get(), kLaterWindow);
    std::vector<uint8_t> out(4 * kBlockBytes);
    const auto block = static_cast<int32_t>(kLaterWindow / kBlockBytes);
    ASSERT_EQ(bluray_http_read_blocks(cache.get(), out.data(), block, 4), 4);
    EXPECT_TRUE(PatternImage::get(kPrefetchImage).matches(out.data(), kLaterWindow, static_cast<int64_t>(out.size())));
    EXPECT_EQ(log.count("ovra_bluray_prefetch_deferred_request_consumed_by_demand offset=31457280 "
                        "deferred_target=31457280"),
              1);
    const auto consumed = demuxer.diagnostics("ovra_bluray_prefetch_deferred_request_consumed_by_demand");
    ASSERT_EQ(consumed.size(), 1u);
    EXPECT_EQ(consumed[0].value("reason"), "demand_became_physical_owner");
    ASSERT_TRUE(wait_for_worker(cache.get(), [](const bluray::BlurayRangeCache& c) { return !fetching(c); }));
    EXPECT_EQ(log.count("ovra_bluray_prefetch_deferred_request_promoted reason=thread_fetch_complete_latest_intent "
                        "target_offset=31457280"),
              0);
    EXPECT_EQ(requests_from(kLaterWindow), 1);  // the reader's own
    bluray_range_cache_free(&cache);
}

// While a request waits for the worker, a request inside its window changes nothing and one
// outside it retargets the pending request: the worker fetches only the latest target.
TEST_F(BlurayPrefetch, APendingRequestIsRetargetedBeforeTheWorkerTakesIt) {
    Faults slow;
    slow.bytes_per_second = 16 * 1024 * 1024;
    fault_prefetch_window(slow);
    LogLines log;
    auto cache = open_streaming();
    ASSERT_NE(cache, nullptr);
    ASSERT_TRUE(wait_for_worker(cache.get(), fetching));
    // The worker promotes the deferred intent to its pending request and is held while it reports
    // that, before it takes the request.
    demuxer.hold_at("ovra_bluray_prefetch_deferred_request_promoted");
    request(cache.get(), kLaterWindow);
    ASSERT_TRUE(demuxer.wait_until_held(std::chrono::seconds(20)));
    uint64_t generation = 0;
    {
        std::lock_guard lock(cache->prefetch_lock);
        ASSERT_EQ(cache->state, static_cast<uint32_t>(PrefetchState::kRequested));
        ASSERT_EQ(cache->target, kLaterWindow);
        generation = cache->generation;
    }
    request(cache.get(), kLaterWindow + 3 * kMiB);
    {
        std::lock_guard lock(cache->prefetch_lock);
        EXPECT_EQ(cache->target, kLaterWindow);
        EXPECT_EQ(cache->generation, generation);
        EXPECT_TRUE(cache->requested);
    }
    constexpr int64_t kRetarget = 52 * kMiB;
    request(cache.get(), kRetarget + 4096);
    {
        std::lock_guard lock(cache->prefetch_lock);
        EXPECT_EQ(cache->target, kRetarget);
        EXPECT_EQ(cache->generation, generation + 1);
        EXPECT_EQ(cache->state, static_cast<uint32_t>(PrefetchState::kRequested));
    }
    EXPECT_EQ(log.count("ovra_bluray_prefetch_pending_request_retargeted requested=54530048 previous_target=31457280"),
              1);
    const auto retargeted = demuxer.diagnostics("ovra_bluray_prefetch_pending_request_retargeted");
    ASSERT_EQ(retargeted.size(), 1u);
    EXPECT_EQ(retargeted[0].value("reason"), "requested_target_changed_before_fetch");
    EXPECT_EQ(retargeted[0].value("previous_target_offset"), "31457280");
    EXPECT_EQ(retargeted[0].value("target_offset"), "54525952");
    demuxer.release_held();
    ASSERT_TRUE(server.wait_for_requests(3, std::chrono::seconds(20)));
    EXPECT_EQ(ranges_of(server.requests())[2].first, kRetarget);
    EXPECT_EQ(requests_from(kLaterWindow), 0);
    bluray_range_cache_free(&cache);
}

// The fetch a reader joined is overtaken by a new seek generation: the reader stops waiting and is
// told the source moved on (-35), without a second request for the range.
TEST_F(BlurayPrefetch, AReaderJoinedToAFetchANewSeekOvertookGetsStale) {
    Faults stall;
    stall.stall = Faults::Stall::kAfterHeaders;
    fault_prefetch_window(stall);
    LogLines log;
    auto cache = open_streaming();
    ASSERT_NE(cache, nullptr);
    ASSERT_TRUE(wait_for_worker(cache.get(), fetching));
    std::atomic<int32_t> result{1};
    std::thread reader([&] {
        BlurayDeferredDiagnostics collector;
        std::lock_guard lock(cache->cache_lock);
        result.store(bluray_acquire_prefetch_for_demand_locked(cache.get(), kWindowStart + kMiB, &collector));
    });
    ASSERT_TRUE(wait_for_worker(cache.get(), [](const bluray::BlurayRangeCache& c) { return c.demand_joiners == 1; }));
    demuxer.advance_seek_generation();
    reader.join();
    EXPECT_EQ(result.load(), kErrStale);
    EXPECT_EQ(log.count("ovra_bluray_prefetch_demand_join offset=3145728 target=2097152"), 1);
    EXPECT_EQ(requests_from(kWindowStart), 1);
    bluray_abort_prefetch_worker(cache.get());
    bluray_range_cache_free(&cache);
}

}  // namespace
}  // namespace ovra::media::bluray::testing
