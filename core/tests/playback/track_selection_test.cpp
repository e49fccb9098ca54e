// Embedded subtitle tracks give timed events; audio and subtitle tracks switch while playing.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/tests/playback/playback_media.h"
#include "testing/host/core_log_lines.h"

namespace ovidra::playback_tests {
namespace {

using ovidra::testing::CoreLogLines;

struct Cue {
    double start;
    double end;
    std::string text;
};

std::vector<testing::SubtitleRecord> text_events(const Recording& r) {
    std::vector<testing::SubtitleRecord> events;
    std::copy_if(r.subtitles.begin(), r.subtitles.end(), std::back_inserter(events),
                 [](const auto& s) { return s.text.has_value(); });
    return events;
}

// Both decode threads held at the host's output gate: the read thread then stops where the audio
// queue is full (about 3 s into the 8 s file), so the switch always comes while there is media
// left to read for the new track, however busy the machine.
void hold_the_output(HostedPlayer& p) {
    p.host().close_output_gate();
    p.play();
    ASSERT_TRUE(p.host().wait_until_output_held(10s));
}

TEST(SubtitleTracks, EachEmbeddedTrackGivesItsCuesWithTheirTimes) {
    struct Case {
        const char* name;
        int32_t track;  // -1: the automatic choice (the default Chinese SRT)
        int32_t expected_track;
        std::vector<Cue> cues;
    };
    const Case cases[] = {
        {"srt, chosen automatically", -1, 0, {{1.0, 3.0, "你好，世界"}, {5.0, 7.0, "第二句字幕"}}},
        {"ass, chosen before play", 1, 1, {{2.0, 4.0, "Hello world"}, {6.0, 8.0, "Second line"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostedPlayer p(testing::test_config(), host_at_speed(4.0));
        ASSERT_EQ(p.open(shared_media("h264_aac_subs.mkv")), OVRA_OK);
        if (c.track >= 0) {
            ASSERT_EQ(ovra_select_subtitle_track(p.get(), c.track), OVRA_OK);
        }
        EXPECT_EQ(ovra_get_media_info(p.get()).subtitleSelectedIndex, c.expected_track);
        p.play();
        ASSERT_TRUE(p.host().wait_until([](const Recording& r) { return text_events(r).size() >= 2; },
                                        play_timeout(10.0, 4.0)));

        const auto events = text_events(p.host().snapshot());
        ASSERT_GE(events.size(), c.cues.size());
        // The authored times; muxing after the AAC priming moved every stream by 21 ms.
        for (std::size_t i = 0; i < c.cues.size(); ++i) {
            EXPECT_NEAR(events[i].start, c.cues[i].start, 0.05) << i;
            EXPECT_NEAR(events[i].end, c.cues[i].end, 0.05) << i;
            EXPECT_EQ(events[i].text, c.cues[i].text) << i;
            EXPECT_EQ(events[i].track_index, c.expected_track) << i;
        }
    }
}

TEST(SubtitleTracks, SwitchingWhilePlayingIsReportedThroughTheMediaInformation) {
    HostedPlayer p(testing::test_config(), host_at_speed(2.0));
    ASSERT_EQ(p.open(shared_media("h264_aac_subs.mkv")), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(5, 10s));

    struct Step {
        int32_t track;
        int32_t result;
        int32_t selected;
        int32_t status;  // 2 chosen by the host, 5 off
    };
    const Step steps[] = {{1, OVRA_OK, 1, 2}, {-1, OVRA_OK, -1, 5}, {0, OVRA_OK, 0, 2}, {9, -1, 0, 2}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.track);
        const std::size_t updates = p.host().snapshot().media_infos.size();
        EXPECT_EQ(ovra_select_subtitle_track(p.get(), s.track), s.result);
        const FfiMediaInfo info = ovra_get_media_info(p.get());
        EXPECT_EQ(info.subtitleSelectedIndex, s.selected);
        EXPECT_EQ(info.subtitleSelectionStatus, s.status);
        if (s.result != OVRA_OK) continue;
        ASSERT_TRUE(p.host().wait_until([&](const Recording& r) { return r.media_infos.size() > updates; }, 5s));
        EXPECT_EQ(p.host().snapshot().media_infos.back().subtitle_selected_index, s.selected);
    }
    EXPECT_EQ(ovra_get_state(p.get()), uint32_t{OVRA_STATE_PLAYING});
}

TEST(SubtitleTracks, TurningSubtitlesOnWhilePlayingGivesCuesAndPlaysToTheEnd) {
    FfiCoreConfig config = testing::test_config();
    config.subtitle_auto_select = 0;
    HostedPlayer p(config, host_never_blocking());
    ASSERT_EQ(p.open(shared_media("h264_aac_subs.mkv")), OVRA_OK);
    ASSERT_EQ(ovra_get_media_info(p.get()).subtitleSelectedIndex, -1) << "opened with subtitles off";
    // The read thread drops the packets of a lane that is off; held as below it stops before the
    // track's second cue (6 s), so that cue is read after the switch.
    hold_the_output(p);

    ASSERT_EQ(ovra_select_subtitle_track(p.get(), 1), OVRA_OK);
    p.host().open_output_gate();
    ASSERT_TRUE(p.host().wait_until(
        [](const Recording& r) {
            const auto events = text_events(r);
            return !events.empty() && events.back().text == "Second line";
        },
        10s));
    for (const auto& event : text_events(p.host().snapshot())) EXPECT_EQ(event.track_index, 1);
    EXPECT_TRUE(p.host().wait_for_completion(10s));
}

TEST(AudioTracks, SwitchingWhilePlayingMovesTheOutputToTheNewTracksFormat) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(playback_media("two_audio.mkv")), OVRA_OK);
    ASSERT_EQ(ovra_get_media_info(p.get()).audioTrackCount, 2);
    const int32_t first = ovra_get_media_info(p.get()).audioSelectedIndex;
    ASSERT_TRUE(first == 0 || first == 1);
    const int32_t other = 1 - first;
    const int32_t other_rate = other == 0 ? 48000 : 44100;
    const int32_t other_channels = other == 0 ? 1 : 2;
    hold_the_output(p);

    EXPECT_EQ(ovra_select_audio_track(p.get(), 2), -1) << "no third audio track";
    ASSERT_EQ(ovra_select_audio_track(p.get(), other), OVRA_OK);
    const FfiMediaInfo info = ovra_get_media_info(p.get());
    EXPECT_EQ(info.audioSelectedIndex, other);
    EXPECT_EQ(info.audioSelectionStatus, OVRA_SELECTION_BY_HOST);
    p.host().open_output_gate();

    ASSERT_TRUE(p.host().wait_until(
        [&](const Recording& r) { return !r.audio_frames.empty() && r.audio_frames.back().track_index == other; },
        10s));
    const auto last = p.host().snapshot().audio_frames.back();
    EXPECT_EQ(last.sample_rate, other_rate);
    EXPECT_EQ(last.channels, other_channels);
    EXPECT_EQ(ovra_select_audio_track(p.get(), other), OVRA_OK) << "selecting the playing track again is accepted";
    EXPECT_TRUE(p.host().wait_for_completion(10s));
    const Recording r = p.host().snapshot();
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
    const auto first_new = std::find_if(r.audio_frames.begin(), r.audio_frames.end(),
                                        [&](const auto& a) { return a.track_index == other; });
    EXPECT_TRUE(std::all_of(first_new, r.audio_frames.end(), [&](const auto& a) { return a.track_index == other; }))
        << "nothing of the old track after the new one began";
    // The new track begins where the reader stood when the switch came (the full audio queue,
    // under 3 s in), not wherever it got to while the switch ran.
    EXPECT_LT(first_new->pts, 4.0);
}

// Held at the output gate, the reader gets to the end of the 2 s file and the drain waits for
// the decoders' reports; the switch flushes the old track's queue, its end-of-stream marker
// with it. The new track is drained in its place and the medium completes.
TEST(AudioTracks, ASwitchWhileTheEndOfTheFileIsDrainedStillCompletes) {
    CoreLogLines eof("read_thread: EOF reached");
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(playback_media("two_audio_2s.mkv")), OVRA_OK);
    const int32_t other = 1 - ovra_get_media_info(p.get()).audioSelectedIndex;
    hold_the_output(p);
    for (int i = 0; i < 20'000 && eof.count() == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GT(eof.count(), 0) << "the reader got to the end";

    ASSERT_EQ(ovra_select_audio_track(p.get(), other), OVRA_OK);
    p.host().open_output_gate();
    const bool completed = p.host().wait_for_completion(20s);
    const Recording r = p.host().snapshot();
    EXPECT_TRUE(completed);
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().code << " " << r.errors.front().message;
}

}  // namespace
}  // namespace ovidra::playback_tests
