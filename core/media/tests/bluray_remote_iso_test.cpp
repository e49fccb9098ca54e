// A generated Blu-ray image read over the loopback fake through the range cache: the same packets
// as the local image, fills sized by the read phase, the title end as evidence, and a time seek
// that recovers with small fetches.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <string>

#include "core/media/bluray/title_stream.h"
#include "core/media/tests/bluray_http_support.h"
#include "core/media/tests/player_config.h"
#include "testing/paths/build_paths.h"

namespace ovra::media::bluray::testing {
namespace {

std::string fixture(const std::string& name) {
    return ovidra::testing::build_path(OVIDRA_BLURAY_FIXTURE_DIR) + "/" + name;
}

struct Played {
    int packets = 0;
    int64_t bytes = 0;
    int last = 0;
    SourceEofEvidence evidence{};
};

Played play(OvraDemuxerContext* d) {
    Played p;
    AVPacket* packet = av_packet_alloc();
    while ((p.last = ovra_demuxer_read(d, packet, &p.evidence)) == 0) {
        ++p.packets;
        p.bytes += packet->size;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return p;
}

// The bounded ranges asked for, in order, never overlap (the open-ended requests are left out);
// answers how many open-ended requests there were.
long expect_each_byte_asked_once(std::vector<Range> ranges) {
    const long open_ended = std::count_if(ranges.begin(), ranges.end(), [](const Range& r) { return r.last < 0; });
    ranges.erase(std::remove_if(ranges.begin(), ranges.end(), [](const Range& r) { return r.last < 0; }), ranges.end());
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    EXPECT_FALSE(ranges.empty());
    for (size_t i = 1; i < ranges.size(); ++i) {
        EXPECT_GT(ranges[i].first, ranges[i - 1].last) << "asked twice from " << ranges[i].first;
    }
    return open_ended;
}

class BlurayRemoteIso : public ::testing::Test {
  protected:
    void SetUp() override { server.serve_file("/disc/main.iso", fixture("main.iso")); }
    void TearDown() override {
        ovra_demuxer_close(remote.get());
        ovra_demuxer_close(local.get());
    }
    int open(OwnedDemuxer& d, const std::string& url,
             const FfiCoreConfig& config = ovra::media::testing::default_config()) {
        return ovra_demuxer_open(d.get(), url.c_str(), &config);
    }
    FakeServer server;
    OwnedDemuxer remote;
    OwnedDemuxer local;
};

TEST_F(BlurayRemoteIso, PlaysTheSamePacketsAsTheLocalImageAskingForEachByteOnce) {
    LogLines log;
    ASSERT_EQ(open(remote, server.url("/disc/main.iso")), 0);
    ASSERT_EQ(remote.get()->open.custom_io, kBlurayReader);
    EXPECT_EQ(remote.get()->open.disc_info.disc_type, OVRA_DISC_BLURAY);
    EXPECT_EQ(remote.get()->open.disc_info.current_title, 800);
    const auto policy = remote.diagnostics("ovra_bluray_range_cache_policy_selected");
    ASSERT_EQ(policy.size(), 1u);
    EXPECT_EQ(policy[0].value("policy_reason"), "range_hint_quota_absent");
    // Everything read before the title streams comes in fetches of at most 4 MiB.
    const size_t opened = server.requests().size();
    for (const Range& r : ranges_of(server.requests())) {
        EXPECT_EQ(r.first % kAlign, 0);
        EXPECT_LE(r.bytes(), 4 * kMiB);
    }

    const Played far = play(remote.get());
    ASSERT_EQ(open(local, fixture("main.iso")), 0);
    const Played near = play(local.get());
    EXPECT_GT(near.packets, 1000);
    EXPECT_EQ(far.packets, near.packets);
    EXPECT_EQ(far.bytes, near.bytes);
    EXPECT_EQ(far.last, OVRA_ERR_EOF);
    EXPECT_EQ(far.evidence.eof_class, OVRA_EOF_BLURAY_TITLE_END);
    EXPECT_EQ(log.count("to=title_stream source=bluray_stream_read_success"), 1);
    // Once the title streams, a fetch takes the whole window (the rest of the 30 MiB image).
    std::vector<Range> ranges = ranges_of(server.requests());
    ASSERT_GT(ranges.size(), opened);
    EXPECT_TRUE(std::any_of(ranges.begin() + static_cast<std::ptrdiff_t>(opened), ranges.end(),
                            [](const Range& r) { return r.bytes() > 8 * kMiB; }));
    // The cache asks for each byte of the image once through the open and the whole title (the
    // ISO router's own first look at the image is an open-ended request, left out).
    expect_each_byte_asked_once(ranges);
}

// libbluray's main title has no video: after the full analysis the serial scan's choice opens on
// the same disc, through the cache the first choice filled, so each byte of the image is asked
// once (the ISO router's open-ended first look left out).
TEST_F(BlurayRemoteIso, ARetriedTitleChoiceReadsThroughTheSameCache) {
    LogLines log;
    server.serve_file("/disc/audio_first.iso", fixture("audio_first.iso"));
    ASSERT_EQ(open(remote, server.url("/disc/audio_first.iso")), 0);
    EXPECT_EQ(log.count("yielded no video after full analysis"), 1);
    EXPECT_EQ(remote.get()->open.disc_info.current_title, 2);
    EXPECT_GE(remote.get()->open.video_stream, 0);
    EXPECT_EQ(remote.diagnostics("ovra_bluray_range_cache_policy_selected").size(), 1u) << "one cache";
    EXPECT_EQ(expect_each_byte_asked_once(ranges_of(server.requests_to("/disc/audio_first.iso"))), 1);
}

// The preferred playlist fails its quick check: the serial scan's choice opens through the same
// cache too.
TEST_F(BlurayRemoteIso, ATitleThatFailsItsQuickCheckIsRetriedThroughTheSameCache) {
    LogLines log;
    server.serve_file("/disc/no_usable_first.iso", fixture("no_usable_first.iso"));
    FfiCoreConfig config = ovra::media::testing::default_config();
    config.preferred_bluray_playlist = 1;
    ASSERT_EQ(open(remote, server.url("/disc/no_usable_first.iso"), config), 0);
    EXPECT_EQ(log.count("failed quick validation, retrying serial scan"), 1);
    EXPECT_EQ(remote.get()->open.disc_info.current_title, 2);
    EXPECT_GE(remote.get()->open.video_stream, 0);
    EXPECT_EQ(remote.diagnostics("ovra_bluray_range_cache_policy_selected").size(), 1u) << "one cache";
    const Played far = play(remote.get());
    EXPECT_EQ(far.last, OVRA_ERR_EOF);
    EXPECT_EQ(far.evidence.eof_class, OVRA_EOF_BLURAY_TITLE_END);
    EXPECT_EQ(expect_each_byte_asked_once(ranges_of(server.requests_to("/disc/no_usable_first.iso"))), 1);
}

// libbluray finds no playlist: the image's largest clip plays over HTTP as it does locally.
TEST_F(BlurayRemoteIso, ADiscWithoutPlaylistsPlaysItsLargestClip) {
    LogLines log;
    server.serve_file("/disc/no_playlists.iso", fixture("no_playlists.iso"));
    ASSERT_EQ(open(remote, server.url("/disc/no_playlists.iso")), 0);
    EXPECT_EQ(log.count("falling back to largest M2TS clip"), 1);
    EXPECT_EQ(remote.get()->open.custom_io, kIsoSlice);
    EXPECT_EQ(remote.get()->open.pinned_profile, OVRA_PROFILE_BLURAY_CLIP_FALLBACK_TS);
    const Played far = play(remote.get());
    ASSERT_EQ(open(local, fixture("no_playlists.iso")), 0);
    const Played near = play(local.get());
    EXPECT_GT(near.packets, 1000);
    EXPECT_EQ(far.packets, near.packets);
    EXPECT_EQ(far.bytes, near.bytes);
    EXPECT_EQ(far.last, OVRA_ERR_EOF);
}

TEST_F(BlurayRemoteIso, TimeSeekRecoversWithSmallFetchesThenStreams) {
    LogLines log;
    ASSERT_EQ(open(remote, server.url("/disc/main.iso")), 0);
    auto* ctx = static_cast<BlurayStreamContext*>(remote.get()->open.custom_io_context);
    ASSERT_NE(ctx, nullptr);
    server.clear_requests();
    ASSERT_EQ(bluray_seek(ctx, remote.get()->open.format->pb, 150.0), 0);
    EXPECT_EQ(log.count("to=title_seek_recovery source=bluray_seek"), 1);
    EXPECT_EQ(log.count("ovra_bluray_http_seek_recovery_landing_committed"), 1);
    for (const Range& r : ranges_of(server.requests())) EXPECT_LE(r.bytes(), 8 * kMiB);
    AVPacket* packet = av_packet_alloc();
    ASSERT_EQ(ovra_demuxer_read(remote.get(), packet, nullptr), 0);
    av_packet_free(&packet);
    EXPECT_EQ(bluray_read_phase_snapshot(ctx->cache).phase, kPhaseTitleStream);
}

}  // namespace
}  // namespace ovra::media::bluray::testing
