// The DST prescan caches (memory and disk) and the prescan's stops (abort, seek, deadline, stall).
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/time.h>
}

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "core/media/tests/sacd_test_support.h"
#include "testing/sacd/sacd_image.h"

namespace ovra::media::sacd::testing {
namespace {

namespace fs = std::filesystem;
namespace gen = ovidra::testing::sacd;

// Checks when opening a DST image scans it and when an earlier result is reused. The opens share
// process-wide state: a memory cache whose entries are told apart by media key, an optional folder
// for cache files, and a replaceable clock. Tests that count on a scan start from an empty memory
// cache, and the folder and clock are put back afterwards. open_ran_prescan tells from the log
// which way an open went; the disk tests also compare file bytes, and the stop tests interrupt a
// running scan from its progress callback.
const std::string kDst2 = "dst2_bare.iso";

// A null or empty key leaves the choice to the URL, as the media key cases below show.
FfiCoreConfig keyed(const char* key) {
    FfiCoreConfig c = ovra::media::testing::default_config();
    c.media_key = key;
    return c;
}

// Opens the image and tells whether the prescan ran.
bool open_ran_prescan(const char* key, SacdDemuxer* d = nullptr) {
    LogRecorder log;
    SacdDemuxer own;
    // A caller that passes its own demuxer keeps it open for further checks; the local one closes
    // on return.
    SacdDemuxer& demuxer = d ? *d : own;
    EXPECT_EQ(demuxer.open(sacd_fixture(kDst2), keyed(key)), 0);
    // A cached result has to give the same 150 frames as a scan. A missing reader counts as 0 and
    // fails here instead of crashing.
    EXPECT_EQ(demuxer.reader() ? demuxer.reader()->frames : 0, 150);
    return log.count("ovra_sacd_dst_prescan_started") == 1;
}

TEST(SacdPrescanCache, SecondOpenOfTheSameImageSkipsThePrescan) {
    sacd_dst_prescan_cache_clear_for_testing();
    EXPECT_TRUE(open_ran_prescan("same"));
    SacdDemuxer d;
    LogRecorder log;
    EXPECT_FALSE(open_ran_prescan("same", &d));
    std::vector<float> stage2;
    for (const auto& [stage, p] : d.progress) {
        if (stage == 2) stage2.push_back(p);
    }
    // A cache hit still reports stage 2, but with just these two steps.
    EXPECT_EQ(stage2, (std::vector<float>{0.2f, 0.8f}));
    // The cached seek points serve time seeks as the scanned ones did.
    EXPECT_EQ(sacd_seek_dst_audio(d.reader(), 0.0), 132);
    EXPECT_GT(sacd_seek_dst_audio(d.reader(), 1.5), 132);
    // 150 frames last 2 s, 75 a second, so 1.5 s is 112.5 frames and rounds down to 112. This
    // reads the position left by the seek above.
    EXPECT_EQ(sacd_get_dst_frame_index(d.reader()), 112);
}

TEST(SacdPrescanCache, NinthImageEvictsTheLeastRecentlyUsed) {
    sacd_dst_prescan_cache_clear_for_testing();
    const char* keys[] = {"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8"};
    // All keys open the same file; the key alone makes them different images to the cache.
    for (const char* k : keys) EXPECT_TRUE(open_ran_prescan(k)) << k;
    EXPECT_FALSE(open_ran_prescan("k1"));  // now k2 is the least recently used
    // The ninth entry pushes out k2 and not k1, because the hit above made k1 recent.
    EXPECT_TRUE(open_ran_prescan("k9"));
    // This scan stores k2 again and so evicts k3; k1 and k9 are newer and must still hit.
    EXPECT_TRUE(open_ran_prescan("k2"));
    EXPECT_FALSE(open_ran_prescan("k1"));
    EXPECT_FALSE(open_ran_prescan("k9"));
}

TEST(SacdPrescanCache, MediaKeyComesFromTheConfigurationOrTheUrlPath) {
    struct Case {
        const char* url;
        const char* media_key;
        bool found;
        const char* key;
    };
    // A configured key wins. Otherwise the URL's path is the key without its query, so a changed
    // signature still finds the entry; a URL without a path gives its host, and one with nothing
    // before the query gives no key.
    const Case cases[] = {
        {"http://host/a/b.iso?sig=1", nullptr, true, "/a/b.iso"},
        {"http://host/a/b.iso?sig=1", "", true, "/a/b.iso"},
        {"http://host/a/b.iso?sig=1", "cloud:abc", true, "cloud:abc"},
        {"https://host", nullptr, true, "host"},
        {"https://host?x", nullptr, true, "host"},
        {"file:///data/disc.iso", nullptr, true, "/data/disc.iso"},
        {"/data/disc.iso", nullptr, true, "/data/disc.iso"},
        {"?only", nullptr, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        FfiCoreConfig config = keyed(c.media_key);
        std::string key;
        EXPECT_EQ(sacd_duplicate_media_key(c.url, &config, &key), c.found);
        if (c.found) {
            EXPECT_EQ(key, c.key);
        }
    }
    // The file name hashes the key text with FNV-1a 64.
    const std::string text =
        "namespace=sacd_dst_prescan|key_schema_version=1|payload_version=1|checkpoint_interval=750|"
        "media_key_length=8|media_key=/a/b.iso|track_lba=600|track_size=1433600";
    uint64_t hash = 14695981039346656037ULL;
    // The unsigned product wraps modulo 2^64, as the hash needs. The cast keeps a byte of 0x80 or
    // more from being sign-extended into the upper bits.
    for (const char ch : text) hash = (hash ^ static_cast<uint8_t>(ch)) * 1099511628211ULL;
    char name[96];
    // Start sector 600 and track size 1433600 (700 sectors of 2048 bytes) stand in the name as
    // well as in the hashed text.
    std::snprintf(name, sizeof name, "/c/sacd_dst_v1_%016" PRIx64 "_600_1433600.bin", hash);
    EXPECT_EQ(sacd_disk_cache_path("/c", "/a/b.iso", 600, 1433600), name);
}

// Gives each test an empty folder named after the process id, so test processes running side by
// side do not share files.
class SacdDiskCache : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("sacd_cache_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ovra_set_sacd_cache_dir(dir_.c_str());
        // An entry left in memory by an earlier test would be served without touching the disk.
        sacd_dst_prescan_cache_clear_for_testing();
    }
    void TearDown() override {
        ovra_set_sacd_cache_dir(nullptr);
        fs::remove_all(dir_);
    }
    // The open writes the file as a side effect. The path is then built from the same key, start
    // sector and track size, since a difference in one of them names another file.
    std::string cache_file() {
        SacdDemuxer d;
        EXPECT_EQ(d.open(sacd_fixture(kDst2), keyed("disk")), 0);
        return sacd_disk_cache_path(dir_.string(), "disk", 600, d.reader()->track_bytes);
    }
    fs::path dir_;
};

TEST_F(SacdDiskCache, FileHeaderAndSeekPointsAsWritten) {
    SacdDemuxer d;
    ASSERT_EQ(d.open(sacd_fixture(kDst2), keyed("disk")), 0);
    const SacdReader* r = d.reader();
    const std::string path = sacd_disk_cache_path(dir_.string(), "disk", 600, r->track_bytes);
    EXPECT_EQ(fs::path(path).filename().string().rfind("sacd_dst_v1_", 0), 0u);
    gen::Bytes file;
    ASSERT_TRUE(gen::read_file(path, &file));
    // Seek points lie 750 frames apart, so 150 frames need just the one at frame 0: a 30-byte
    // header and one record of 2144 bytes.
    ASSERT_EQ(file.size(), 30u + 2144u);
    const gen::Bytes header(file.begin(), file.begin() + 30);
    // Little-endian fields: magic (4 bytes), payload version (4), byte-order mark (2), frame count
    // 150 (4), then audio bytes (8), odd pads (4) and the number of seek points (4).
    gen::Bytes expected = {'S', 'C', 'D', '1', 1, 0, 0, 0, 2, 1, 150, 0, 0, 0};
    for (int i = 0; i < 8; ++i) expected.push_back(static_cast<uint8_t>(r->audio_bytes >> (8 * i)));
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(r->odd_pads >> (8 * i)));
    expected.insert(expected.end(), {1, 0, 0, 0});
    EXPECT_EQ(header, expected);
    // The record is the struct's raw memory, so a change to SeekPoint's fields or padding changes
    // the file format.
    EXPECT_EQ(std::memcmp(file.data() + 30, &r->seek_points[0], sizeof(SeekPoint)), 0);
    // Another process (an empty memory cache) reads the file instead of scanning.
    sacd_dst_prescan_cache_clear_for_testing();
    LogRecorder log;
    EXPECT_FALSE(open_ran_prescan("disk"));
    EXPECT_EQ(log.count("ovra_sacd_dst_disk_cache_hit"), 1);
}

TEST_F(SacdDiskCache, BadFilesAreRemovedAndThePrescanRuns) {
    struct Case {
        const char* reason;
        size_t offset;
        gen::Bytes bytes;
        size_t keep;  // 0: whole file
    };
    const Case cases[] = {
        {"payload_version_mismatch", 4, {2, 0, 0, 0}, 0},
        {"endian_mismatch", 8, {1, 2}, 0},
        {"invalid_header_values", 26, {0xa1, 0x86, 0x01, 0x00}, 0},  // 100,001 seek points
        {"invalid_header_values", 10, {0, 0, 0, 0}, 0},              // no frames
        {"invalid_magic", 0, {'S', 'C', 'D', '2'}, 0},
        {"short_header", 0, {}, 29},
        {"seek_points_read_failed", 0, {}, 30 + 100},
    };
    const std::string path = cache_file();
    gen::Bytes good;
    ASSERT_TRUE(gen::read_file(path, &good));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Each case damages a fresh copy of the good file, so one fault is at work at a time.
        gen::Bytes bad = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<long>(c.offset));
        // 29 bytes are one short of the header; 130 hold the header but just 100 of the record's
        // 2144 bytes.
        if (c.keep) bad.resize(c.keep);
        ASSERT_TRUE(gen::write_file(path, bad));
        // With the entry still in memory the open would not look at the damaged file.
        sacd_dst_prescan_cache_clear_for_testing();
        LogRecorder log;
        EXPECT_TRUE(open_ran_prescan("disk"));
        EXPECT_EQ(log.count(std::string("ovra_sacd_dst_disk_cache_invalidated key_schema_version=1 payload_version=1 "
                                        "reason=") +
                            c.reason),
                  1);
        gen::Bytes rewritten;
        ASSERT_TRUE(gen::read_file(path, &rewritten));
        EXPECT_TRUE(rewritten == good);
    }
}

TEST_F(SacdDiskCache, WithoutAFolderNoFileIsWritten) {
    ovra_set_sacd_cache_dir(nullptr);
    EXPECT_TRUE(open_ran_prescan("nofolder"));
    EXPECT_TRUE(fs::is_empty(dir_));
    ovra_set_sacd_cache_dir("");
    // Without this the second open would hit the memory entry of the first and prove nothing about
    // the empty name.
    sacd_dst_prescan_cache_clear_for_testing();
    EXPECT_TRUE(open_ran_prescan("nofolder"));
    EXPECT_TRUE(fs::is_empty(dir_));
}

// The deinit has to forget the folder set in SetUp: the scan after it runs but leaves no file.
TEST_F(SacdDiskCache, GlobalDeinitClearsTheFolder) {
    ovra_global_deinit();
    EXPECT_TRUE(open_ran_prescan("after-deinit"));
    EXPECT_TRUE(fs::is_empty(dir_));
}

// The prescan's clock: the real one plus an offset the progress sink can push forward.
std::atomic<int64_t> g_clock_offset{0};
// Counts in microseconds, so adding 301000000 lets 301 s pass without waiting.
int64_t shifted_clock() { return av_gettime_relative() + g_clock_offset.load(); }

// One way to stop a running scan: stop is called inside the progress callback, and line is the log
// text that must name the reason.
struct StopCase {
    const char* name;
    std::function<void(SacdDemuxer&)> stop;
    const char* line;
};

TEST(SacdPrescanStops, AbortSeekDeadlineAndStallEndTheOpen) {
    const StopCase cases[] = {
        {"player abort", [](SacdDemuxer& d) { d.abort = 1; }, "ovra_sacd_dst_prescan_aborted reason=player_abort"},
        {"seek request", [](SacdDemuxer& d) { d.seek_pending = 1; },
         "ovra_sacd_dst_prescan_aborted reason=seek_interrupt"},
        {"300 s deadline", [](SacdDemuxer&) { g_clock_offset += 301000000; },
         "ovra_sacd_dst_prescan_timeout reason=timeout"},
        {"45 s without a new sector", [](SacdDemuxer&) { g_clock_offset += 46000000; },
         "ovra_sacd_dst_prescan_timeout reason=stall_timeout"},
    };
    // The offset is not reset between cases, so the stall case starts with 301 s already added and
    // must count from its own scan's start. In the deadline case both limits are passed at once,
    // and the deadline has to be reported before the stall.
    sacd_set_clock_for_testing(shifted_clock);
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        sacd_dst_prescan_cache_clear_for_testing();
        LogRecorder log;
        SacdDemuxer d;
        std::chrono::steady_clock::time_point stopped{};
        bool fired = false;
        d.on_progress = [&](uint32_t stage, float p) {
            // Fires once, when stage 2 has reached 0.4 and the scan is under way; a second call
            // would push the clock and the time stamp again.
            if (stage != 2 || p < 0.4f || fired) return;
            fired = true;
            stopped = std::chrono::steady_clock::now();
            c.stop(d);
        };
        AVIOContext* io = nullptr;
        ASSERT_GE(avio_open2(&io, sacd_fixture(kDst2).c_str(), AVIO_FLAG_READ, nullptr, nullptr), 0);
        FfiCoreConfig config = keyed("stops");
        const auto area = static_cast<int64_t>(fs::file_size(sacd_fixture(kDst2))) - 600 * 2048;
        const int ret = open_sacd_dsd_track(d.get(), &io, 600, area, sacd_fixture(kDst2).c_str(), &config);
        const auto elapsed = std::chrono::steady_clock::now() - stopped;
        EXPECT_EQ(ret, OVRA_ERR_DEMUX_OPEN);
        // The pointer must come back null after a failed open, so the caller has nothing left to
        // close.
        EXPECT_EQ(io, nullptr);
        EXPECT_TRUE(fired);
        EXPECT_LT(elapsed, std::chrono::milliseconds(100));
        EXPECT_EQ(log.count(c.line), 1);
        EXPECT_EQ(log.count("sacd: DST prescan stopped by control contract"), 1);
        EXPECT_EQ(d.get()->open.custom_io, kNoCustomIo);
    }
    sacd_set_clock_for_testing(nullptr);
    g_clock_offset = 0;
}

}  // namespace
}  // namespace ovra::media::sacd::testing
