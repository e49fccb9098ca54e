// Blu-ray discs opened, read and sought through the demuxer: the main disc (two clips, 190 s,
// chapters every 60 s, eng AC-3 440 Hz at 0x1100, deu DTS 880 Hz at 0x1101, eng PGS at 0x1200,
// languages only in the playlist) as an ISO 9660 + UDF image, a UDF-only image and a folder, and
// the discs that drive the fallbacks and the end-of-title evidence.
#include <libbluray/bluray.h>

#include "core/media/bluray/bluray_diagnostics.h"
#include "core/media/bluray/title_stream.h"
#include "core/media/demuxer_steps.h"
#include "core/media/tests/bluray_test_support.h"

namespace ovra::media::bluray::testing {
namespace {

// Length in seconds of the main disc's title. It is the upper limit for seeks too: a target beyond
// it is clamped to just under this value.
constexpr double kMainDuration = 190.0;

// Goes from PID to stream index first, because a track carries only its stream index. The result
// points into m, so it must not outlive m; it is null when no listed track belongs to the stream.
const FfiAudioTrackInfo* audio_track_with_pid(const FfiMediaInfo& m, const OvraDemuxerContext* d, int pid) {
    const int stream = stream_with_pid(d, pid);
    // The count is capped at the array's capacity, so a count larger than
    // OVRA_MEDIA_MAX_AUDIO_TRACKS cannot index past audioTracks.
    for (int i = 0; i < std::min(m.audioTrackCount, OVRA_MEDIA_MAX_AUDIO_TRACKS); ++i)
        if (m.audioTracks[i].streamIndex == stream) return &m.audioTracks[i];
    return nullptr;
}

TEST(BlurayMainDisc, OpensItsMainTitleWithDiscFactsChaptersAndPlaylistLanguages) {
    // Both images must give identical results, so every expectation below holds whichever file
    // system the reader had to go through.
    for (const char* image : {"main.iso", "main_udf.iso"}) {
        SCOPED_TRACE(image);
        // Declared before the demuxer, so it is already recording when open() runs and is
        // destroyed after the demuxer.
        LogRecorder log;
        BlurayDemuxer d;
        ASSERT_EQ(d.open(disc(image)), 0);
        const DemuxerOpenState& s = d.state();
        EXPECT_EQ(s.custom_io, kBlurayReader);
        EXPECT_EQ(s.pinned_profile, OVRA_PROFILE_BLURAY_PLAYLIST_TS);
        EXPECT_EQ(s.bluray_selection_source, 2) << "libbluray's main title";
        EXPECT_EQ(s.disc_info.disc_type, OVRA_DISC_BLURAY);
        EXPECT_EQ(s.disc_info.current_title, 800);
        ASSERT_GE(s.disc_info.title_count, 1);
        const FfiDiscTitle& title = s.disc_info.titles[0];
        EXPECT_EQ(title.index, 800u);
        EXPECT_STREQ(title.name, "Playlist 00800");
        EXPECT_NEAR(title.duration, kMainDuration, 0.001);
        // 190 s with a chapter every 60 s gives starts at 0, 60, 120 and 180 s, hence four.
        EXPECT_EQ(title.chapter_count, 4);
        EXPECT_EQ(title.angle_count, 1);

        const FfiMediaInfo& m = s.media_info;
        EXPECT_NEAR(m.duration, kMainDuration, 0.001);
        ASSERT_EQ(m.chapterCount, 4);
        // The index counts from 0 but the title from 1: for i = 2 the chapter is named "Chapter 3"
        // and starts at 120 s.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(m.chapters[i].index, i);
            EXPECT_EQ(std::string(m.chapters[i].title), "Chapter " + std::to_string(i + 1));
            EXPECT_NEAR(m.chapters[i].startTime, 60.0 * i, 0.001);
        }
        const FfiAudioTrackInfo* ac3 = audio_track_with_pid(m, d.get(), 0x1100);
        const FfiAudioTrackInfo* dts = audio_track_with_pid(m, d.get(), 0x1101);
        ASSERT_TRUE(ac3 && dts);
        EXPECT_STREQ(ac3->language, "eng");
        EXPECT_STREQ(dts->language, "deu");
        EXPECT_EQ(ac3->isDiscAuthoredPrimary, 1);
        EXPECT_EQ(dts->isDiscAuthoredPrimary, 0);
        EXPECT_EQ(m.discPrimaryAudioKnown, 1);
        EXPECT_EQ(m.discPrimaryAudioStable, 1) << "both clips start with 0x1100";
        // Without this flag the loop would pass unnoticed if no subtitle track had PID 0x1200.
        bool pgs_seen = false;
        for (int i = 0; i < m.subtitleTrackCount; ++i) {
            if (m.subtitleTracks[i].streamIndex != stream_with_pid(d.get(), 0x1200)) continue;
            pgs_seen = true;
            EXPECT_STREQ(m.subtitleTracks[i].language, "eng");
        }
        EXPECT_TRUE(pgs_seen);
        EXPECT_EQ(s.audio_stream.load(), stream_with_pid(d.get(), 0x1100)) << "the authored primary track";
        EXPECT_EQ(s.format->streams[s.video_stream]->id, 0x1011);
        // Read together, these two log lines show that the context opened for the quick check is
        // kept and that the stream analysis is not run a second time.
        EXPECT_EQ(log.count("quick validation passed for playlist=00800"), 1);
        EXPECT_EQ(log.count("skipping avformat_find_stream_info: reusing quick-validated bluray context"), 1);
    }
}

// libbluray rewrites the packets before a clip's in time to PID 0x1fff; FFmpeg shows them, once
// read, as a stream outside any program. On the main disc it appears while reading; here it
// would win the audio choice (more channels) were it not excluded.
TEST(BlurayMainDisc, TheWipedPacketsStreamIsNeverChosen) {
    BlurayDemuxer d;
    ASSERT_EQ(d.open(disc("main.iso")), 0);
    AVPacket* packet = av_packet_alloc();
    // The loop stops at the first packet that makes the stream appear. The limit of 40000 bounds
    // the reading if it does not, and the assertion after the loop then reports that. The one
    // packet is reused, so its data is released on each pass.
    for (int i = 0; i < 40000 && stream_with_pid(d.get(), 0x1fff) < 0; ++i) {
        ASSERT_EQ(ovra_demuxer_read(d.get(), packet, nullptr), 0);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    ASSERT_GE(stream_with_pid(d.get(), 0x1fff), 0) << "the disc shows the stream";
    EXPECT_TRUE(bluray_wiped_stream(d.state().format->streams[stream_with_pid(d.get(), 0x1fff)]));

    // A hand-built context lets the unwanted streams be present before the choice is made, which
    // the real disc does not offer since its stream turns up only during reading.
    AVFormatContext* format = avformat_alloc_context();
    // The format context owns each stream added here. The channel count matters for audio only;
    // the other types pass 0.
    auto add = [format](AVMediaType type, AVCodecID codec, int id, int channels) {
        AVStream* st = avformat_new_stream(format, nullptr);
        st->id = id;
        st->codecpar->codec_type = type;
        st->codecpar->codec_id = codec;
        if (type == AVMEDIA_TYPE_AUDIO) {
            av_channel_layout_default(&st->codecpar->ch_layout, channels);
            st->codecpar->sample_rate = 48000;
        } else if (type == AVMEDIA_TYPE_VIDEO) {
            st->codecpar->width = 320;
            st->codecpar->height = 180;
        }
    };
    // Streams are indexed in the order added: 0 is the video, 1 the wiped AC-3 with 6 channels, 2
    // the real AC-3 with 2 channels, 3 the wiped PGS. The expected audio choice is therefore 2,
    // and no subtitle is left to choose.
    add(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, 0x1011, 0);
    add(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AC3, 0x1fff, 6);
    add(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AC3, 0x1100, 2);
    add(AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_HDMV_PGS_SUBTITLE, 0x1fff, 0);
    OvraDemuxerContext scratch;
    scratch.open.format = format;
    FfiCoreConfig config = ovra::media::testing::default_config();
    find_streams(&scratch, &config);
    EXPECT_EQ(scratch.open.video_stream, 0);
    EXPECT_EQ(scratch.open.audio_stream.load(), 2);
    EXPECT_EQ(scratch.open.audio_select.present[0], 0) << "not even a candidate";
    EXPECT_EQ(scratch.open.subtitle_stream.load(), -1);
    // The pointer is cleared before the context is freed, so scratch does not hold a dangling
    // pointer when it is destroyed at the end of the test.
    scratch.open.format = nullptr;
    avformat_free_context(format);
}

// The authored primary track is TrueHD, which some hosts cannot decode: an AC-3 stream is chosen
// over it, the disc-primary preference notwithstanding. (FFmpeg shows a TrueHD PID of a disc as
// two streams, the TrueHD one and its AC-3 core; either AC-3 stream may win, never TrueHD.)
TEST(BlurayAudioChoice, AnAc3StreamWinsOverATrueHdAuthoredPrimary) {
    BlurayDemuxer d;
    ASSERT_EQ(d.open(disc("truehd_primary.iso")), 0);
    const FfiMediaInfo& m = d.state().media_info;
    // Two streams can share this PID, so the codec name is checked to make sure the lookup landed
    // on the TrueHD one.
    const FfiAudioTrackInfo* truehd = audio_track_with_pid(m, d.get(), 0x1100);
    ASSERT_NE(truehd, nullptr);
    EXPECT_STREQ(truehd->codecName, "truehd");
    EXPECT_EQ(truehd->isDiscAuthoredPrimary, 1);
    EXPECT_EQ(truehd->selected, 0);
    const int chosen = d.state().audio_stream.load();
    ASSERT_GE(chosen, 0);
    // The choice is checked by codec rather than by stream index, as the order of the two AC-3
    // streams does not matter. The media information must agree with the stream chosen.
    EXPECT_EQ(d.state().format->streams[chosen]->codecpar->codec_id, AV_CODEC_ID_AC3);
    EXPECT_EQ(m.audioCodecId, AV_CODEC_ID_AC3);
}

// A disc's only subtitle has no known language (tier -1): it is found but not applied, and the
// media information says so (reason 6 with the skipped candidate).
TEST(BluraySubtitleChoice, ASubtitleOfUnknownLanguageOnADiscIsSkipped) {
    LogRecorder log;
    BlurayDemuxer d;
    ASSERT_EQ(d.open(disc("pgs_und.iso")), 0);
    const FfiMediaInfo& m = d.state().media_info;
    const int pgs = stream_with_pid(d.get(), 0x1200);
    // The stream has to exist first; otherwise the -1 below would only show that the disc has no
    // subtitle.
    ASSERT_GE(pgs, 0);
    EXPECT_EQ(d.state().subtitle_stream.load(), -1);
    EXPECT_EQ(m.subtitleSelectedIndex, -1);
    EXPECT_EQ(m.subtitleAutoSelectReason, static_cast<uint32_t>(OVRA_SELECT_DISC_SKIPPED));
    EXPECT_EQ(m.subtitleDiscSkip, 1);
    EXPECT_EQ(m.subtitleSkippedChoice.stream_index, pgs);
    EXPECT_EQ(m.subtitleSkippedChoice.ordinal, 0);
    EXPECT_EQ(m.subtitleSkippedChoice.tier, -1);
    EXPECT_EQ(m.subtitleSelectionStatus, OVRA_SELECTION_DISABLED);
    EXPECT_EQ(log.count("subtitle auto-select skipped for disc-backed playback: order=0 stream=" + std::to_string(pgs) +
                        " lang=und tier=-1"),
              1);
}

TEST(BlurayMainDisc, ReadsThroughTheClipBoundaryToAProvenTitleEnd) {
    LogRecorder log;
    BlurayDemuxer d;
    ASSERT_EQ(d.open(disc("main.iso")), 0);
    const ReadOutcome out = read_to_end(d.get());
    EXPECT_EQ(out.last, OVRA_ERR_EOF);
    // A floor, not an exact count: 190 * 24 = 4560 packets.
    EXPECT_GT(out.packets, 190 * 24);
    EXPECT_EQ(out.evidence.custom_io, kBlurayReader);
    EXPECT_EQ(out.evidence.eof_class, static_cast<uint32_t>(OVRA_EOF_BLURAY_TITLE_END));
    EXPECT_EQ(out.evidence.bluray_title_size, d.reader()->title_size);
    // The position may stop up to 192 bytes, one BDAV source packet, short of the title size and
    // still count as the end. With a size of 1,920,000 bytes, 1,919,808 passes and anything lower
    // fails.
    EXPECT_GE(out.evidence.bluray_position + 192, out.evidence.bluray_title_size);
    EXPECT_EQ(out.evidence.bluray_duration_us, 190000000);
    EXPECT_EQ(ovra_source_eof_proves_terminal_boundary(&out.evidence, 0), 1);
    EXPECT_EQ(log.count("bd_read returned 0 mid-title"), 0);
    EXPECT_EQ(log.count("av_read_frame EOF (Bluray)"), 1);
}

TEST(BlurayEvidence, ATitleEndIsConsumedOnce) {
    BlurayDemuxer d;
    ASSERT_EQ(d.open(disc("main.iso")), 0);
    BlurayStreamContext* ctx = d.reader();
    ASSERT_NE(ctx, nullptr);
    // Seeking to the end first keeps the loop below short; it need not read the whole 190 s to
    // reach the end of the title.
    ASSERT_EQ(bluray_seek(ctx, d.state().format->pb, kMainDuration), 0);
    uint8_t buffer[65536];
    int ret = 0;
    // Both 0 and an error end this loop, so the check after it is what tells a real end of file
    // from the other outcomes.
    while ((ret = bluray_stream_read(ctx, buffer, sizeof buffer)) > 0) {}
    EXPECT_EQ(ret, AVERROR_EOF);
    uint64_t position = 0, size = 0;
    int64_t time = 0, duration = 0;
    EXPECT_EQ(bluray_consume_source_eof_evidence(ctx, &position, &size, &time, &duration), 2u);
    EXPECT_EQ(size, ctx->title_size);
    // The outputs start at 1 so that leftovers show: had the second call not written them, they
    // would still be 1 and differ from the first call's values.
    uint64_t position2 = 1, size2 = 1;
    int64_t time2 = 1, duration2 = 1;
    EXPECT_EQ(bluray_consume_source_eof_evidence(ctx, &position2, &size2, &time2, &duration2), 0u);
    EXPECT_EQ(position2, position) << "the values stay until the next record";
    EXPECT_EQ(size2, size);
    EXPECT_EQ(time2, time);
    EXPECT_EQ(duration2, duration);
    // A null reader still clears the position, and the other outputs may be null. position2 holds
    // the earlier position before this call, so the 0 shows that it was written.
    EXPECT_EQ(bluray_consume_source_eof_evidence(nullptr, &position2, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(position2, 0u);
}

// The clip information claims 2,000 packets more than the clip file has: libbluray stops reading
// mid-title, and once more after the nudge to the same place.
TEST(BlurayEvidence, AClipShorterThanItsInformationEndsWithAReadErrorNotATitleEnd) {
    LogRecorder log;
    BlurayDemuxer d;
    ASSERT_EQ(d.open(disc("clpi_long.iso")), 0);
    const ReadOutcome out = read_to_end(d.get());
    EXPECT_EQ(out.last, OVRA_ERR_FAILED) << log.all();
    EXPECT_EQ(log.count("retrying clip boundary"), 1);
    EXPECT_EQ(log.count("retry after clip boundary nudge still returned 0"), 1);
    EXPECT_EQ(out.evidence.eof_class, 5u) << "the reader's kind, unclassified";
    EXPECT_EQ(out.evidence.custom_io, kBlurayReader);
    // The position short of the title size is what sets this ending apart from a true title end,
    // and the boundary proof on the next line must fail accordingly.
    EXPECT_LT(out.evidence.bluray_position, out.evidence.bluray_title_size);
    EXPECT_EQ(ovra_source_eof_proves_terminal_boundary(&out.evidence, 0), 0);
}

TEST(BlurayFallbacks, ADiscWithoutPlaylistsPlaysItsLargestClip) {
    LogRecorder log;
    BlurayDemuxer d;
    ASSERT_EQ(d.open(disc("no_playlists.iso")), 0);
    EXPECT_EQ(log.count("iso: libbluray open failed for ISO9660 BDMV image, falling back to largest M2TS clip"), 1);
    EXPECT_EQ(log.count("iso: largest Blu-ray fallback M2TS"), 1);
    // custom_io tells which reader won: kIsoSlice for the bare clip, where a title opened through
    // libbluray gives kBlurayReader.
    EXPECT_EQ(d.state().custom_io, kIsoSlice);
    EXPECT_EQ(d.state().pinned_profile, OVRA_PROFILE_BLURAY_CLIP_FALLBACK_TS);
    EXPECT_EQ(d.state().disc_info.disc_type, OVRA_DISC_BLURAY);
    // The tolerance is far wider than the 0.001 s used for playlist durations, yet still separates
    // the 12 s clip from the 4 s one.
    EXPECT_NEAR(d.state().media_info.duration, 12.0, 0.5) << "00003 (12 s) is larger than 00004 (4 s)";
}

TEST(BlurayFallbacks, AUdfOnlyImageOpensThroughTheNonIso9660Path) {
    LogRecorder log;
    BlurayDemuxer d;
    ASSERT_EQ(d.open(disc("main_udf.iso")), 0);
    // The two messages follow the path of an image without an ISO 9660 signature: the SACD check
    // comes first, then libbluray, and title 800 shows that the latter opened it.
    EXPECT_EQ(log.count("iso: no ISO 9660 PVD signature, trying SACD Master TOC fallback..."), 1);
    EXPECT_EQ(log.count("iso: trying libbluray stream fallback for non-ISO9660 image..."), 1);
    EXPECT_EQ(d.state().disc_info.current_title, 800);
}

// libbluray's main title is audio only: its quick validation passes on audio, the full analysis
// finds no video, and the serial scan's longest playlist (with video) plays instead.
TEST(BlurayFallbacks, AMainTitleWithoutVideoGivesWayToTheSerialScan) {
    LogRecorder log;
    BlurayDemuxer d;
    ASSERT_EQ(d.open(disc("audio_first.iso")), 0);
    EXPECT_EQ(log.count("yielded no video after full analysis"), 1);
    // Source 3 stands for the serial scan, where libbluray's own main title reports 2.
    EXPECT_EQ(d.state().bluray_selection_source, 3);
    EXPECT_EQ(d.state().disc_info.current_title, 2);
    EXPECT_GE(d.state().video_stream, 0);
}

// The preferred playlist holds a DTS track that never probes and nothing else: its quick check
// fails, and the serial scan's choice opens on the disc already open and plays to its end.
TEST(BlurayFallbacks, APreferredTitleThatFailsItsQuickCheckGivesWayToTheSerialScan) {
    LogRecorder log;
    BlurayDemuxer d;
    FfiCoreConfig config = ovra::media::testing::default_config();
    // The setting is the playlist number, which the log pads to five digits as 00001.
    config.preferred_bluray_playlist = 1;
    ASSERT_EQ(d.open(disc("no_usable_first.iso"), config), 0);
    EXPECT_EQ(log.count("preferred playlist hit=00001"), 1);
    EXPECT_EQ(log.count("preferred playlist=00001 failed quick validation, retrying serial scan"), 1);
    EXPECT_EQ(log.count("libbluray(stream): open begin"), 1) << "one disc handle";
    EXPECT_EQ(log.count("bd_close begin"), 0) << "the disc stays open";
    EXPECT_EQ(d.state().custom_io, kBlurayReader);
    EXPECT_EQ(d.state().bluray_selection_source, 3);
    EXPECT_EQ(d.state().disc_info.disc_type, OVRA_DISC_BLURAY);
    EXPECT_EQ(d.state().disc_info.current_title, 2);
    EXPECT_EQ(d.state().disc_info.title_count, 2);
    EXPECT_EQ(d.state().pinned_profile, OVRA_PROFILE_BLURAY_PLAYLIST_TS);
    ASSERT_GE(d.state().video_stream, 0);
    EXPECT_NEAR(d.state().media_info.duration, 16.0, 0.001);
    const ReadOutcome out = read_to_end(d.get());
    EXPECT_EQ(out.last, OVRA_ERR_EOF);
    EXPECT_EQ(out.evidence.eof_class, static_cast<uint32_t>(OVRA_EOF_BLURAY_TITLE_END));
    // 15 * 24 = 360 packets, one second less than the 16 s title would hold at 24 a second.
    EXPECT_GT(out.video_packets, 15 * 24) << "both clips of playlist 2";
}

TEST(BlurayFallbacks, AFastStartWithoutVideoUpgradesToTheFullAnalysis) {
    LogRecorder log;
    BlurayDemuxer d;
    ASSERT_EQ(d.open(disc("audio_only.iso")), 0);
    // The three messages trace the upgrade: the quick start finds no video, the same playlist is
    // reopened, and the full analysis succeeds. Still finding no video is not a failure, so open()
    // returns 0 with video_stream at -1.
    EXPECT_EQ(log.count("yielded no video (audio="), 1);
    EXPECT_EQ(log.count("reopened playlist=00001 for full analysis"), 1);
    EXPECT_EQ(log.count("avformat_find_stream_info OK after bluray upgrade"), 1);
    EXPECT_EQ(d.state().video_stream, -1);
    EXPECT_GE(d.state().audio_stream.load(), 0);
}

TEST(BlurayFolder, ABlurayUrlPlaysTheFolderThroughFfmpegsProtocol) {
    BlurayDemuxer d;
    // The path names the disc's folder, not an image; the prefix selects FFmpeg's protocol, so no
    // custom reader is installed.
    ASSERT_EQ(d.open("bluray:" + disc("main")), 0);
    EXPECT_EQ(d.state().custom_io, kNoCustomIo);
    EXPECT_EQ(d.state().disc_info.disc_type, OVRA_DISC_BLURAY);
    ASSERT_GE(d.state().video_stream, 0);
    const ReadOutcome out = read_to_end(d.get());
    EXPECT_EQ(out.last, OVRA_ERR_EOF);
    EXPECT_GT(out.video_packets, 180 * 24) << "both clips of the 190 s title, not the first alone";
}

// One seek and its expected landing. expect_requested differs from target only where the target
// lies past the title's end.
struct SeekCase {
    double target;
    double expect_requested;  // what libbluray is asked for
    const char* clip;
};

TEST(BluraySeek, TimeSeeksLandWithinOneGopBeforeTheTargetInTheRightClip) {
    constexpr double kTick = 1.0 / 90000;
    // The 500.0 target becomes 190 s less one 90 kHz tick, about 189.999989 s. The 60 s and 120 s
    // cases fall on either side of the clip change.
    const SeekCase cases[] = {
        {0.0, 0.0, "00001"},     {60.0, 60.0, "00001"},   {120.0, 120.0, "00002"},
        {180.0, 180.0, "00002"}, {142.5, 142.5, "00002"}, {500.0, kMainDuration - kTick, "00002"},
    };
    // One demuxer serves all the cases, so each seek starts from where the last one left it,
    // including a backward one from 180 to 142.5.
    BlurayDemuxer d;
    ASSERT_EQ(d.open(disc("main.iso")), 0);
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.target);
        LogRecorder log;
        // Events are cleared and a new log recorder is made for each case, so the counts below
        // belong to this seek alone.
        d.clear_events();
        ASSERT_EQ(d.seek(c.target), 0);
        EXPECT_EQ(ovra_demuxer_range_precache_runtime_snapshot(d.get()).demux_seek_method,
                  OVRA_SEEK_METHOD_BLURAY_TITLE);
        EXPECT_EQ(log.count("bluray seek clamped"), c.target > kMainDuration ? 1 : 0);
        const auto landings = d.events("ovra_bluray_disc_seek_map_landing");
        ASSERT_EQ(landings.size(), 1u);
        const Diagnostic& l = landings[0];
        // The diagnostic keeps the target as the caller gave it, 500 included, while the landing
        // is compared with the clamped value.
        EXPECT_NEAR(l.real("requested_title_time_seconds"), c.target, 1e-6);
        const double landed = l.real("landed_title_time_seconds");
        EXPECT_LE(landed, c.expect_requested + 1e-6);
        // For the target 142.5 the landing must lie between 141.45 and 142.5: a seek goes back to
        // an earlier point in the stream, not past the target.
        EXPECT_GE(landed, c.expect_requested - 1.05) << "one 1-s GOP";
        EXPECT_EQ(l.text("clip_mapping_status"), "matched");
        EXPECT_EQ(l.text("map_status"), "landed_selected_title_stream");
        EXPECT_EQ(l.text("clip_id"), c.clip);
        EXPECT_EQ(l.integer("selected_playlist"), 800);
        // Reading on after the seek must yield a video time; NaN would mean that none was found.
        EXPECT_FALSE(std::isnan(first_video_time(d.get())));
    }
}

}  // namespace
}  // namespace ovra::media::bluray::testing
