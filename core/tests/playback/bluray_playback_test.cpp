// A generated Blu-ray image played through the public C API: the main disc (two 95 s clips, eng
// AC-3 440 Hz at 0x1100 and deu DTS 5.1 880 Hz at 0x1101, chapters every 60 s).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <thread>

#include "core/include/ovidra_core_test_barriers.h"
#include "core/tests/playback/playback_media.h"
#include "testing/paths/build_paths.h"

namespace ovidra::playback_tests {
namespace {

std::string main_disc() { return ovidra::testing::build_path(OVIDRA_BLURAY_FIXTURE_DIR) + "/main.iso"; }

// The amplitude of `hz` over the mixed samples of the given frames.
double tone(const std::vector<testing::AudioFrameRecord>& frames, double hz) {
    std::complex<double> sum = 0;
    std::size_t n = 0;
    for (const auto& f : frames) {
        for (float v : f.mix) {
            sum += static_cast<double>(v) * std::polar(1.0, -2.0 * M_PI * hz * double(n) / f.sample_rate);
            ++n;
        }
    }
    return n ? 2.0 * std::abs(sum) / double(n) : 0.0;
}

std::vector<testing::AudioFrameRecord> frames_of_stream(const Recording& r, int32_t stream, std::size_t skip = 0) {
    std::vector<testing::AudioFrameRecord> out;
    for (const auto& f : r.audio_frames)
        if (f.stream_index == stream) out.push_back(f);
    if (skip >= out.size()) return {};
    return {out.begin() + static_cast<std::ptrdiff_t>(skip), out.end()};
}

bool diagnosed(RecordingHost& host, const char* name) {
    return host.wait_until(
        [&](const Recording& r) {
            for (const auto& d : r.diagnostics)
                if (d.name == name) return true;
            return false;
        },
        10s);
}

int32_t audio_track_with_language(const FfiMediaInfo& m, const char* language) {
    for (int32_t i = 0; i < m.audioTrackCount; ++i)
        if (std::string(m.audioTracks[i].language) == language) return i;
    return -1;
}

TEST(BlurayPlayback, TheMainDiscOpensWithItsDiscFactsAndSwitchingAudioChangesTheTone) {
    RecordingHost::Options options = host_at_speed(4.0);
    options.keep_audio_mix = true;
    HostedPlayer p(testing::test_config(), options);
    ASSERT_EQ(p.open(main_disc()), OVRA_OK);
    EXPECT_EQ(ovra_get_playback_profile(p.get()), OVRA_PROFILE_BLURAY_PLAYLIST_TS);
    const FfiDiscInfo disc = ovra_get_disc_info(p.get());
    EXPECT_EQ(disc.disc_type, OVRA_DISC_BLURAY);
    EXPECT_EQ(disc.current_title, 800);
    ASSERT_GE(disc.title_count, 1);
    EXPECT_STREQ(disc.titles[0].name, "Playlist 00800");
    const FfiMediaInfo info = ovra_get_media_info(p.get());
    EXPECT_NEAR(info.duration, 190.0, 0.001);
    EXPECT_EQ(info.chapterCount, 4);
    const int32_t eng = audio_track_with_language(info, "eng");
    const int32_t deu = audio_track_with_language(info, "deu");
    ASSERT_GE(eng, 0);
    ASSERT_GE(deu, 0);
    EXPECT_EQ(info.audioSelectedIndex, eng);

    p.play();
    const int32_t ac3 = info.audioTracks[eng].streamIndex;
    const int32_t dts = info.audioTracks[deu].streamIndex;
    ASSERT_TRUE(p.host().wait_until([&](const Recording& r) { return frames_of_stream(r, ac3).size() >= 80; },
                                    play_timeout(4.0, 4.0)));
    const auto before = frames_of_stream(p.host().snapshot(), ac3, 20);
    EXPECT_GT(tone(before, 440.0), 10 * tone(before, 880.0));

    ASSERT_EQ(ovra_select_audio_track(p.get(), deu), OVRA_OK);
    ASSERT_TRUE(p.host().wait_until([&](const Recording& r) { return frames_of_stream(r, dts).size() >= 200; },
                                    play_timeout(8.0, 4.0)));
    const auto after = frames_of_stream(p.host().snapshot(), dts, 40);
    EXPECT_GT(tone(after, 880.0), 10 * tone(after, 440.0));
}

// A switch while the disc plays reads the new track again from the current time through a seek of
// its own. A seek the host asks for before that one is admitted owns the position: the switch's,
// taken from the older position, must not move playback back. The host's seek is held before its
// physical seek, so the clock still reads the old position when the switch goes on.
TEST(BlurayPlayback, ASeekAskedWhileAnAudioSwitchEndsIsNotUndoneByTheSwitch) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(main_disc()), OVRA_OK);
    const int32_t deu = audio_track_with_language(ovra_get_media_info(p.get()), "deu");
    ASSERT_GE(deu, 0);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(24, play_timeout(2.0, 1.0)));

    ASSERT_EQ(ovra_test_set_audio_reread_barrier(p.get()), 1);
    std::thread chooser([&] { EXPECT_EQ(ovra_select_audio_track(p.get(), deu), OVRA_OK); });
    ASSERT_TRUE(diagnosed(p.host(), "ovra_test_audio_reread_barrier_entered"));
    const uint64_t next = ovra_get_current_seek_generation(p.get()) + 1;
    ASSERT_EQ(ovra_test_set_physical_seek_barrier(p.get(), next), 1);
    const FfiSeekAdmissionReceiptV1 asked = admit(p.get(), 60.0);
    ASSERT_EQ(asked.seek_generation, next);
    ASSERT_TRUE(diagnosed(p.host(), "ovra_test_physical_seek_barrier_entered"));
    ASSERT_EQ(ovra_test_release_audio_reread_barrier(p.get()), 1);
    chooser.join();
    ASSERT_EQ(ovra_test_release_physical_seek_barrier(p.get(), next), 1);

    const auto since_seek = [next](const Recording& r) {
        std::vector<testing::VideoFrameRecord> out;
        for (const auto& f : r.video_frames)
            if (f.seek_generation >= int64_t(next)) out.push_back(f);
        return out;
    };
    ASSERT_TRUE(
        p.host().wait_until([&](const Recording& r) { return since_seek(r).size() >= 24; }, play_timeout(2.0, 1.0)));
    for (const auto& f : since_seek(p.host().snapshot())) {
        EXPECT_EQ(f.seek_generation, int64_t(next)) << "a later seek at " << f.pts;
        EXPECT_GE(f.pts, 60.0 - 0.5 / 24);
    }
}

// Across the boundary between the two clips (95 s), whose timestamps both start at 1.4 s, the
// pictures keep a rising timeline; the title then completes.
TEST(BlurayPlayback, PlaysThroughTheClipBoundaryToTheTitleEnd) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(main_disc()), OVRA_OK);
    ASSERT_EQ(ovra_seek(p.get(), 92.0), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_until(
        [](const Recording& r) { return !r.video_frames.empty() && r.video_frames.back().pts > 99.0; },
        play_timeout(10.0, 1.0)));
    const Recording r = p.host().snapshot();
    double last = -1.0;
    int after_boundary = 0;
    for (const auto& f : r.video_frames) {
        if (f.pts < 91.0) continue;
        EXPECT_GT(f.pts, last) << "at " << last;
        last = f.pts;
        after_boundary += f.pts > 95.5;
    }
    EXPECT_GT(after_boundary, 48);

    ASSERT_EQ(ovra_seek(p.get(), 186.0), OVRA_OK);
    EXPECT_TRUE(
        p.host().wait_until([](const Recording& rec) { return rec.last_state() == 6; }, play_timeout(10.0, 1.0)))
        << "Completed";
}

// A seek into the second clip, whose times restart at 1.4 s, lands on the title's time. The disc's
// preroll waits for the pictures alone: sound that comes only after it ended (its first frame is
// held back here) takes the pictures' shift and does not run the clock on the clip's own time.
TEST(BlurayPlayback, SoundThatComesAfterTheSeekPrerollPlaysAtTheTitleTime) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(main_disc()), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(24, play_timeout(2.0, 1.0)));
    const uint64_t next = ovra_get_current_seek_generation(p.get()) + 1;
    constexpr uint64_t kToken = 7;
    ASSERT_EQ(ovra_test_arm_audio_pts_fault(p.get(), kToken, int64_t(next) + 1, 2), 1);
    ASSERT_EQ(ovra_seek(p.get(), 120.0), OVRA_OK);
    ASSERT_TRUE(p.host().wait_until(
        [&](const Recording& r) {
            return !r.video_frames.empty() && r.video_frames.back().seek_generation >= int64_t(next);
        },
        play_timeout(4.0, 1.0)));
    const auto released = [&] { return ovra_test_release_audio_pts_fault(p.get(), kToken) == 1; };
    ASSERT_TRUE(p.host().wait_until([&](const Recording&) { return released(); }, 10s));

    const auto sound_since = [next](const Recording& r) {
        std::vector<testing::AudioFrameRecord> out;
        for (const auto& f : r.audio_frames)
            if (f.seek_generation >= next) out.push_back(f);
        return out;
    };
    ASSERT_TRUE(
        p.host().wait_until([&](const Recording& r) { return sound_since(r).size() >= 20; }, play_timeout(2.0, 1.0)));
    const Recording r = p.host().snapshot();
    for (const auto& f : sound_since(r)) EXPECT_GT(f.pts, 118.0) << "sound on the clip's time";
    for (const auto& f : r.video_frames) {
        if (f.seek_generation < int64_t(next)) continue;
        EXPECT_GE(f.pts, 120.0 - 0.5 / 24) << "a picture off the title time";
    }
    EXPECT_GT(ovra_get_current_time(p.get()), 118.0);
}

// Each chapter start and a point inside the second clip: the first picture presented after the
// seek is at or after the target (libbluray lands on the keyframe before it).
TEST(BlurayPlayback, SeeksPresentTheirFirstPictureAtOrAfterTheTarget) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(main_disc()), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(1, play_timeout(2.0, 1.0)));
    for (const double target : {60.0, 120.0, 142.5, 180.0}) {
        SCOPED_TRACE(target);
        const int64_t before = p.host().snapshot().video_frames.back().seek_generation;
        ASSERT_EQ(ovra_seek(p.get(), target), OVRA_OK);
        const auto first_after = [before](const Recording& r) -> const testing::VideoFrameRecord* {
            for (const auto& f : r.video_frames)
                if (f.seek_generation > before) return &f;
            return nullptr;
        };
        ASSERT_TRUE(
            p.host().wait_until([&](const Recording& r) { return first_after(r) != nullptr; }, play_timeout(4.0, 1.0)));
        const Recording r = p.host().snapshot();
        const testing::VideoFrameRecord* f = first_after(r);
        ASSERT_NE(f, nullptr);
        EXPECT_GE(f->pts, target - 0.5 / 24);
        EXPECT_LT(f->pts, target + 0.5);
    }
}

}  // namespace
}  // namespace ovidra::playback_tests
