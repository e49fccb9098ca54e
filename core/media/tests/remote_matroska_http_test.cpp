/*
 * Opens Matroska over a fake HTTP server and checks what the header probe learns during the open
 * and that it leaves no trace on reading. The facts are compared with the file on disk, the
 * requests with the server's record, and the packets with those of a local open. Other sources
 * must show no probe at all, and a probe that cannot return to its starting point must fail the
 * open.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

#include "core/media/tests/demuxer_fixture.h"
#include "testing/http/fake_server.h"

namespace ovra::media::testing {
namespace {

using ovidra::testing::FakeServer;
using ovidra::testing::Reply;

constexpr const char* kMkv = "h264_aac_subs.mkv";

using PacketKey = std::tuple<int, int64_t, int64_t, int>;

// Reads up to count packets and stops early at the first nonzero read result. The key includes the
// byte position, so a reader that resumed at the wrong offset shows up even where the timestamps
// agree.
std::vector<PacketKey> first_packets(OvraDemuxerContext* d, int count) {
    std::vector<PacketKey> keys;
    AVPacket* packet = av_packet_alloc();
    while (static_cast<int>(keys.size()) < count && ovra_demuxer_read(d, packet, nullptr) == 0) {
        keys.emplace_back(packet->stream_index, packet->pts, packet->pos, packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return keys;
}

std::string file_prefix(const std::string& path, size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::string data(bytes, '\0');
    in.read(data.data(), static_cast<std::streamsize>(bytes));
    // A file shorter than the request yields only the bytes really read, without zero padding.
    data.resize(static_cast<size_t>(in.gcount()));
    return data;
}

TEST(RemoteMatroskaHeaderProbe, LearnsSegmentSizeWithoutMovingTheReadPosition) {
    FakeServer server;
    server.serve_file("/media/a.mkv", fixture(kMkv));
    OpenDemuxer remote;
    ASSERT_EQ(remote.open(server.url("/media/a.mkv"), default_config()), 0);

    const auto file_size = static_cast<int64_t>(std::filesystem::file_size(fixture(kMkv)));
    const RemoteMatroskaHeader& h = remote.get()->open.matroska_header;
    EXPECT_EQ(h.byte_seek_size, file_size);
    EXPECT_EQ(remote.info().fileSize, file_size);
    EXPECT_GT(h.segment_data_offset, 0);
    EXPECT_GE(h.seek_head_ids, 1u);
    EXPECT_GE(h.cues_seek_entries, 1u);
    // The probe reads at most 64 KiB; a smaller file is read whole.
    EXPECT_EQ(h.bytes_read, std::min<int64_t>(file_size, 65536));
    EXPECT_EQ(remote.get()->open.matroska_attempt.range_request_count, 1u);

    // The probe's own read from the start, after the open's first request.
    const auto requests = server.requests_to("/media/a.mkv");
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.back().header("Range"), "bytes=0-");

    // FFmpeg goes on exactly where it was: the same packets as a local open.
    OpenDemuxer local;
    ASSERT_EQ(local.open(fixture(kMkv), default_config()), 0);
    EXPECT_EQ(first_packets(remote.get(), 200), first_packets(local.get(), 200));
}

TEST(RemoteMatroskaHeaderProbe, OtherSourcesAreNotProbed) {
    FakeServer server;
    server.serve_file("/media/a.mp4", fixture("h264_aac.mp4"));
    // Each source lacks one condition of the probe: the first is Matroska but local, the second is
    // remote but MP4.
    for (const std::string& url : {fixture(kMkv), server.url("/media/a.mp4")}) {
        OpenDemuxer d;
        ASSERT_EQ(d.open(url, default_config()), 0) << url;
        const RemoteMatroskaHeader& h = d.get()->open.matroska_header;
        EXPECT_EQ(h.byte_seek_size, 0) << url;
        EXPECT_EQ(h.bytes_read, 0) << url;
        EXPECT_EQ(d.get()->open.matroska_attempt.range_request_count, 0u) << url;
    }
    // The open's own request is the only one, so no probe request was sent and then discarded.
    EXPECT_EQ(server.requests_to("/media/a.mp4").size(), 1u);
}

// The file is cut short after the open's first request: the probe reads its 64 KiB from the
// start but cannot read its way back to where FFmpeg stood.
TEST(RemoteMatroskaHeaderProbe, LostReadPositionFailsTheOpen) {
    FakeServer server;
    std::atomic<int> served{0};
    // The extra 1 KiB lets the probe's 64 KiB read succeed in full, so the failure falls on the
    // way back.
    const std::string cut = file_prefix(fixture(kMkv), 65536 + 1024);
    server.on("GET", "/media/a.mkv", [&](const auto&) {
        Reply r;
        r.ranges = true;
        r.content_type = "video/x-matroska";
        // The old value of the counter decides, so only the first request gets the whole file.
        if (served++ == 0) {
            r.body_file = fixture(kMkv);
        } else {
            r.body = cut;
        }
        return r;
    });
    FfiCoreConfig config = default_config();
    config.reconnect_retries = 0;
    OpenDemuxer d;
    EXPECT_EQ(d.open(server.url("/media/a.mkv"), config), -7);
    // A failed open must not leave a half-built format context behind.
    EXPECT_EQ(d.get()->open.format, nullptr);
}

}  // namespace
}  // namespace ovra::media::testing
