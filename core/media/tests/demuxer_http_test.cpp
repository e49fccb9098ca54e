/*
 * Opens and reads media through a fake HTTP server and checks the return codes, the requests the
 * server saw and the evidence left at the end of a read. The parameterized tests run once over
 * plain HTTP and once over TLS, with a fixture that fills the server before the test body starts.
 * The CA file they use is a setting outside any object, so it has to be put back afterwards. The
 * remaining tests build their own server or refused address to cover certificates, failed
 * connections and reconnects.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

extern "C" {
#include <libavcodec/packet.h>
}

#include "core/media/format_options.h"
#include "core/media/tests/demuxer_fixture.h"
#include "testing/http/fake_server.h"
#include "testing/support/refused_port.h"

namespace ovra::media::testing {
namespace {

using ovidra::testing::FakeServer;
using ovidra::testing::TestCertificates;

// Returns the first nonzero code, whether it means the end or a failure, so callers must compare
// it. The one packet is reused and has to be unreferenced after each successful read.
int read_to_end(OvraDemuxerContext* d, SourceEofEvidence* evidence) {
    AVPacket* packet = av_packet_alloc();
    int ret;
    while ((ret = ovra_demuxer_read(d, packet, evidence)) == 0) av_packet_unref(packet);
    av_packet_free(&packet);
    return ret;
}

class DemuxerHttp : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (GetParam()) {
            certificates = std::make_unique<TestCertificates>();
            // The CA must be set before a test opens an https URL, or the server's certificate
            // would not verify.
            set_tls_ca_file(certificates->ca_file().string());
            server = std::make_unique<FakeServer>(FakeServer::Options{certificates.get()});
        } else {
            server = std::make_unique<FakeServer>();
        }
        for (const char* file : {"h264_aac.mp4", "h264_aac_subs.mkv", "h264_aac.ts", "audio.flac", "dvd.iso",
                                 "h264_aac_truncated70.mp4"}) {
            server->serve_file(std::string("/media/") + file, fixture(file));
        }
    }
    // The CA setting outlives the fixture object, so a later test would inherit it without this
    // reset.
    void TearDown() override { set_tls_ca_file(""); }
    // Members are destroyed in reverse order, so the server goes before the certificates it holds
    // a pointer to.
    std::unique_ptr<TestCertificates> certificates;
    std::unique_ptr<FakeServer> server;
};

TEST_P(DemuxerHttp, OpensFixturesWithProfileAndNetworkOptions) {
    const std::pair<const char*, int> cases[] = {
        {"h264_aac.mp4", 1}, {"h264_aac_subs.mkv", 2}, {"h264_aac.ts", 3}, {"audio.flac", 1}, {"dvd.iso", 5}};
    for (auto [file, profile] : cases) {
        OpenDemuxer d;
        // The query puts text behind the extension, so the profile must come out right although
        // the URL does not end in the file name.
        ASSERT_EQ(d.open(server->url(std::string("/media/") + file + "?sig=abc"), default_config()), 0) << file;
        EXPECT_EQ(ovra_resolve_playback_profile(d.get()), profile) << file;
        EXPECT_EQ(d.get()->open.source_is_http, 1);
        EXPECT_GT(d.info().duration, 2.0) << file;
    }
}

TEST_P(DemuxerHttp, SendsConfiguredUserAgentCookiesAndHeaders) {
    FfiCoreConfig config = default_config();
    config.user_agent = "OvidraTest/1.0";
    config.cookies = "session=abc; path=/";
    config.http_headers = "X-Lease: lease-7\r\n";
    OpenDemuxer d;
    ASSERT_EQ(d.open(server->url("/media/h264_aac.mp4"), config), 0);
    const auto requests = server->requests_to("/media/h264_aac.mp4");
    // Without this check the loop below would pass with no request at all.
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("User-Agent"), "OvidraTest/1.0");
        // The configured cookie also carries a path attribute, so the test looks only for the name
        // and value within the header.
        EXPECT_NE(r.header("Cookie").find("session=abc"), std::string::npos);
        EXPECT_EQ(r.header("X-Lease"), "lease-7");
    }
}

TEST_P(DemuxerHttp, TruncatedRemoteMp4EndIsNotProven) {
    OpenDemuxer full;
    ASSERT_EQ(full.open(server->url("/media/h264_aac.mp4"), default_config()), 0);
    SourceEofEvidence complete{};
    // The whole file and the cut one both end with -8. Only the evidence tells the two ends apart.
    EXPECT_EQ(read_to_end(full.get(), &complete), -8);
    EXPECT_EQ(complete.eof_class, static_cast<uint32_t>(OVRA_EOF_REMOTE_MP4_H264));

    OpenDemuxer cut;
    ASSERT_EQ(cut.open(server->url("/media/h264_aac_truncated70.mp4"), default_config()), 0);
    SourceEofEvidence e{};
    EXPECT_EQ(read_to_end(cut.get(), &e), -8);
    EXPECT_EQ(e.remote_mp4_h264, 1);
    // The file's index names samples past the last byte, so it cannot have been consumed and the
    // end stays unproven.
    EXPECT_EQ(e.index_beyond_end, 1);
    EXPECT_EQ(e.index_consumed, 0);
    EXPECT_EQ(e.eof_class, static_cast<uint32_t>(OVRA_EOF_NOT_PROVEN));
    EXPECT_EQ(ovra_source_eof_proves_terminal_boundary(&e, 0), 0);
}

TEST_P(DemuxerHttp, RemotePlaylistCannotReachLocalFiles) {
    const std::string local = fixture("h264_aac.ts");
    // The three entries name the same local file as a file URL, as a concat URL and as a bare
    // path.
    for (const std::string& entry : {"file:" + local, "concat:" + local + "|" + local, local}) {
        const std::string playlist =
            "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\n" + entry + "\n#EXT-X-ENDLIST\n";
        server->serve_bytes("/list.m3u8", playlist, "application/vnd.apple.mpegurl");
        OpenDemuxer d;
        EXPECT_NE(d.open(server->url("/list.m3u8"), default_config()), 0) << entry;
    }
}

TEST(DemuxerHttps, UntrustedCertificateIsRefused) {
    TestCertificates certificates;
    FakeServer server(FakeServer::Options{&certificates});
    server.serve_file("/media/h264_aac.mp4", fixture("h264_aac.mp4"));
    // Unlike in SetUp, the CA of these certificates is not registered, so the client has nothing
    // to verify the server against.
    set_tls_ca_file("");
    FfiCoreConfig config = default_config();
    config.reconnect_retries = 0;
    OpenDemuxer d;
    EXPECT_EQ(d.open(server.url("/media/h264_aac.mp4"), config), -2);
}

// FFmpeg's reconnect ladder pauses 0, 1, 3 and 7 s before it gives up a connection (22 s for a
// URL that is probed for a disc image first); the open must end long before that. The host name
// has a label longer than DNS allows, so the resolver fails it without asking any server.
TEST(DemuxerConnect, ARefusedPortOrAnUnresolvableHostEndsTheOpenAtOnce) {
    const ovidra::testing::RefusedPort refused;
    // The label has 64 letters, one more than the 63 that DNS allows.
    const std::string unresolvable = "http://" + std::string(64, 'a') + ".invalid";
    for (const std::string& url :
         {refused.url("/media/movie.mkv"), refused.url("/media/direct-link"), unresolvable + "/media/movie.mkv"}) {
        const auto start = std::chrono::steady_clock::now();
        OpenDemuxer d;
        EXPECT_EQ(d.open(url, default_config()), -2) << url;
        // One full ladder takes 0 + 1 + 3 + 7 = 11 s, so a limit of 6 s catches even a single one.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6)) << url;
    }
}

// The connection of a flowing source breaks two thirds of the way in: the reader reconnects
// where it was and reads every packet, as it did before the open stopped retrying connections.
TEST(DemuxerConnect, AConnectionCutMidStreamIsReconnected) {
    FakeServer server;
    const std::string file = fixture("h264_aac.ts");
    server.serve_file("/media/h264_aac.ts", file);
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(file));

    OpenDemuxer whole;
    ASSERT_EQ(whole.open(server.url("/media/h264_aac.ts"), default_config()), 0);
    SourceEofEvidence unused{};
    AVPacket* packet = av_packet_alloc();
    // Any nonzero code ends the count, so the packet total is what shows whether the cut read got
    // everything.
    auto count_packets = [&](OvraDemuxerContext* d) {
        int packets = 0;
        while (ovra_demuxer_read(d, packet, &unused) == 0) {
            ++packets;
            av_packet_unref(packet);
        }
        return packets;
    };
    const int expected = count_packets(whole.get());
    // The uncut run has already made requests to this path, and they must not count as reconnects.
    const std::size_t before = server.requests_to("/media/h264_aac.ts").size();

    // The fault is armed only after the uncut run, so it hits the second open. A file of 900 bytes
    // would be cut after 600.
    server.fail_next("GET", "/media/h264_aac.ts", ovidra::testing::Faults{.truncate_after = size * 2 / 3});
    OpenDemuxer cut;
    ASSERT_EQ(cut.open(server.url("/media/h264_aac.ts"), default_config()), 0);
    EXPECT_EQ(count_packets(cut.get()), expected);
    // One request is the open itself, so more than one means that the reader came back after the
    // cut.
    EXPECT_GT(server.requests_to("/media/h264_aac.ts").size() - before, 1u);
    av_packet_free(&packet);
}

INSTANTIATE_TEST_SUITE_P(Schemes, DemuxerHttp, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "https" : "http"; });

}  // namespace
}  // namespace ovra::media::testing
