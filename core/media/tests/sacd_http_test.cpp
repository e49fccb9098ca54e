// SACD images over HTTP (loopback fake): the prescan's one sequential request, range windows of
// 8 MiB on 1 MiB boundaries afterwards, and the retry through the shared IO when the scan fails.
#include <gtest/gtest.h>

#include <cstdio>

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
        for (const char* file : {"dst2_bare.iso", "dsd10_bare.iso", "dsd10_hybrid.iso"}) {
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

}  // namespace
}  // namespace ovra::media::sacd::testing
