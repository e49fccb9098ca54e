/*
 * Exercises switching audio and subtitle tracks against a fake host that owns a real media file,
 * the lanes and a codec whose opens can be refused. The switch tests open a starting track where
 * the case needs one, call the select function and then compare the lane, the host's stream index
 * and availability, both copies of the media info and the number of notifications. A refusal has
 * to be installed after the starting track is open, or that track could not open either. The last
 * tests check the mapping between tracks and streams and the stable track hash without any switch.
 */
#include <gtest/gtest.h>

#include "core/engine/decoding/tests/fake_track_host.h"
#include "core/media/track_identity.h"
#include "testing/paths/build_paths.h"

namespace ovra::decoding {
namespace {

using testing::FakeTrackHost;
using testing::fixture;

std::string track_media(const char* name) { return ovidra::testing::build_path(OVIDRA_TRACK_MEDIA_DIR) + "/" + name; }

// two_audio.mkv: stream 0 video, 1 mono 48 kHz (track 0), 2 stereo 44.1 kHz (track 1).
constexpr int32_t kMonoStream = 1;
constexpr int32_t kStereoStream = 2;

TEST(AudioTrackSwitch, TheNewTrackDecodesAtItsOwnRateAndChannels) {
    FakeTrackHost host(track_media("two_audio.mkv"));
    ASSERT_TRUE(host.file.ok());
    host.open_audio(0);

    ASSERT_EQ(select_audio_track(host, 1), 0);
    EXPECT_EQ(host.audio_stream, kStereoStream);
    EXPECT_TRUE(host.audio_available);
    EXPECT_EQ(host.audio.track(), 1);
    EXPECT_TRUE(host.audio.selection.manual);
    EXPECT_EQ(host.notifications, 1);
    // The host keeps two infos, the demuxer's and the published one. A switch has to update both,
    // so the same expectations run over each.
    for (const FfiMediaInfo* info : {&host.demuxer_info, &host.published}) {
        EXPECT_EQ(info->audioSelectedIndex, 1);
        EXPECT_EQ(info->audioSelectionStatus, kSelectedByHost);
        EXPECT_EQ(info->audioSampleRate, 44100);
        EXPECT_EQ(info->audioChannels, 2);
        EXPECT_FALSE(info->audioTracks[0].selected);
        EXPECT_TRUE(info->audioTracks[1].selected);
        EXPECT_EQ(info->audioTracks[1].streamIndex, kStereoStream);
    }

    // The info alone would not show that the decoder was really replaced. Twenty packets of the
    // new stream are decoded, and the last frame must carry 44.1 kHz stereo instead of the 48 kHz
    // mono of track 0.
    host.audio_driver.queue_stream(host.file, kStereoStream, 20);
    host.audio_driver.run([&] { host.audio.run(); });
    const auto& frames = host.audio_driver.host.audio;
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().rate, 44100);
    EXPECT_EQ(frames.back().channels, 2);
}

// Even when the previous track comes back, the call returns a negative result: the caller learns
// that its request failed, and the status tells which fallback was reached.
TEST(AudioTrackSwitch, AFailedOpenRestoresThePreviousTrackOrDisablesAudio) {
    const struct {
        const char* name;
        bool previous_opens_again;
        int32_t stream;
        int32_t track;
        int32_t status;
    } cases[] = {
        {"previous track restored", true, kMonoStream, 0, kPreviousRestored},
        {"audio disabled", false, -1, -1, kSelectionDisabled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTrackHost host(track_media("two_audio.mkv"));
        host.open_audio(0);
        // The 44.1 kHz track is refused in both cases. With previous_opens_again false the 48 kHz
        // track is refused as well, so the attempt to go back fails too and audio ends up disabled
        // with stream and track -1.
        host.codec.refuses = [&](const AVCodecContext* context) {
            return context->sample_rate == 44100 || !c.previous_opens_again;
        };

        EXPECT_LT(select_audio_track(host, 1), 0);
        EXPECT_EQ(host.audio_stream, c.stream);
        EXPECT_EQ(host.audio_available, c.stream >= 0);
        EXPECT_EQ(host.audio.working(), c.stream >= 0);
        // The parity of the sequence carries the state, and an even value means that no transition
        // is running. A failed switch must end on an even value too, since a running transition
        // makes later switches fail.
        EXPECT_EQ(host.audio.transition_sequence() % 2, 0u) << "the transition is finished";
        EXPECT_EQ(host.audio_driver.queue.drop_on_put.load(), 0) << "the queue takes packets again";
        EXPECT_EQ(host.notifications, 1);
        for (const FfiMediaInfo* info : {&host.demuxer_info, &host.published}) {
            EXPECT_EQ(info->audioSelectedIndex, c.track);
            EXPECT_EQ(info->audioSelectionStatus, c.status);
        }
    }
}

// Each case has one reason to be refused. Track 2 is just past the two tracks of the file, and -1
// is invalid here although the subtitle call takes it as off.
TEST(AudioTrackSwitch, RefusalsChangeNothing) {
    const struct {
        const char* name;
        int32_t track;
        bool medium_open;
        bool transition_running;
    } cases[] = {
        {"no such track", 2, true, false},
        {"negative track", -1, true, false},
        {"medium not open", 1, false, false},
        {"a transition already runs", 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTrackHost host(track_media("two_audio.mkv"));
        host.open_audio(0);
        host.medium_open = c.medium_open;
        // The test starts the transition itself and never finishes it, so the select call meets
        // one already in progress and has to leave it alone.
        if (c.transition_running) {
            ASSERT_TRUE(host.audio.begin_transition());
        }

        EXPECT_EQ(select_audio_track(host, c.track), -1);
        EXPECT_EQ(host.audio_stream, kMonoStream);
        EXPECT_EQ(host.audio.track(), 0);
        EXPECT_TRUE(host.audio.working());
        // The automatic status left by the initial open must survive, as a refused request does
        // not count as a choice by the host.
        EXPECT_EQ(host.published.audioSelectionStatus, kSelectedAutomatically);
        EXPECT_EQ(host.notifications, 0);
    }
}

TEST(AudioTrackSwitch, SelectingThePlayingTrackKeepsItsDecoderAndStillNotifies) {
    FakeTrackHost host(track_media("two_audio.mkv"));
    host.open_audio(0);
    // Read after the initial open, so an equal count later proves that the switch opened no
    // decoder.
    const int opens = host.codec.opened;

    ASSERT_EQ(select_audio_track(host, 0), 0);
    EXPECT_EQ(host.codec.opened, opens);
    EXPECT_EQ(host.audio_stream, kMonoStream);
    EXPECT_TRUE(host.audio.selection.manual);
    EXPECT_EQ(host.published.audioSelectionStatus, kSelectedByHost);
    EXPECT_EQ(host.notifications, 1);
}

// h264_aac_subs.mkv: subtitle track 0 SRT (default), track 1 ASS.
TEST(SubtitleTrackSwitch, OffOnAndInvalidIndexes) {
    // The result column is what the call returns, while selected is the track in force afterwards.
    // They differ for track 9: the call returns -1, but track 0 stays selected with its automatic
    // status and nobody is notified.
    const struct {
        const char* name;
        const char* media;
        bool start_with_track0;
        int32_t track;
        int32_t result;
        int32_t selected;
        int32_t status;
        int notifications;
    } cases[] = {
        {"switch to the ASS track", "h264_aac_subs.mkv", true, 1, 0, 1, kSelectedByHost, 1},
        {"switch off", "h264_aac_subs.mkv", true, -1, 0, -1, kSelectionDisabled, 1},
        {"switch on from off", "h264_aac_subs.mkv", false, 0, 0, 0, kSelectedByHost, 1},
        {"the playing track, now chosen by the host", "h264_aac_subs.mkv", true, 0, 0, 0, kSelectedByHost, 1},
        {"no such track", "h264_aac_subs.mkv", true, 9, -1, 0, kSelectedAutomatically, 0},
        {"off on a medium without subtitles", "h264_aac.mp4", false, -1, 0, -1, kSelectionDisabled, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTrackHost host(fixture(c.media));
        ASSERT_TRUE(host.file.ok());
        if (c.start_with_track0) host.open_subtitle(0);

        EXPECT_EQ(select_subtitle_track(host, c.track), c.result);
        EXPECT_EQ(host.subtitle.working(), c.selected >= 0);
        EXPECT_EQ(host.subtitle_available, c.selected >= 0);
        // The expected stream is looked up from the track number instead of being written down, so
        // the table needs no stream indexes. For selected -1 the lookup's answer for no track is
        // what the host must hold.
        EXPECT_EQ(host.subtitle_stream, stream_of_track(host.file.format(), AVMEDIA_TYPE_SUBTITLE, c.selected));
        EXPECT_EQ(host.notifications, c.notifications);
        for (const FfiMediaInfo* info : {&host.demuxer_info, &host.published}) {
            EXPECT_EQ(info->subtitleSelectedIndex, c.selected);
            EXPECT_EQ(info->subtitleSelectionStatus, c.status);
        }
    }
}

TEST(SubtitleTrackSwitch, AFailedOpenRestoresThePreviousTrackOrDisablesSubtitles) {
    const struct {
        const char* name;
        bool start_with_track0;
        int32_t selected;
        int32_t status;
    } cases[] = {
        {"previous track restored", true, 0, kPreviousRestored},
        {"no previous track: disabled", false, -1, kSelectionDisabled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTrackHost host(fixture("h264_aac_subs.mkv"));
        if (c.start_with_track0) host.open_subtitle(0);
        // Only the ASS decoder is refused, so the SRT track can be opened again when the switch to
        // track 1 fails. Without a starting track there is nothing to return to, and subtitles
        // become disabled.
        host.codec.refuses = [](const AVCodecContext* context) { return context->codec_id == AV_CODEC_ID_ASS; };

        EXPECT_LT(select_subtitle_track(host, 1), 0);
        EXPECT_EQ(host.subtitle.working(), c.selected >= 0);
        EXPECT_EQ(host.subtitle_stream, stream_of_track(host.file.format(), AVMEDIA_TYPE_SUBTITLE, c.selected));
        // Zero means that the queue accepts packets again. Were the flag left set by the failed
        // switch, the restored track would receive nothing.
        EXPECT_EQ(host.subtitle_driver.queue.drop_on_put.load(), 0);
        EXPECT_EQ(host.notifications, 1);
        for (const FfiMediaInfo* info : {&host.demuxer_info, &host.published}) {
            EXPECT_EQ(info->subtitleSelectedIndex, c.selected);
            EXPECT_EQ(info->subtitleSelectionStatus, c.status);
        }
    }
}

TEST(TrackMediaInfo, SubtitleTableFollowsTheSelectedStream) {
    testing::MediaFile file(fixture("h264_aac_subs.mkv"));
    ASSERT_TRUE(file.ok());
    const int32_t ass = stream_of_track(file.format(), AVMEDIA_TYPE_SUBTITLE, 1);
    ASSERT_GE(ass, 0);
    // The two lookups must be inverses: track 1 gave this stream, and the stream gives back track
    // 1.
    EXPECT_EQ(track_of_stream(file.format(), AVMEDIA_TYPE_SUBTITLE, ass), 1);

    const struct {
        const char* name;
        const AVFormatContext* container;
        int32_t selected_stream;
        int32_t index;
    } cases[] = {
        {"found", file.format(), ass, 1},
        {"not a subtitle stream", file.format(), 0, -1},
        {"no container", nullptr, ass, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FfiMediaInfo info{};
        // Starts at 0, a value that no case expects, so an index left untouched fails the check.
        // In particular, a null container must actively write -1.
        info.subtitleSelectedIndex = 0;
        sync_subtitle_selection(info, c.container, c.selected_stream);
        EXPECT_EQ(info.subtitleSelectedIndex, c.index);
        // Without a container there are no streams to describe, so just the index is checked for
        // that case.
        if (!c.container) continue;
        for (int32_t k = 0; k < 2; ++k) {
            const FfiSubtitleTrackInfo& entry = info.subtitleTracks[k];
            EXPECT_EQ(entry.index, k);
            EXPECT_EQ(entry.streamIndex, stream_of_track(file.format(), AVMEDIA_TYPE_SUBTITLE, k));
            // With index -1 neither entry equals k, so the table is still filled in but both
            // tracks must be unselected.
            EXPECT_EQ(entry.selected, k == c.index);
            EXPECT_NE(entry.codecId, 0);
            EXPECT_NE(entry.stableTrackHash, 0u);
        }
    }
}

TEST(TrackMediaInfo, StableTrackHashChangesWithEachOfItsInputs) {
    const uint64_t base = media::stable_track_hash(3, AV_CODEC_ID_SUBRIP, "chi", "Chinese");
    // Equal inputs must give an equal hash, otherwise the value could not identify a track across
    // calls.
    EXPECT_EQ(base, media::stable_track_hash(3, AV_CODEC_ID_SUBRIP, "chi", "Chinese"));
    // Each of the first four variants changes a single input: number, codec, language or title.
    // The last one changes both texts while their plain concatenation stays "chiChinese", so a
    // hash that merely joined them would collide with the base.
    const uint64_t variants[] = {
        media::stable_track_hash(4, AV_CODEC_ID_SUBRIP, "chi", "Chinese"),
        media::stable_track_hash(3, AV_CODEC_ID_ASS, "chi", "Chinese"),
        media::stable_track_hash(3, AV_CODEC_ID_SUBRIP, "eng", "Chinese"),
        media::stable_track_hash(3, AV_CODEC_ID_SUBRIP, "chi", "Chinese SDH"),
        // The separators keep text from sliding between language and title.
        media::stable_track_hash(3, AV_CODEC_ID_SUBRIP, "chiC", "hinese"),
    };
    for (uint64_t v : variants) {
        EXPECT_NE(v, base);
        EXPECT_NE(v, 0u);
    }
}

}  // namespace
}  // namespace ovra::decoding
