// The remote Blu-ray range cache over the loopback fake: the policy chosen from the cache quota,
// fill sizes per read phase, windows built around the bytes already held, the split of large
// fetches under seek recovery, stale windows and servers that ignore Range.
#include "core/media/tests/bluray_http_support.h"

namespace ovra::media::bluray::testing {
namespace {

constexpr int64_t kImage = 64 * kMiB;

class BlurayRangeCache : public ::testing::Test {
  protected:
    void SetUp() override { server.serve_file("/disc.iso", PatternImage::get(kImage).path()); }
    std::unique_ptr<bluray::BlurayRangeCache> open(int64_t quota, int64_t size = kImage) {
        demuxer.set_source(quota, 0);
        return open_cache(demuxer, server, "/disc.iso", size);
    }
    // Reads `blocks` from `first_block` and checks the bytes against the image.
    int read(bluray::BlurayRangeCache* cache, int32_t first_block, int32_t blocks) {
        std::vector<uint8_t> out(static_cast<size_t>(blocks) * kBlockBytes, 0xEE);
        const int got = bluray_http_read_blocks(cache, out.data(), first_block, blocks);
        if (got > 0) {
            EXPECT_TRUE(PatternImage::get(kImage).matches(out.data(), int64_t{first_block} * kBlockBytes,
                                                          int64_t{got} * kBlockBytes));
        }
        return got;
    }
    FakeServer server;
    OwnedDemuxer demuxer;
};

struct PolicyCase {
    int64_t quota;
    const char* source;
    const char* reason;
    int64_t cache;
    bool prefetch;
    int64_t prefetch_bytes;
    int64_t effective;
    int64_t trigger;
};

TEST_F(BlurayRangeCache, PolicyFollowsTheCacheQuota) {
    const PolicyCase cases[] = {
        {0, "default", "range_hint_quota_absent", 64 * kMiB, true, 64 * kMiB, 128 * kMiB, 8 * kMiB},
        {1, "range_hint", "range_hint_quota_clamped_to_minimum", 2 * kMiB, false, 0, 2 * kMiB, 2 * kMiB},
        {2 * kMiB, "range_hint", "range_hint_quota_prefetch_suppressed", 2 * kMiB, false, 0, 2 * kMiB, 2 * kMiB},
        {15 * kMiB, "range_hint", "range_hint_quota_prefetch_suppressed", 14 * kMiB, false, 0, 14 * kMiB, 8 * kMiB},
        {16 * kMiB, "range_hint", "range_hint_quota_window_clamped", 8 * kMiB, true, 8 * kMiB, 16 * kMiB, 8 * kMiB},
        {17 * kMiB, "range_hint", "range_hint_quota_window_clamped", 8 * kMiB, true, 8 * kMiB, 16 * kMiB, 8 * kMiB},
        {128 * kMiB, "range_hint", "range_hint_quota_default_ceiling", 64 * kMiB, true, 64 * kMiB, 128 * kMiB,
         8 * kMiB},
    };
    for (const PolicyCase& c : cases) {
        SCOPED_TRACE(c.quota);
        OwnedDemuxer owner;
        owner.set_source(c.quota, 0);
        auto cache = open_cache(owner, server, "/disc.iso", kImage);
        ASSERT_NE(cache, nullptr);
        EXPECT_EQ(cache->worker_started, c.prefetch);
        const auto events = owner.diagnostics("ovra_bluray_range_cache_policy_selected");
        ASSERT_EQ(events.size(), 1u);
        const Diagnostic& d = events[0];
        EXPECT_EQ(d.value("operation"), "bluray_range_cache_policy_selected");
        EXPECT_EQ(d.value("policy_source"), c.source);
        EXPECT_EQ(d.value("policy_reason"), c.reason);
        EXPECT_EQ(d.value("input_cache_quota_bytes"), std::to_string(c.quota));
        EXPECT_EQ(d.value("cache_capacity_bytes"), std::to_string(c.cache));
        EXPECT_EQ(d.value("prefetch_enabled"), c.prefetch ? "true" : "false");
        EXPECT_EQ(d.value("prefetch_capacity_bytes"), std::to_string(c.prefetch_bytes));
        EXPECT_EQ(d.value("effective_cache_quota_bytes"), std::to_string(c.effective));
        EXPECT_EQ(d.value("prefetch_trigger_bytes"), std::to_string(c.trigger));
        EXPECT_EQ(d.value("default_cache_capacity_bytes"), "67108864");
        EXPECT_EQ(d.value("prefetch_min_total_quota_bytes"), "16777216");
        EXPECT_EQ(d.value("source_access_has_context"), "true");
        bluray_range_cache_free(&cache);
    }
    const RangeCachePolicy unbound = bluray_choose_range_cache_policy(0, false);
    EXPECT_STREQ(unbound.reason, "source_context_absent");
    EXPECT_EQ(unbound.cache_capacity, 64 * kMiB);
}

TEST_F(BlurayRangeCache, FillSizesFollowTheReadPhase) {
    auto cache = open(40 * kMiB);  // 20 MiB windows
    ASSERT_NE(cache, nullptr);

    // Disc metadata: one block 1 MiB into a 2 MiB block fetches 4 MiB from the block start.
    EXPECT_EQ(read(cache.get(), static_cast<int32_t>(kMiB / kBlockBytes), 1), 1);
    // Seek recovery: 6 MiB wanted 1.5 MiB into a block fetches at most 8 MiB.
    bluray_enter_seek_recovery_phase(cache.get(), "test_seek");
    const auto recovery_block = static_cast<int32_t>((10 * kMiB + 3 * kMiB / 2) / kBlockBytes);
    EXPECT_EQ(read(cache.get(), recovery_block, static_cast<int32_t>(6 * kMiB / kBlockBytes)), 6 * kMiB / kBlockBytes);
    // The seek lands inside that window; a title read afterwards promotes to the title stream,
    // which asks the worker for the next window; a fill there takes the whole window.
    EXPECT_EQ(bluray_seek_warm_cache(cache.get(), 11 * kMiB), 0);
    enter_title_stream(cache.get(), demuxer);
    EXPECT_EQ(bluray_read_phase_snapshot(cache.get()).phase, kPhaseTitleStream);
    EXPECT_EQ(read(cache.get(), static_cast<int32_t>(40 * kMiB / kBlockBytes), 1), 1);
    ASSERT_TRUE(server.wait_for_requests(4, std::chrono::seconds(20)));

    std::vector<Range> ranges = ranges_of(server.requests_to("/disc.iso"));
    ASSERT_GE(ranges.size(), 4u);
    EXPECT_EQ(ranges[0].first, 0);
    EXPECT_EQ(ranges[0].bytes(), 4 * kMiB);
    EXPECT_EQ(ranges[1].first, 10 * kMiB);
    EXPECT_EQ(ranges[1].bytes(), 8 * kMiB);
    std::sort(ranges.begin() + 2, ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    EXPECT_EQ(ranges[2].first, 18 * kMiB);  // the worker, at the window's end
    EXPECT_EQ(ranges[2].bytes(), 20 * kMiB);
    EXPECT_EQ(ranges[3].first, 40 * kMiB);
    EXPECT_EQ(ranges[3].bytes(), 20 * kMiB);
    bluray_range_cache_free(&cache);
}

std::vector<Range> by_start(std::vector<Range> ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    return ranges;
}

TEST(BlurayWindowPlan, KeepsTheHeldBytesInsideOrContinuingIt) {
    struct Case {
        const char* name;
        int64_t held_base, held_bytes;
        int64_t end, keep_first, keep_last;  // window planned as [2 MiB, 6 MiB) with 16 MiB of room
    };
    const Case cases[] = {
        {"nothing held", 0, 0, 6 * kMiB, 0, 0},
        {"held below the base", 0, 2 * kMiB, 6 * kMiB, 0, 0},
        {"held after a gap", 7 * kMiB, 2 * kMiB, 6 * kMiB, 0, 0},
        {"held across the base", 0, 3 * kMiB, 6 * kMiB, 2 * kMiB, 3 * kMiB},
        {"held inside", 3 * kMiB, kMiB, 6 * kMiB, 3 * kMiB, 4 * kMiB},
        {"held across the end", 5 * kMiB, 4 * kMiB, 9 * kMiB, 5 * kMiB, 9 * kMiB},
        {"held right after the end", 6 * kMiB, 2 * kMiB, 8 * kMiB, 6 * kMiB, 8 * kMiB},
        {"continuation beyond the room", 5 * kMiB, 14 * kMiB, 6 * kMiB, 5 * kMiB, 6 * kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HeldWindow held{c.held_base, static_cast<int32_t>(c.held_bytes), {}};
        const WindowPlan plan = bluray_plan_window(2 * kMiB, 6 * kMiB, held, static_cast<int32_t>(16 * kMiB));
        EXPECT_EQ(plan.base, 2 * kMiB);
        EXPECT_EQ(plan.end, c.end);
        EXPECT_EQ(plan.kept(), c.keep_last - c.keep_first);
        if (plan.kept() > 0) {
            EXPECT_EQ(plan.keep_first, c.keep_first);
        }
    }
}

// libbluray reads a disc's file system at both ends of the image before the title, and goes back
// to its start between clips: each byte is asked for once, and every block read is the image's.
TEST_F(BlurayRangeCache, ReadsGoingBackAndForthAskForEachByteOnce) {
    constexpr int64_t kDisc = 16 * kMiB;  // the image's first 16 MiB, under 64 MiB windows
    auto cache = open(0, kDisc);
    ASSERT_NE(cache, nullptr);
    const auto block = [](int64_t offset) { return static_cast<int32_t>(offset / kBlockBytes); };
    EXPECT_EQ(read(cache.get(), block(32 * 1024), 1), 1);                // head: [0, 2 MiB)
    EXPECT_EQ(read(cache.get(), block(kDisc - 64 * 1024), 1), 1);        // tail: [14 MiB, 16 MiB)
    EXPECT_EQ(read(cache.get(), block(64 * 1024), 2), 2);                // head again
    EXPECT_EQ(read(cache.get(), block(kDisc - 2 * kBlockBytes), 2), 2);  // tail again
    EXPECT_EQ(read(cache.get(), block(11 * kMiB), 3), 3);                // [10 MiB, 14 MiB), before the tail
    EXPECT_EQ(read(cache.get(), block(96 * 1024), 1), 1);                // head again
    EXPECT_EQ(server.requests().size(), 3u);

    // The title streams from 2 MiB on; the worker fetches only what lies between head and tail.
    enter_title_stream(cache.get(), demuxer);
    const int32_t step = 256;
    for (int64_t at = 2 * kMiB; at < kDisc; at += step * kBlockBytes) {
        ASSERT_EQ(read(cache.get(), block(at), step), step);
        if (at == 8 * kMiB) {
            ASSERT_EQ(read(cache.get(), block(16 * 1024), 1), 1);  // a clip boundary
        }
    }
    const std::vector<Range> ranges = by_start(ranges_of(server.requests()));
    ASSERT_EQ(ranges.size(), 4u);
    int64_t next = 0;
    for (const Range& r : ranges) {
        EXPECT_EQ(r.first, next);
        next = r.last + 1;
    }
    EXPECT_EQ(next, kDisc);
    bluray_range_cache_free(&cache);
}

// A miss before the primary window while the worker's next window is ready: the fill keeps the
// primary bytes it overlaps and asks only for the gap; the ready window stays ready.
TEST_F(BlurayRangeCache, MissBeforeTheWindowFetchesOnlyTheGap) {
    auto cache = open(40 * kMiB);  // 20 MiB windows
    ASSERT_NE(cache, nullptr);
    enter_title_stream(cache.get(), demuxer);
    const auto block = [](int64_t offset) { return static_cast<int32_t>(offset / kBlockBytes); };
    EXPECT_EQ(read(cache.get(), block(2 * kMiB), 1), 1);  // [2 MiB, 22 MiB), then the worker at 22 MiB
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        {
            std::lock_guard lock(cache->prefetch_lock);
            if (cache->ready) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(read(cache.get(), block(kMiB / 2), 1), 1);
    // The worker may already be fetching what lies between the new window and the ready one.
    std::vector<Range> ranges = ranges_of(server.requests());
    ASSERT_GE(ranges.size(), 3u);
    EXPECT_EQ(ranges[2].first, 0);
    EXPECT_EQ(ranges[2].bytes(), 2 * kMiB);
    // The primary window is now [0, 20 MiB); reading it through asks for nothing below it again.
    for (int64_t at = 0; at < 20 * kMiB; at += kMiB) ASSERT_EQ(read(cache.get(), block(at), 512), 512);
    ranges = ranges_of(server.requests());
    for (size_t i = 3; i < ranges.size(); ++i) EXPECT_GE(ranges[i].first, 20 * kMiB);
    bluray_range_cache_free(&cache);
}

TEST_F(BlurayRangeCache, FillAtOrPastTheImageEndFetchesNothing) {
    auto cache = open(4 * kMiB, 10 * kMiB);
    ASSERT_NE(cache, nullptr);
    std::lock_guard lock(cache->cache_lock);
    EXPECT_EQ(bluray_http_fill_cache_locked(cache.get(), 10 * kMiB, kBlockBytes, nullptr), 0);
    // 4 MiB planned from 8 MiB, cut at the 10 MiB end.
    EXPECT_EQ(bluray_http_fill_cache_locked(cache.get(), 9 * kMiB, kBlockBytes, nullptr), 2 * kMiB);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(BlurayRangeCache, LargeFetchesUnderSeekRecoverySplitIntoWholeBlocks) {
    int32_t split[3] = {};
    FetchSegment segments[4];
    const auto forty = static_cast<int32_t>(40 * kMiB);
    ASSERT_EQ(bluray_fetch_segment_count(forty, 3), 3);
    bluray_split_fetch(forty, 3, segments);
    for (int i = 0; i < 3; ++i) split[i] = static_cast<int32_t>(segments[i].length / kAlign);
    EXPECT_EQ(split[0], 7);
    EXPECT_EQ(split[1], 7);
    EXPECT_EQ(split[2], 6);
    EXPECT_EQ(segments[2].offset, 28 * kMiB);
    EXPECT_EQ(bluray_fetch_segment_count(forty, 1), 1);
    EXPECT_EQ(bluray_fetch_segment_count(forty, 0), 3);  // four at most, one per 16 MiB begun
    EXPECT_EQ(bluray_fetch_segment_count(static_cast<int32_t>(64 * kMiB), 0), 4);

    struct Case {
        int64_t bytes;
        int32_t connections;
        std::vector<int64_t> lengths;
    };
    const Case cases[] = {
        {40 * kMiB, 3, {14 * kMiB, 14 * kMiB, 12 * kMiB}},
        {40 * kMiB, 1, {40 * kMiB}},
        {30 * kMiB, 3, {30 * kMiB}},
    };
    auto cache = open(2 * kMiB);
    ASSERT_NE(cache, nullptr);
    demuxer.recovery.store(1);
    std::vector<uint8_t> buffer(static_cast<size_t>(40 * kMiB));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes / kMiB);
        SCOPED_TRACE(c.connections);
        demuxer.set_source(2 * kMiB, c.connections);
        server.clear_requests();
        BlurayFetchResult result;
        const RangePrecacheRuntimeSnapshot stamp = ovra_demuxer_range_precache_runtime_snapshot(demuxer.get());
        ASSERT_EQ(bluray_http_fetch_range(cache.get(), 4 * kMiB, buffer.data(), static_cast<int32_t>(c.bytes), stamp,
                                          &result),
                  c.bytes);
        EXPECT_EQ(result.segments, static_cast<int32_t>(c.lengths.size()));
        EXPECT_TRUE(PatternImage::get(kImage).matches(buffer.data(), 4 * kMiB, c.bytes));
        std::vector<Range> ranges = ranges_of(server.requests());
        std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
        ASSERT_EQ(ranges.size(), c.lengths.size());
        int64_t at = 4 * kMiB;
        for (size_t i = 0; i < ranges.size(); ++i) {
            EXPECT_EQ(ranges[i].first, at);
            EXPECT_EQ(ranges[i].bytes(), c.lengths[i]);
            at += c.lengths[i];
        }
    }
    bluray_range_cache_free(&cache);
}

TEST_F(BlurayRangeCache, WindowOvertakenByANewSeekGenerationIsFetchedAgain) {
    LogLines log;
    auto cache = open(4 * kMiB);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(read(cache.get(), 10, 4), 4);
    EXPECT_EQ(read(cache.get(), 20, 4), 4);  // a hit
    EXPECT_EQ(server.requests().size(), 1u);
    demuxer.advance_seek_generation();
    EXPECT_EQ(read(cache.get(), 20, 4), 4);
    EXPECT_EQ(log.count("ovra_bluray_cache_rejected_stale_range_precache operation=bluray_http_cache_hit"), 1);
    const std::vector<Range> ranges = ranges_of(server.requests());
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].first, ranges[1].first);
    const auto evicted = demuxer.diagnostics("ovra_bluray_range_cache_evicted");
    ASSERT_EQ(evicted.size(), 1u);
    EXPECT_EQ(evicted[0].value("eviction_reason"), "stale_range_precache");
    EXPECT_EQ(demuxer.diagnostics("ovra_bluray_range_cache_fetch_completed").size(), 2u);
    bluray_range_cache_free(&cache);
}

TEST_F(BlurayRangeCache, FillOvertakenWhileInFlightStopsTheReadAsStale) {
    LogLines log;
    auto cache = open(4 * kMiB);
    ASSERT_NE(cache, nullptr);
    Faults stall;
    stall.stall_after = 2000;
    server.set_faults("GET", "/disc.iso", stall);
    std::atomic<int> result{1};
    std::thread reader([&] {
        std::vector<uint8_t> out(kBlockBytes);
        result.store(bluray_http_read_blocks(cache.get(), out.data(), 0, 1));
    });
    ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(20)));
    demuxer.advance_seek_generation();
    reader.join();
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(bluray_consume_range_cache_stale(cache.get()), 1);
    EXPECT_EQ(bluray_consume_range_cache_stale(cache.get()), 0);
    EXPECT_EQ(log.count("ovra_bluray_http_cache_fill_cancelled_stale_runtime offset=0"), 1);
    EXPECT_EQ(cache->cache_valid, 0);
    const auto fetched = demuxer.diagnostics("ovra_bluray_range_cache_fetch_completed");
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].value("failure_reason"), "stale_runtime");
}

TEST_F(BlurayRangeCache, ServerAnsweringWholeBodyToARangeFailsTheRead) {
    auto cache = open(4 * kMiB);
    ASSERT_NE(cache, nullptr);
    Faults whole;
    whole.ignore_range = true;
    server.set_faults("GET", "/disc.iso", whole);
    std::vector<uint8_t> out(8 * kBlockBytes, 0xEE);
    const auto first = static_cast<int32_t>(6 * kMiB / kBlockBytes);
    EXPECT_EQ(bluray_http_read_blocks(cache.get(), out.data(), first, 8), -1);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));
    EXPECT_EQ(cache->cache_valid, 0);
    bluray_range_cache_free(&cache);
}

}  // namespace
}  // namespace ovra::media::bluray::testing
