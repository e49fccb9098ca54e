/*
 * Checks the media info that the demuxer reports: tracks, languages, automatic selection,
 * chapters, colour and duration. Some tests open fixture files through OpenDemuxer. Others build
 * an AVFormatContext by hand, attach it to an OvraDemuxerContext and call the extraction steps
 * directly, so that one input can be varied at a time. In those the test owns the format context
 * and must free it and clear the pointer at the end. Log lines are checked by a LogRecorder that
 * is alive before the step runs.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include <iterator>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "core/media/demuxer_steps.h"
#include "core/media/sacd/sacd_reader.h"
#include "core/media/tests/demuxer_fixture.h"
#include "core/media/tests/log_recorder.h"

namespace ovra::media::testing {
namespace {

TEST(MediaInfo, MatroskaTracksLanguagesDispositionsAndChapters) {
    OpenDemuxer d;
    ASSERT_EQ(d.open(fixture("h264_aac_subs.mkv"), default_config()), 0);
    const FfiMediaInfo& m = d.info();
    EXPECT_EQ(m.width, 640);
    EXPECT_EQ(m.height, 360);
    EXPECT_NEAR(m.videoFps, 25.0, 0.01);
    EXPECT_NEAR(m.duration, 10.0, 0.1);

    ASSERT_EQ(m.audioTrackCount, 1);
    EXPECT_STREQ(m.audioTracks[0].language, "eng");
    EXPECT_EQ(m.audioTracks[0].selected, 1);
    EXPECT_EQ(m.audioSelectionStatus, OVRA_SELECTION_AUTOMATIC);

    ASSERT_EQ(m.subtitleTrackCount, 2);
    const FfiSubtitleTrackInfo& zh = m.subtitleTracks[0];
    const FfiSubtitleTrackInfo& en = m.subtitleTracks[1];
    // The file's language code is reported as it stands. The script is told by the title below.
    EXPECT_STREQ(zh.language, "chi");
    EXPECT_STREQ(zh.title, "简体中文");
    EXPECT_EQ(zh.codecId, AV_CODEC_ID_SUBRIP);
    EXPECT_EQ(zh.isDefault, 1);
    EXPECT_STREQ(en.language, "eng");
    EXPECT_EQ(en.codecId, AV_CODEC_ID_ASS);
    EXPECT_EQ(en.isDefault, 0);
    EXPECT_NE(zh.stableTrackHash, en.stableTrackHash);
    // With the default Chinese preference, 简体中文 ranks 2 (tier 6) over English (rank 6, tier 2).
    EXPECT_EQ(zh.autoSelectLanguageTier, 6);
    EXPECT_EQ(en.autoSelectLanguageTier, 2);
    // Ranks start at 0 for the best candidate, so the order here agrees with the tiers above.
    EXPECT_EQ(zh.autoSelectRank, 0);
    EXPECT_EQ(en.autoSelectRank, 1);
    EXPECT_EQ(zh.selected, 1);
    EXPECT_EQ(m.subtitleSelectedIndex, 0);
    EXPECT_EQ(m.subtitleAutoSelectReason, static_cast<uint32_t>(OVRA_SELECT_PREFERRED_LANGUAGE));

    ASSERT_EQ(m.chapterCount, 2);
    EXPECT_STREQ(m.chapters[0].title, "开场");
    EXPECT_DOUBLE_EQ(m.chapters[0].startTime, 0.0);
    EXPECT_DOUBLE_EQ(m.chapters[0].duration, 4.0);
    EXPECT_STREQ(m.chapters[1].title, "Ending");
    EXPECT_DOUBLE_EQ(m.chapters[1].startTime, 4.0);
    EXPECT_EQ(m.mkvChapterValidationPresent, 1);
    EXPECT_EQ(m.mkvChapterSourceCount, 2);
    EXPECT_EQ(m.mkvChapterTitleCount, 2);
    EXPECT_EQ(m.mkvChapterInvalidCount, 0);
}

TEST(MediaInfo, PreferredEnglishSubtitleWinsWithReasonThree) {
    FfiCoreConfig config = default_config();
    config.preferred_subtitle_language = "eng";
    OpenDemuxer d;
    ASSERT_EQ(d.open(fixture("h264_aac_subs.mkv"), config), 0);
    const FfiMediaInfo& m = d.info();
    EXPECT_EQ(m.subtitleSelectedIndex, 1);
    // A match with the preferred language adds 16, which lifts English from 2 to 18, well above
    // the 6 that the Chinese track reaches by default.
    EXPECT_EQ(m.subtitleTracks[1].autoSelectLanguageTier, 16 + 2);  // language match plus tier of rank 6
    EXPECT_EQ(m.subtitleAutoSelectReason, static_cast<uint32_t>(OVRA_SELECT_PREFERRED_LANGUAGE));
}

TEST(MediaInfo, SubtitlesOffSelectsNothing) {
    FfiCoreConfig config = default_config();
    config.subtitles_enabled = 0;
    OpenDemuxer d;
    ASSERT_EQ(d.open(fixture("h264_aac_subs.mkv"), config), 0);
    EXPECT_EQ(d.info().subtitleSelectedIndex, -1);
    EXPECT_EQ(d.info().subtitleSelectionStatus, OVRA_SELECTION_DISABLED);
    // Turning subtitles off affects only the selection. The tracks are still listed, so a user can
    // pick one later.
    EXPECT_EQ(d.info().subtitleTrackCount, 2);
}

TEST(MediaInfo, CoverPictureIsNotTimedVideo) {
    OpenDemuxer d;
    ASSERT_EQ(d.open(fixture("audio_cover.mp3"), default_config()), 0);
    // FFmpeg exposes cover art as a video stream. It must not become the playing video, which is
    // also why the width stays 0.
    EXPECT_EQ(d.get()->open.video_stream, -1);
    EXPECT_EQ(d.info().width, 0);
    EXPECT_EQ(d.info().audioCodecId, AV_CODEC_ID_MP3);
}

TEST(MediaInfo, Hdr10ColourFacts) {
    OpenDemuxer d;
    ASSERT_EQ(d.open(fixture("hevc10_hdr10.mkv"), default_config()), 0);
    EXPECT_EQ(d.info().colorTransfer, 16);  // PQ
    EXPECT_EQ(d.info().colorPrimaries, 9);  // BT.2020
    EXPECT_EQ(d.info().audioSelectionStatus, OVRA_SELECTION_DISABLED);
}

TEST(MediaInfo, SurroundTrackIsCompatibleFallback) {
    OpenDemuxer d;
    ASSERT_EQ(d.open(fixture("audio_51.m4a"), default_config()), 0);
    EXPECT_EQ(d.info().audioTracks[0].channels, 6);
    EXPECT_EQ(d.info().audioTracks[0].isCompatibleFallback, 1);
    EXPECT_EQ(d.info().audioTracks[0].autoSelectRank, 0);
}

// A hand-built container: subtitle streams with titles only, no IO.
TEST(MediaInfo, SubtitleAuxiliaryDefaultFollowsTitlesAsWellAsDispositions) {
    // The number is the expected flag. No disposition is set on these streams, so a 1 can come
    // only from the title.
    const std::pair<const char*, int> cases[] = {
        {"Director's Commentary", 1}, {"English SDH", 1}, {"导演解说", 1}, {"简体中文", 0}, {"English", 0}};
    OvraDemuxerContext d;
    d.open.format = avformat_alloc_context();
    for (auto [title, auxiliary] : cases) {
        AVStream* st = avformat_new_stream(d.open.format, nullptr);
        st->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
        st->codecpar->codec_id = AV_CODEC_ID_SUBRIP;
        av_dict_set(&st->metadata, "title", title, 0);
    }
    // Works on the context alone, with no opened file behind it, so only the fields set above
    // matter.
    extract_media_info(&d);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(d.open.media_info.subtitleTracks[i].isAuxiliaryDefault, cases[i].second) << cases[i].first;
    }
    // Frees the streams and their metadata too. The pointer is then cleared so that the context
    // doesn't keep a dangling one.
    avformat_free_context(d.open.format);
    d.open.format = nullptr;
}

TEST(MediaInfo, SacdAreaLengthStandsInForAMissingContainerDuration) {
    sacd::SacdReader reader;
    // This is the only duration in the test. None is set on the container or its stream, so 30 in
    // the result must come from the reader.
    reader.duration = 30.0;
    OvraDemuxerContext d;
    d.open.format = avformat_alloc_context();
    AVStream* st = avformat_new_stream(d.open.format, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = AV_CODEC_ID_DSD_MSBF;
    // The kind tells what the untyped context pointer refers to, so the two fields must be set
    // together.
    d.open.custom_io = kSacdReader;
    d.open.custom_io_context = &reader;
    extract_media_info(&d);
    EXPECT_DOUBLE_EQ(d.open.media_info.duration, 30.0);
    // The reader is a local of this test, so it is detached before the context goes away.
    d.open.custom_io_context = nullptr;
    d.open.custom_io = kNoCustomIo;
    avformat_free_context(d.open.format);
    d.open.format = nullptr;
}

// A hand-built Matroska container with a 10 s transport start: chapters at or past half of it are
// moved back by it, earlier ones stay; a chapter ending where it starts is invalid.
TEST(MediaInfo, ChaptersLoseTheStartOffsetAndAreValidated) {
    OvraDemuxerContext d;
    d.open.format = avformat_alloc_context();
    AVFormatContext* f = d.open.format;
    f->iformat = av_find_input_format("matroska");
    // Times are in milliseconds. With the 10 s offset set below, the limit is 5 s: the chapter at
    // 1 s stays, while those at 12 s and 11 s move to 2 s and 1 s.
    const struct {
        int64_t start, end;
        const char* title;
    } chapters[] = {{1000, 2000, "Intro"}, {12000, 13000, nullptr}, {11000, 11000, nullptr}};
    // Array and chapters come from FFmpeg's allocator because avformat_free_context releases them
    // with the matching free.
    f->chapters = static_cast<AVChapter**>(av_calloc(std::size(chapters), sizeof(AVChapter*)));
    for (const auto& c : chapters) {
        AVChapter* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        chapter->id = f->nb_chapters;
        chapter->time_base = {1, 1000};
        chapter->start = c.start;
        chapter->end = c.end;
        if (c.title) av_dict_set(&chapter->metadata, "title", c.title, 0);
        f->chapters[f->nb_chapters++] = chapter;
    }
    d.open.global_start_offset = 10.0;
    extract_chapter_info(&d);
    const FfiMediaInfo& m = d.open.media_info;
    ASSERT_EQ(m.chapterCount, 3);
    EXPECT_DOUBLE_EQ(m.chapters[0].startTime, 1.0);
    EXPECT_STREQ(m.chapters[0].title, "Intro");
    EXPECT_DOUBLE_EQ(m.chapters[1].startTime, 2.0);
    EXPECT_DOUBLE_EQ(m.chapters[1].duration, 1.0);
    // A chapter without a title gets one made from its position, counted from 1. It doesn't count
    // as titled, hence the single title below.
    EXPECT_STREQ(m.chapters[1].title, "Chapter 2");
    EXPECT_DOUBLE_EQ(m.chapters[2].startTime, 1.0);
    EXPECT_EQ(m.mkvChapterValidationPresent, 1);
    EXPECT_EQ(m.mkvChapterSourceCount, 3);
    EXPECT_EQ(m.mkvChapterTitleCount, 1);
    // The third chapter has no length. It is counted as invalid but still listed, which is why the
    // chapter count stays 3.
    EXPECT_EQ(m.mkvChapterInvalidCount, 1);
    // The third chapter starts before the second, which is the one break in the order.
    EXPECT_EQ(m.mkvChapterOrderViolations, 1);
    avformat_free_context(d.open.format);
    d.open.format = nullptr;
}

// A transport stream over HTTP whose container claims under a minute is checked against its
// streams' durations and against its size at its bit rate; other sources keep the container's.
TEST(MediaInfo, ARemoteTransportStreamClaimingUnderAMinuteIsRepaired) {
    const std::filesystem::path sized = std::filesystem::path(::testing::TempDir()) / "ovidra_remote_ts_size.ts";
    std::filesystem::remove(sized);
    std::ofstream(sized).close();
    // Only the size matters: 25,000,000 bytes * 8 / 2,000,000 bits per second = 100 s. The content
    // isn't demuxed.
    std::filesystem::resize_file(sized, 25'000'000);  // 100 s at 2 Mbit/s
    // In the first row the streams exceed the container by 75 s, so 95 is taken. In the second
    // they differ by only 5 s, and the 100 s worked out from the size wins. A gap of 25 s without
    // a size changes nothing. A container of exactly 60 s is no longer under a minute, so it is
    // kept although its streams claim 120.
    const struct {
        const char* name;
        bool http;
        const char* format;
        double container, streams;
        int64_t bit_rate;
        bool with_size;
        double resolved;
    } cases[] = {
        {"streams last longer", true, "mpegts", 20.0, 95.0, 2'000'000, false, 95.0},
        {"size at the bit rate", true, "mpegts", 20.0, 25.0, 2'000'000, true, 100.0},
        {"streams within 30 s, no size", true, "mpegts", 20.0, 45.0, 2'000'000, false, 20.0},
        {"a minute or more", true, "mpegts", 60.0, 120.0, 2'000'000, true, 60.0},
        {"low bit rate, small file", true, "mpegts", 20.0, 95.0, 900'000, true, 20.0},
        {"local", false, "mpegts", 20.0, 95.0, 2'000'000, true, 20.0},
        {"not a transport stream", true, "matroska,webm", 20.0, 95.0, 2'000'000, true, 20.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogRecorder log;
        OvraDemuxerContext d;
        d.open.source_is_http = c.http ? 1 : 0;
        d.open.format = avformat_alloc_context();
        d.open.format->iformat = av_find_input_format(c.format);
        // The container's duration is in microseconds, the unit of AV_TIME_BASE, while the stream
        // below counts in its own 90 kHz time base.
        d.open.format->duration = static_cast<int64_t>(c.container * AV_TIME_BASE);
        d.open.format->bit_rate = c.bit_rate;
        // Without pb there is no size to ask for, which leaves the streams' durations as the only
        // check.
        if (c.with_size) {
            ASSERT_GE(avio_open(&d.open.format->pb, sized.c_str(), AVIO_FLAG_READ), 0);
        }
        AVStream* video = avformat_new_stream(d.open.format, nullptr);
        video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        video->codecpar->codec_id = AV_CODEC_ID_MPEG2VIDEO;
        video->time_base = {1, 90000};
        video->duration = static_cast<int64_t>(c.streams * 90000);
        // Set by hand, since the step that finds streams isn't run here.
        d.open.video_stream = 0;
        extract_media_info(&d);
        EXPECT_NEAR(d.open.media_info.duration, c.resolved, 1e-6);
        // The line is expected exactly when the duration was raised. Rows that keep the
        // container's value must log no override.
        EXPECT_EQ(log.count("remote MPEG-TS duration override: container=20.000s"), c.resolved > c.container ? 1 : 0)
            << log.all();
        // avformat_free_context doesn't close pb, so it is closed first. Rows without a size have
        // none.
        if (d.open.format->pb) avio_closep(&d.open.format->pb);
        avformat_free_context(d.open.format);
        d.open.format = nullptr;
    }
    std::filesystem::remove(sized);
}

// A hand-built container of audio streams (no IO): what the choice sees of each.
struct AudioStreamSpec {
    AVCodecID codec;
    int channels;
    int disposition;
    const char* language;
};

class HandBuiltAudio {
  public:
    // Builds the streams in the given order, so a stream's index is its position in the list. The
    // selection has already run when the constructor returns.
    explicit HandBuiltAudio(const std::vector<AudioStreamSpec>& streams) {
        d.open.format = avformat_alloc_context();
        for (const AudioStreamSpec& spec : streams) {
            AVStream* st = avformat_new_stream(d.open.format, nullptr);
            st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
            st->codecpar->codec_id = spec.codec;
            st->codecpar->sample_rate = 48000;
            // Turns the channel count into the usual layout for it, for example 6 into 5.1.
            av_channel_layout_default(&st->codecpar->ch_layout, spec.channels);
            st->disposition = spec.disposition;
            // The dictionary copies the string, so the spec need not outlive the constructor.
            av_dict_set(&st->metadata, "language", spec.language, 0);
        }
        const FfiCoreConfig config = default_config();
        // Streams are chosen before the info is extracted, because the info reports the selected
        // track.
        find_streams(&d, &config);
        extract_media_info(&d);
    }
    ~HandBuiltAudio() {
        avformat_free_context(d.open.format);
        d.open.format = nullptr;
    }
    const FfiMediaInfo& info() const { return d.open.media_info; }

  private:
    OvraDemuxerContext d;
};

// Codecs some hosts cannot decode lose to any decodable track, even a flagged one that comes first;
// the override names both tracks.
TEST(AudioChoice, DecodableTracksWinOverGatedOnesAndTheOverrideIsLogged) {
    constexpr int kDefault = AV_DISPOSITION_DEFAULT;
    constexpr int kComment = AV_DISPOSITION_COMMENT;
    // The first case picks AC-3 although TrueHD keeps rank 0, and logs the override. DTS alone is
    // still chosen, since there is nothing decodable to prefer. In the third case AC-3 is chosen
    // with rank 1, behind the default TrueHD, and no override is logged. A commentary track loses
    // to the plain one without an override.
    const struct Case {
        const char* name;
        std::vector<AudioStreamSpec> streams;
        int chosen;
        int chosen_rank;  // ranks follow the order alone: a gated track keeps its place
        int overrides;
    } cases[] = {
        {"TrueHD first and default, then AC-3",
         {{AV_CODEC_ID_TRUEHD, 8, kDefault, "eng"}, {AV_CODEC_ID_AC3, 6, 0, "eng"}},
         1,
         1,
         1},
        {"DTS only", {{AV_CODEC_ID_DTS, 6, 0, "eng"}}, 0, 0, 0},
        {"AC-3 first, then TrueHD default",
         {{AV_CODEC_ID_AC3, 2, 0, "eng"}, {AV_CODEC_ID_TRUEHD, 8, kDefault, "eng"}},
         0,
         1,
         0},
        {"commentary first", {{AV_CODEC_ID_AC3, 6, kComment, "eng"}, {AV_CODEC_ID_AC3, 6, 0, "eng"}}, 1, 0, 0},
    };
    for (const Case& c : cases) {
        // Must exist before the media is built, since the choice and its log line happen in that
        // constructor.
        LogRecorder log;
        const HandBuiltAudio media(c.streams);
        const FfiMediaInfo& m = media.info();
        EXPECT_EQ(m.audioSelectedIndex, c.chosen) << c.name;
        EXPECT_EQ(m.audioTracks[c.chosen].autoSelectRank, c.chosen_rank) << c.name;
        EXPECT_EQ(log.count("audio auto-select decodable override: best_stream 0 "), c.overrides)
            << c.name << log.all();
    }
    LogRecorder log;
    // The tracks have different languages so that the message shows whether each one is reported
    // with its own.
    const HandBuiltAudio media({{AV_CODEC_ID_TRUEHD, 8, kDefault, "eng"}, {AV_CODEC_ID_AC3, 6, 0, "chi"}});
    EXPECT_EQ(log.count("audio auto-select decodable override: best_stream 0 (codec=truehd tier=3 lang=eng) → 1 "
                        "(iOS-decodable codec=ac3 tier=0 lang=chi score=51420 aux=0 disc_primary=0)"),
              1)
        << log.all();
}

TEST(AudioChoice, SeventeenTracksAreCountedAndSixteenStored) {
    const HandBuiltAudio media(std::vector<AudioStreamSpec>(17, {AV_CODEC_ID_AAC, 2, 0, "eng"}));
    EXPECT_EQ(media.info().audioTrackCount, 17);
    EXPECT_EQ(media.info().audioSelectedIndex, 0);
    // Index 15 is the last stored entry. The count of 17 is larger than the array, so code that
    // loops over the tracks must stop at 16.
    EXPECT_EQ(media.info().audioTracks[15].index, 15);
    EXPECT_EQ(media.info().audioTracks[15].autoSelectRank, 15);
}

}  // namespace
}  // namespace ovra::media::testing
