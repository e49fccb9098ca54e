/*
 * Feeds the policy builders a demuxer, a config and sometimes published media facts, and checks
 * the sync policy, capability matrix and render contract they return. Local cases open real
 * fixtures through OpenDemuxer, while remote cases fill a demuxer context by hand and need no
 * server. Both pass through PlayerPolicyInputs, which holds pointers, so a test can change its
 * config and build again without another open. The last two tests check name lookups, null players
 * and the language and subtitle ranking, which need no demuxer.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/media/player_policy_source.h"
#include "core/media/tests/demuxer_fixture.h"

namespace ovra::media::testing {
namespace {

// One fixture with its expected results: profile, seek_preroll and transport are compared with the
// sync policy, container_class and seek_model with the capability matrix.
struct PolicyCase {
    const char* file;
    int profile;
    int container_class;
    int seek_model;
    double seek_preroll;
    bool transport;
};

TEST(PlaybackPolicy, ProfilesAndSyncPolicyOfLocalFixtures) {
    // The transport stream is the odd row: it alone expects seek model 2, a preroll of 2.5 and the
    // transport flag. The disc image keeps seek model 1 but still needs a preroll of 0.25.
    const PolicyCase cases[] = {
        {"h264_aac.mp4", 1, 6, 1, 0.0, false}, {"h264_aac_subs.mkv", 2, 4, 1, 0.0, false},
        {"h264_aac.ts", 3, 2, 2, 2.5, true},   {"audio_cover.mp3", 1, 1, 1, 0.0, false},
        {"dvd.iso", 5, 10, 1, 0.25, false},
    };
    for (const PolicyCase& c : cases) {
        OpenDemuxer d;
        const FfiCoreConfig config = default_config();
        ASSERT_EQ(d.open(fixture(c.file), config), 0) << c.file;
        // The inputs keep the addresses of config and d, so both must outlive the builder calls.
        // No published media info is set, so the results rest on the demuxer and the config alone.
        PlayerPolicyInputs in;
        in.config = &config;
        in.demuxer = d.get();
        const SyncPolicy p = build_sync_policy(in);
        const FfiPlaybackCapabilityMatrix x = build_capability_matrix(in);
        EXPECT_EQ(p.profile, c.profile) << c.file;
        EXPECT_EQ(x.containerClass, c.container_class) << c.file;
        EXPECT_EQ(x.seekModel, c.seek_model) << c.file;
        EXPECT_EQ(x.networkModel, OVRA_NETWORK_MODEL_LOCAL) << c.file;
        EXPECT_EQ(x.canPlay, 1) << c.file;
        EXPECT_DOUBLE_EQ(p.seek_preroll, c.seek_preroll) << c.file;
        EXPECT_EQ(p.transport, c.transport) << c.file;
        // These two values do not vary with the container, so they are written here and not in the
        // table.
        EXPECT_DOUBLE_EQ(p.d176, 2.0) << c.file;
        EXPECT_EQ(p.i212, 2097152) << c.file;
    }
}

TEST(PlaybackPolicy, DecoderThreadsFollowCpuAndConstraint) {
    OpenDemuxer d;
    FfiCoreConfig config = default_config();
    ASSERT_EQ(d.open(fixture("h264_aac.mp4"), config), 0);
    PlayerPolicyInputs in;
    in.config = &config;
    in.demuxer = d.get();
    // Pairs of cpu_count and expected threads. A count of 0 gives 0, and going from 4 to 8 CPUs
    // adds nothing for this small picture.
    const std::pair<int, int> cases[] = {{0, 0}, {2, 1}, {4, 2}, {8, 2}};  // 640x360 is below 1920
    for (auto [cpus, threads] : cases) {
        // Takes effect through the pointer in the inputs, so the demuxer stays open across the
        // rounds.
        config.cpu_count = cpus;
        EXPECT_EQ(build_sync_policy(in).decoder_threads, threads) << cpus;
    }
    // Eight CPUs gave two threads in the loop above, so the drop to one comes from low_power
    // alone.
    config.cpu_count = 8;
    config.low_power = 1;
    EXPECT_EQ(build_sync_policy(in).constrained_video_pipeline, 1);
    EXPECT_EQ(build_sync_policy(in).decoder_threads, 1);
}

TEST(PlaybackPolicy, RenderContractOfHdr10Matroska) {
    OpenDemuxer d;
    const FfiCoreConfig config = default_config();
    ASSERT_EQ(d.open(fixture("hevc10_hdr10.mkv"), config), 0);
    PlayerPolicyInputs in;
    in.config = &config;
    in.demuxer = d.get();
    const FfiPlaybackRenderContract r = build_render_contract(in);
    EXPECT_EQ(r.containerSemantic, OVRA_CONTAINER_SEMANTIC_MATROSKA);
    EXPECT_EQ(r.displaySemantic, OVRA_DISPLAY_SEMANTIC_HDR10);
    EXPECT_EQ(r.allowControlledHdrSdrFallback, 1);
    EXPECT_EQ(r.preferDisplayLayerExtendedDynamicRangeContent, 0);
    EXPECT_EQ(r.preferPureOriginalHdrPath, 1);
}

// A hand-built remote source (no IO): its format name, the HTTP flag, one video stream and the
// published facts are all the policy reads.
class RemoteSource {
  public:
    // Sets by hand what an open would normally fill in. The format lookup matches any one name in
    // FFmpeg's comma-separated lists, which is why "mov" is enough for the MP4 family.
    RemoteSource(const char* format_name, AVCodecID video, int field_order) {
        d.open.format = avformat_alloc_context();
        d.open.format->iformat = av_find_input_format(format_name);
        // The context owns the stream and frees it with itself. As the first stream it has index
        // 0, the value given to video_stream below.
        AVStream* st = avformat_new_stream(d.open.format, nullptr);
        st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = video;
        d.open.source_is_http = 1;
        d.open.video_stream = 0;
        // The codec stands both in the stream and in the published facts; keep the two equal, or
        // the policy would be given a contradictory source.
        info.videoCodecId = video;
        info.width = 1920;
        info.height = 1080;
        info.fieldOrder = field_order;
        // A seekable source on a roomy machine is the baseline; each test then lowers a single
        // value to see what changes.
        config.seekable = 1;
        config.cpu_count = 8;
        config.memory_mb = 8192;
        in.config = &config;
        in.demuxer = &d;
        in.published_media_info = &info;
    }
    // No input was opened, so the context is freed and not closed. A copy would free it a second
    // time, and its inputs would still point into the first object, hence the deleted copy
    // operations.
    ~RemoteSource() { avformat_free_context(d.open.format); }
    RemoteSource(const RemoteSource&) = delete;
    RemoteSource& operator=(const RemoteSource&) = delete;

    FfiCoreConfig config = default_config();
    PlayerPolicyInputs in;

  private:
    OvraDemuxerContext d;
    FfiMediaInfo info{};
};

TEST(PlaybackPolicy, RemoteMp4WithH264GetsTheRemoteFileSync) {
    RemoteSource source("mov", AV_CODEC_ID_H264, AV_FIELD_PROGRESSIVE);
    const SyncPolicy p = build_sync_policy(source.in);
    const FfiPlaybackCapabilityMatrix x = build_capability_matrix(source.in);
    EXPECT_EQ(p.profile, 1);
    EXPECT_EQ(x.containerClass, 6);
    EXPECT_EQ(x.networkModel, OVRA_NETWORK_MODEL_SHARED_IO);
    EXPECT_EQ(x.supportsRemoteHttp, 1);
    EXPECT_EQ(p.i392, 4);
    EXPECT_EQ(p.audio_emit_after_preroll, 1);
    EXPECT_DOUBLE_EQ(p.d248, 0.1);
    EXPECT_DOUBLE_EQ(p.d224, 2.0);
    // Only the seekable flag changes, which moves the network model from shared IO to linear.
    source.config.seekable = 0;
    EXPECT_EQ(build_capability_matrix(source.in).networkModel, OVRA_NETWORK_MODEL_LINEAR);
}

TEST(PlaybackPolicy, RemoteInterlacedTransportIsCappedOnASmallMachine) {
    RemoteSource source("mpegts", AV_CODEC_ID_MPEG2VIDEO, AV_FIELD_TT);
    SyncPolicy p = build_sync_policy(source.in);
    EXPECT_EQ(p.profile, 3);
    EXPECT_EQ(p.interlaced_transport, 1);
    EXPECT_DOUBLE_EQ(p.d56, 1.6);
    EXPECT_EQ(p.i92, 18);
    EXPECT_EQ(p.i88, 10);
    EXPECT_EQ(p.i100, 14);
    EXPECT_DOUBLE_EQ(p.seek_preroll, 2.5);
    EXPECT_EQ(p.constrained_video_pipeline, 0);
    // Memory stays at 8192, so the CPU count alone brings the constrained pipeline: i92 falls from
    // 18 to 16, d56 from 1.6 to 0.6 and i100 from 14 to 8. Decoder threads are 2 here, where the
    // 640x360 fixture got 1 on two CPUs.
    source.config.cpu_count = 2;
    p = build_sync_policy(source.in);
    EXPECT_EQ(p.constrained_video_pipeline, 1);
    EXPECT_EQ(p.i92, 16);
    EXPECT_DOUBLE_EQ(p.d56, 0.6);
    EXPECT_DOUBLE_EQ(p.d64, 0.3);
    EXPECT_EQ(p.i100, 8);
    EXPECT_EQ(p.i96, 8);
    EXPECT_EQ(p.decoder_threads, 2);
}

TEST(PlaybackPolicy, NamesAndNullPlayers) {
    // Numbers without a name, here 0 and 10, give "unknown" and not a null pointer.
    EXPECT_STREQ(ovra_playback_profile_name(0), "unknown");
    EXPECT_STREQ(ovra_playback_profile_name(10), "unknown");
    EXPECT_STREQ(ovra_playback_profile_name(6), "bluray_playlist_ts");
    EXPECT_STREQ(ovra_playback_network_model_name(4), "remote_http_explicit_range_prefetch");
    EXPECT_EQ(ovra_make_sync_policy(nullptr).profile, 0);
    EXPECT_EQ(ovra_make_playback_capability_matrix(nullptr).canOpen, 0);
}

TEST(LanguageRules, CodesAndSubtitleTitles) {
    // Region suffixes and the two- or three-letter form make no difference to a match, but an
    // empty code does not match "eng".
    EXPECT_EQ(ovra_language_code_matches("zh-TW", "chi"), 1);
    EXPECT_EQ(ovra_language_code_matches("pt-BR", "pt"), 1);
    EXPECT_EQ(ovra_language_code_matches("eng", "en"), 1);
    EXPECT_EQ(ovra_language_code_matches("eng", "jpn"), 0);
    EXPECT_EQ(ovra_language_code_matches("", "eng"), 0);
    // The rank -1 of an unranked track passes through as tier -1, while rank 0 becomes tier 8.
    EXPECT_EQ(ovra_subtitle_business_priority_tier(-1), -1);
    EXPECT_EQ(ovra_subtitle_business_priority_tier(0), 8);
    // Each row is language, title, expected rank. The title and the code are ranked apart: for
    // Chinese the title gets 3 and the code "chi" 4, for English the code gets 6 and the title 7.
    // A track that fits no rule, such as "jpn", gets -1.
    const std::tuple<const char*, const char*, int> ranks[] = {
        {"", "中英双语", 0}, {"", "中英字幕", 1}, {"", "简体中文", 2}, {"zh-cn", "", 2},
        {"", "繁体", 5},     {"zh-tw", "", 5},    {"", "Chinese", 3},  {"chi", "", 4},
        {"eng", "", 6},      {"", "英文", 7},     {"jpn", "", -1}};
    for (auto [language, title, rank] : ranks) {
        EXPECT_EQ(ovra_subtitle_business_priority_rank(language, title), rank) << language << "/" << title;
    }
    EXPECT_EQ(ovra_subtitle_title_is_chinese_english_bilingual("中英双语"), 1);
    // Both languages must appear in the title, in either script; simplified Chinese alone is not
    // bilingual.
    EXPECT_EQ(ovra_subtitle_title_is_chinese_english_bilingual("简体 English"), 1);
    EXPECT_EQ(ovra_subtitle_title_is_chinese_english_bilingual("简体"), 0);
    // No stated preference counts as preferring Chinese.
    EXPECT_EQ(ovra_preferred_subtitle_language_prefers_chinese(nullptr), 1);
    EXPECT_EQ(ovra_preferred_subtitle_language_prefers_chinese("eng"), 0);
}

}  // namespace
}  // namespace ovra::media::testing
