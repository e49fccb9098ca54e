// SACD images over HTTP (loopback fake): the prescan's one sequential request, range windows of
// 8 MiB on 1 MiB boundaries afterwards, the retry through the shared IO when the scan fails, a
// scan that stalls, and a time seek in a remote DST image.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

extern "C" {
#include <libavutil/time.h>
}

#include "core/media/tests/sacd_test_support.h"
#include "testing/http/fake_server.h"

namespace ovra::media::sacd::testing {
namespace {

using ovidra::testing::FakeServer;
using ovidra::testing::Faults;
using ovidra::testing::RecordedRequest;

constexpr int64_t kTrackStart = 600 * 2048;

struct Range {
    int64_t first = -1;
    int64_t last = -1;  // -1: open-ended
};

Range range_of(const RecordedRequest& r) {
    Range range;
    long long a = -1, b = -1;
    const std::string h = r.header("Range");
    if (std::sscanf(h.c_str(), "bytes=%lld-%lld", &a, &b) >= 1) {
        range.first = a;
        range.last = b;
    }
    return range;
}

class SacdHttp : public ::testing::Test {
  protected:
    void SetUp() override {
        sacd_dst_prescan_cache_clear_for_testing();
        for (const char* file : {"dst2_bare.iso", "dst30_bare.iso", "dsd10_bare.iso", "dsd10_hybrid.iso"}) {
            server.serve_file(std::string("/sacd/") + file, sacd_fixture(file));
        }
    }
    Pcm local(const char* file) {
        SacdDemuxer d;
        EXPECT_EQ(d.open(sacd_fixture(file)), 0);
        return decode(d.get());
    }
    FakeServer server;
};

TEST_F(SacdHttp, DstImagePrescansInOneRequestAndReadsInAlignedWindows) {
    LogRecorder log;
    SacdDemuxer d;
    ASSERT_EQ(d.open(server.url("/sacd/dst2_bare.iso?sig=1")), 0);
    ASSERT_NE(d.reader(), nullptr);
    EXPECT_EQ(d.reader()->frames, 150);
    EXPECT_EQ(log.count("sacd: prescan using sequential HTTP scan stream"), 1);
    EXPECT_EQ(log.count("sacd: switched to explicit HTTP range mode after prescan"), 1);
    const Pcm pcm = decode(d.get());
    EXPECT_TRUE(pcm.samples == local("dst2_bare.iso").samples);

    // One open-ended request from the track's start for the scan; after it only windows.
    const std::vector<RecordedRequest> requests = server.requests();
    size_t sequential = requests.size();
    for (size_t i = 0; i < requests.size(); ++i) {
        const Range range = range_of(requests[i]);
        if (range.first == kTrackStart && range.last == -1) {
            EXPECT_EQ(sequential, requests.size()) << "a second sequential request";
            sequential = i;
        }
    }
    ASSERT_LT(sequential + 1, requests.size());
    for (size_t i = sequential + 1; i < requests.size(); ++i) {
        const Range range = range_of(requests[i]);
        EXPECT_EQ(range.first % (1 << 20), 0) << requests[i].header("Range");
        EXPECT_GE(range.last, range.first);
        EXPECT_LE(range.last - range.first + 1, 8 << 20);
    }
}

TEST_F(SacdHttp, PlainImagesPlayRemotely) {
    for (const char* file : {"dsd10_bare.iso", "dsd10_hybrid.iso"}) {
        SCOPED_TRACE(file);
        SacdDemuxer d;
        ASSERT_EQ(d.open(server.url(std::string("/sacd/") + file)), 0);
        EXPECT_EQ(sacd_is_dst(d.reader()), 0);
        server.clear_requests();
        const Pcm pcm = decode(d.get(), 3.0);
        EXPECT_NEAR(db(tone(pcm, 0, 1000.0, 1.0, 1.0)), -6.0, 0.1);
        EXPECT_NEAR(db(tone(pcm, 1, 2000.0, 1.0, 1.0)), -6.0, 0.1);
        for (const RecordedRequest& r : server.requests()) {
            const Range range = range_of(r);
            EXPECT_EQ(range.first % (1 << 20), 0) << r.header("Range");
            EXPECT_LE(range.last - range.first + 1, 8 << 20);
        }
    }
}

TEST_F(SacdHttp, FailedSequentialScanIsRetriedThroughTheSharedIo) {
    Faults cut;
    cut.truncate_after = 100001;  // inside a sector
    cut.from_byte = kTrackStart;
    cut.to_byte = kTrackStart + 1;
    server.set_faults("GET", "/sacd/dst2_bare.iso", cut);
    LogRecorder log;
    SacdDemuxer d;
    ASSERT_EQ(d.open(server.url("/sacd/dst2_bare.iso")), 0);
    EXPECT_EQ(d.reader()->frames, 150);
    EXPECT_EQ(log.count("sacd: DST prescan failed on sequential HTTP scan, retrying with shared seekable IO"), 1);
    EXPECT_TRUE(decode(d.get()).samples == local("dst2_bare.iso").samples);
}

// The prescan's clock: the real one plus an offset the test pushes forward.
std::atomic<int64_t> g_http_clock_offset{0};
int64_t http_shifted_clock() { return av_gettime_relative() + g_http_clock_offset.load(); }

bool scan_asked(const FakeServer& server) {
    for (const RecordedRequest& r : server.requests()) {
        const Range range = range_of(r);
        if (range.first == kTrackStart && range.last == -1) return true;
    }
    return false;
}

// The sequential scan's answer stops after some sectors and never goes on. Once the scan has
// waited 45 s (on the prescan's clock) without a new sector it gives up with the stall reason,
// and the open fails instead of waiting for the 30 s HTTP timeout or retrying the scan.
TEST_F(SacdHttp, AStalledScanEndsTheOpenWithTheStallReason) {
    Faults stall;
    stall.stall_after = 100001;
    stall.from_byte = kTrackStart;
    stall.to_byte = kTrackStart + 1;
    server.set_faults("GET", "/sacd/dst2_bare.iso", stall);
    sacd_set_clock_for_testing(http_shifted_clock);
    std::atomic<bool> opened{false};
    std::thread clock_pusher([&] {
        while (!opened && !scan_asked(server)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the scan waits on the stalled answer now
        if (!opened) g_http_clock_offset += 46000000;
    });
    LogRecorder log;
    SacdDemuxer d;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_LT(d.open(server.url("/sacd/dst2_bare.iso")), 0);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    opened = true;
    clock_pusher.join();
    sacd_set_clock_for_testing(nullptr);
    g_http_clock_offset = 0;

    EXPECT_LT(elapsed, std::chrono::seconds(20));
    EXPECT_EQ(log.count("ovra_sacd_dst_prescan_timeout reason=stall_timeout"), 1);
    EXPECT_EQ(log.count("sacd: DST prescan stopped by control contract: "), 1);
    EXPECT_EQ(log.count("retrying with shared seekable IO"), 0);
    EXPECT_EQ(d.reader(), nullptr);
}

// A time seek in the remote image restores the same seek point and lands on the same frame as in
// the local one (whose PCM after the seek matches the reference, sacd_open_test), and decodes the
// same PCM from there; its reads are windows on 1 MiB boundaries.
TEST_F(SacdHttp, DstTimeSeekLandsAndDecodesAsInTheLocalImage) {
    SacdDemuxer local;
    ASSERT_EQ(local.open(sacd_fixture("dst30_bare.iso")), 0);
    ASSERT_EQ(ovra_demuxer_seek(local.get(), 25.0), 0);
    const int32_t local_frame = sacd_get_dst_frame_index(local.reader());
    const Pcm expected = decode(local.get(), 1.0);

    SacdDemuxer remote;
    ASSERT_EQ(remote.open(server.url("/sacd/dst30_bare.iso")), 0);
    ASSERT_NE(remote.reader(), nullptr);
    EXPECT_EQ(remote.reader()->frames, 2250);
    server.clear_requests();
    LogRecorder log;
    ASSERT_EQ(ovra_demuxer_seek(remote.get(), 25.0), 0);
    EXPECT_EQ(sacd_get_dst_frame_index(remote.reader()), local_frame);
    EXPECT_EQ(log.count("sacd seek to 25.00s succeeded"), 1);
    const Pcm after = decode(remote.get(), 1.0);
    EXPECT_DOUBLE_EQ(after.first_time, 25.0);
    ASSERT_EQ(after.samples.size(), expected.samples.size());
    EXPECT_TRUE(after.samples == expected.samples);

    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_FALSE(requests.empty()) << "the seek's data came over the network";
    for (const RecordedRequest& r : requests) {
        const Range range = range_of(r);
        EXPECT_EQ(range.first % (1 << 20), 0) << r.header("Range");
        EXPECT_LE(range.last - range.first + 1, 8 << 20);
    }
}

}  // namespace
}  // namespace ovra::media::sacd::testing
