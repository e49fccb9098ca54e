// Which title a Blu-ray disc plays and what the disc says about it: the preferred playlist, the
// open policies, the menu-loop guard, ties, the 256-title and 32-chapter limits, the title plan
// diagnostic, and the track facts of the playlists (languages by PID and ordinal, the authored
// primary audio PID).
#include <libbluray/bluray.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/media/bluray/disc_metadata.h"
#include "core/media/bluray/title_selection.h"
#include "core/media/bluray/title_stream.h"
#include "core/media/bluray/title_time_map.h"
#include "core/media/probe_io.h"
#include "core/media/tests/bluray_test_support.h"

namespace ovra::media::bluray::testing {
namespace {

FfiCoreConfig preferring(int32_t playlist) {
    FfiCoreConfig config = ovra::media::testing::default_config();
    config.preferred_bluray_playlist = playlist;
    return config;
}

// Opens a disc image with one policy of the Blu-ray opener directly.
int open_with_policy(BlurayDemuxer& d, const std::string& image, int32_t policy, const FfiCoreConfig& config) {
    AVIOContext* io = nullptr;
    // Minus 100 marks a failed probe, before the Blu-ray opener has run; otherwise the opener's
    // own result comes back unchanged.
    if (ovra_open_seekable_probe_pb(d.get(), &io, image.c_str(), &config, "iso") != 0) return -100;
    return try_open_bluray_stream(d.get(), &io, image.c_str(), &config, policy);
}

// A helper that returns a value cannot use ASSERT. With no plan the result is an empty Diagnostic,
// whose lookups give the absent values instead of crashing the caller.
Diagnostic only_plan(const BlurayDemuxer& d) {
    const auto plans = d.events("ovra_bluray_title_plan_selected");
    EXPECT_EQ(plans.size(), 1u);
    return plans.empty() ? Diagnostic{} : plans.back();
}

// A disc folder opened by libbluray itself, for the playlist facts.
class Disc {
  public:
    explicit Disc(const std::string& folder) : bd_(bd_open(folder.c_str(), nullptr)) {}
    ~Disc() {
        if (bd_) bd_close(bd_);
    }
    BLURAY* get() const { return bd_; }
    // Angle 0 is asked for. The caller owns the returned info and must release it with
    // bd_free_title_info; it is null when the playlist cannot be read.
    BLURAY_TITLE_INFO* playlist(uint32_t number) const { return bd_get_playlist_info(bd_, number, 0); }

  private:
    BLURAY* bd_;
};

// Each row opens main.iso afresh with a different preference. The selection source reads 1 for the
// preferred playlist, 2 for libbluray's main title and, in the policy tests below, 3 for the
// serial scan.
TEST(BlurayPreferredPlaylist, AHitPlaysItMissingOrLoopingFallsBackToTheMainTitle) {
    struct Case {
        int32_t preferred;
        int32_t playlist;
        int32_t source;
        const char* log;
    };
    // main.iso holds playlists 1 (12 s), 2 (32 s) and 800 (190 s). Number 77 is not on the disc,
    // and 2 is there but looks like a menu loop, so both rows end on 800 and differ just in the
    // log line.
    const Case cases[] = {
        {1, 1, 1, "preferred playlist hit=00001"},
        {77, 800, 2, "preferred playlist=00077 info unavailable, fallback to scan"},
        {2, 800, 2, "ignoring preferred playlist=00002 as menu-like loop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preferred);
        LogRecorder log;
        BlurayDemuxer d;
        ASSERT_EQ(d.open(disc("main.iso"), preferring(c.preferred)), 0);
        EXPECT_EQ(d.state().disc_info.current_title, c.playlist);
        EXPECT_EQ(d.state().bluray_selection_source, c.source);
        EXPECT_EQ(log.count(c.log), 1);
        const Diagnostic plan = only_plan(d);
        EXPECT_EQ(plan.integer("selected_playlist"), c.playlist);
        if (c.source == 1) {
            EXPECT_EQ(plan.text("selection_reason"), "preferred_playlist");
            EXPECT_EQ(plan.text("selection_source"), "preferred");
            // A preferred hit is found by playlist number, not by title index, so the selected,
            // main and best indexes are all -1.
            EXPECT_EQ(plan.integer("selected_title_index"), -1);
            EXPECT_EQ(plan.integer("title_count"), 3) << "the unfiltered title count";
            EXPECT_EQ(plan.integer("main_title_index"), -1);
            EXPECT_EQ(plan.integer("best_title_index"), -1);
            EXPECT_EQ(d.state().disc_info.title_count, 1);
        } else {
            EXPECT_EQ(plan.text("selection_reason"), "main-title");
            EXPECT_EQ(plan.text("selection_source"), "main-title");
            EXPECT_FALSE(plan.boolean("main_title_suspicious"));
            EXPECT_EQ(plan.integer("main_title_playlist"), 800);
            EXPECT_NEAR(plan.real("main_title_duration_seconds"), 190.0, 0.001);
            EXPECT_EQ(plan.integer("best_title_playlist"), 800);
        }
    }
}

// Preference 1 names a playlist that can be played, so ending on 800 shows it was ignored. 800 is
// also the main title, so only source 3 tells the scan from it.
TEST(BlurayOpenPolicy, SerialScanOnlyNeverConsultsThePreferredPlaylistNorTheMainTitle) {
    LogRecorder log;
    BlurayDemuxer d;
    ASSERT_EQ(open_with_policy(d, disc("main.iso"), kPolicySerialScan, preferring(1)), 0) << log.all();
    EXPECT_EQ(log.count("preferred playlist"), 0);
    EXPECT_EQ(d.state().bluray_selection_source, 3);
    EXPECT_EQ(d.state().disc_info.current_title, 800);
    // The serial scan visits every playlist in ascending order.
    ASSERT_EQ(d.state().disc_info.title_count, 3);
    const uint32_t order[] = {1, 2, 800};
    const double durations[] = {12.0, 32.0, 190.0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.state().disc_info.titles[i].index, order[i]);
        EXPECT_NEAR(d.state().disc_info.titles[i].duration, durations[i], 0.001);
    }
    const Diagnostic plan = only_plan(d);
    EXPECT_EQ(plan.text("selection_reason"), "serial_scan_non_loop_longest");
    EXPECT_EQ(plan.integer("title_count"), 3);
    EXPECT_EQ(plan.integer("best_title_index"), -1);
    EXPECT_EQ(plan.integer("best_title_playlist"), 800);
    EXPECT_EQ(plan.integer("menu_loop_candidate_count"), 1);
    EXPECT_FALSE(plan.boolean("all_candidates_menu_like"));
    EXPECT_EQ(plan.integer("recorded_title_count"), 3);
}

// With 1 the preference wins; with 77 it fails and the scan takes over. The main title is 800 too,
// so source 3 rather than 2 proves that it was skipped.
TEST(BlurayOpenPolicy, PreferredThenScanSkipsTheMainTitle) {
    for (const int32_t preferred : {1, 77}) {
        SCOPED_TRACE(preferred);
        BlurayDemuxer d;
        ASSERT_EQ(open_with_policy(d, disc("main.iso"), kPolicyPreferredThenScan, preferring(preferred)), 0);
        EXPECT_EQ(d.state().bluray_selection_source, preferred == 1 ? 1 : 3);
        EXPECT_EQ(d.state().disc_info.current_title, preferred == 1 ? 1 : 800);
    }
}

// When every candidate looks like a menu loop, ignoring them all would leave nothing to play, so
// the longest is taken and the plan still flags it as a loop candidate.
TEST(BluraySerialScan, AllPlaylistsMenuLikeFallsBackToTheLongest) {
    LogRecorder log;
    BlurayDemuxer d;
    ASSERT_EQ(d.open(disc("menus.iso")), 0);
    EXPECT_EQ(d.state().disc_info.current_title, 2);
    EXPECT_EQ(log.count("all playlists looked menu-like, falling back to longest=00002"), 1);
    const Diagnostic plan = d.events("ovra_bluray_title_plan_selected").back();
    EXPECT_EQ(plan.text("selection_reason"), "serial_scan_longest_after_all_menu_like");
    EXPECT_TRUE(plan.boolean("all_candidates_menu_like"));
    EXPECT_EQ(plan.integer("menu_loop_candidate_count"), 3);
    EXPECT_EQ(plan.integer("best_title_playlist"), 2);
    EXPECT_TRUE(plan.boolean("selected_menu_loop_candidate"));
    EXPECT_EQ(plan.integer("selected_unique_clip_count"), 1);
}

// Eight clips averaging exactly 120 s are already a loop: 960 s in all, or 86,400,000 ticks of 90
// kHz. Seven clips are too few, so the scan may choose that playlist although it is the shorter
// one.
TEST(BlurayMenuLoop, EightClipsAveragingExactly120SecondsLoopSevenDoNot) {
    Disc disc_folder(disc("loop120"));
    ASSERT_NE(disc_folder.get(), nullptr);
    BLURAY_TITLE_INFO* eight = disc_folder.playlist(1);
    BLURAY_TITLE_INFO* seven = disc_folder.playlist(2);
    ASSERT_TRUE(eight && seven);
    EXPECT_EQ(eight->clip_count, 8u);
    EXPECT_EQ(eight->duration, 8ull * 120 * 90000);
    EXPECT_TRUE(bluray_is_looping_short_playlist(eight));
    EXPECT_FALSE(bluray_is_looping_short_playlist(seven));
    EXPECT_EQ(bluray_count_unique_clips(eight), 1u);
    bd_free_title_info(eight);
    bd_free_title_info(seven);
    EXPECT_FALSE(bluray_is_looping_short_playlist(nullptr));

    BlurayDemuxer d;
    ASSERT_EQ(open_with_policy(d, disc("loop120.iso"), kPolicySerialScan, preferring(-1)), 0);
    EXPECT_EQ(d.state().disc_info.current_title, 2) << "the loop is longer but ignored";
}

// The scan goes through the playlists in ascending order, so keeping the earlier of equals means
// the lowest number, here 3; a later playlist must be strictly longer to replace it.
TEST(BluraySerialScan, TiesKeepTheEarlierPlaylist) {
    BlurayDemuxer d;
    ASSERT_EQ(open_with_policy(d, disc("ties.iso"), kPolicySerialScan, preferring(-1)), 0);
    EXPECT_EQ(d.state().disc_info.current_title, 3);
}

// The list stops at 256 entries, but counting and choosing go on past it: slot 255 holds playlist
// 256, while the title that plays is 300. A current_title need not be found in titles.
TEST(BlurayDiscTitles, ThreeHundredPlaylistsRecordTheFirst256) {
    BlurayDemuxer d;
    ASSERT_EQ(open_with_policy(d, disc("many_playlists.iso"), kPolicySerialScan, preferring(-1)), 0);
    const FfiDiscInfo& info = d.state().disc_info;
    EXPECT_EQ(info.title_count, 256);
    EXPECT_EQ(info.titles[255].index, 256u);
    EXPECT_EQ(info.current_title, 300) << "the longest of all 300";
    EXPECT_EQ(only_plan(d).integer("title_count"), 300);

    // The same limit on the helper itself: it returns all 300 playlists found and fills the first
    // 256 entries. The numbers run from 1 without gaps, so slot i holds i + 1.
    Disc folder(disc("many_playlists"));
    FfiDiscInfo fresh{};
    EXPECT_EQ(bluray_populate_disc_titles_from_playlists(fresh, folder.get()), 300u);
    EXPECT_EQ(fresh.title_count, 256);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(fresh.titles[i].index, static_cast<uint32_t>(i + 1));
    // bluray_collect_playlists allocates the array, and the caller releases it with av_free.
    uint32_t* numbers = nullptr;
    EXPECT_EQ(bluray_collect_playlists(folder.get(), &numbers), 300u);
    av_free(numbers);
}

TEST(BlurayChapters, FortyMarksGiveThirtyTwoChapters) {
    BlurayDemuxer d;
    ASSERT_EQ(d.open(disc("marks40.iso")), 0);
    // The title entry keeps the full count of 40; only the media info's chapter list is cut at 32.
    EXPECT_EQ(d.state().disc_info.titles[0].chapter_count, 40);
    const FfiMediaInfo& m = d.state().media_info;
    ASSERT_EQ(m.chapterCount, 32);
    EXPECT_STREQ(m.chapters[31].title, "Chapter 32");
    // The marks are 0.25 s apart, so the 32nd chapter starts at 31 x 0.25 = 7.75 s.
    EXPECT_NEAR(m.chapters[31].startTime, 31 * 0.25, 0.001);
    EXPECT_NEAR(m.chapters[0].duration, 0.25, 0.001);
}

TEST(BlurayTrackFacts, LanguagesComeByPidThenByOrdinalAndStopAtControlCharacters) {
    Disc main_folder(disc("main"));
    BLURAY_TITLE_INFO* title = main_folder.playlist(800);
    ASSERT_NE(title, nullptr);
    char language[32];
    // PID 0x1101 and ordinal 0 point at different tracks, so the answer shows which is looked at
    // first: the PID gives deu.
    EXPECT_EQ(bluray_find_audio_language(title, 0x1101, 0, language, sizeof language), 1);
    EXPECT_STREQ(language, "deu") << "the PID wins over the ordinal";
    EXPECT_EQ(bluray_find_audio_language(title, 0x1777, 1, language, sizeof language), 1);
    EXPECT_STREQ(language, "deu") << "an unknown PID falls back to the ordinal";
    // With neither PID nor ordinal found the result is 0 and the buffer is emptied; it still held
    // deu from the call before.
    EXPECT_EQ(bluray_find_audio_language(title, 0x1777, 5, language, sizeof language), 0);
    EXPECT_STREQ(language, "");
    EXPECT_EQ(bluray_find_subtitle_language(title, 0x1200, 0, language, sizeof language), 1);
    EXPECT_STREQ(language, "eng");
    bd_free_title_info(title);

    Disc ctrl_folder(disc("lang_ctrl"));
    BLURAY_TITLE_INFO* ctrl = ctrl_folder.playlist(1);
    ASSERT_NE(ctrl, nullptr);
    EXPECT_EQ(bluray_find_audio_language(ctrl, 0x1100, 0, language, sizeof language), 1);
    EXPECT_STREQ(language, "e") << "cut at the control character";
    bd_free_title_info(ctrl);

    const uint8_t control_first[4] = {0x01, 'n', 'g', 0};
    bluray_copy_lang_code(language, sizeof language, control_first);
    EXPECT_STREQ(language, "");
    // Four letters and no terminator: the copy must stop on its own. An output of 3 bytes takes
    // two letters and the closing null.
    const uint8_t four[4] = {'e', 'n', 'g', 'x'};
    char two[3];
    bluray_copy_lang_code(two, sizeof two, four);
    EXPECT_STREQ(two, "en") << "at most the output size less one";
}

// The PID and its stability are separate answers: pid_switch still reports 0x1100, but with stable
// at 0 because not every clip starts with it.
TEST(BlurayTrackFacts, TheAuthoredPrimaryPidIsStableOnlyWhenEveryClipStartsWithIt) {
    struct Case {
        const char* folder;
        uint32_t playlist;
        int pid;
        int stable;
    };
    for (const Case c :
         {Case{"main", 800, 0x1100, 1}, Case{"pid_switch", 1, 0x1100, 0}, Case{"audio_only", 1, 0x1100, 1}}) {
        SCOPED_TRACE(c.folder);
        Disc folder(disc(c.folder));
        BLURAY_TITLE_INFO* title = folder.playlist(c.playlist);
        ASSERT_NE(title, nullptr);
        // Starts at -1, which is neither answer, so the check below proves that the call wrote it.
        int stable = -1;
        EXPECT_EQ(bluray_find_disc_authored_primary_audio_pid(title, &stable), c.pid);
        EXPECT_EQ(stable, c.stable);
        bd_free_title_info(title);
    }
    int stable = -1;
    EXPECT_EQ(bluray_find_disc_authored_primary_audio_pid(nullptr, &stable), -1);
    EXPECT_EQ(stable, 0);
}

TEST(BlurayMetadata, AnOpenDiscRewritesItsTitlesAndFillsMissingChapters) {
    BlurayDemuxer d;
    ASSERT_EQ(d.open(disc("main.iso")), 0);
    FfiMediaInfo& m = d.get()->open.media_info;
    m.chapterCount = 0;
    m.duration = 0.0;
    ovra_populate_bluray_metadata_from_bd(d.get(), nullptr);
    EXPECT_EQ(m.chapterCount, 0) << "the second argument must be given";
    // Without the pointer the call above left the chapters at 0; with it they are refilled, four
    // of them, along with the duration.
    int required = 0;
    ovra_populate_bluray_metadata_from_bd(d.get(), &required);
    EXPECT_EQ(m.chapterCount, 4);
    EXPECT_NEAR(m.duration, 190.0, 0.001);
    const FfiDiscInfo& info = d.state().disc_info;
    EXPECT_EQ(info.current_title, 800);
    ASSERT_EQ(info.title_count, 3);
    EXPECT_EQ(info.titles[0].index, 1u);
    EXPECT_EQ(info.titles[2].index, 800u);
}

// With no playlist there is no title to list, so the count is 0, yet the disc type must still say
// Blu-ray.
TEST(BlurayTitleProbe, AnIsoOpenedAsItsLargestClipStillReportsTheDisc) {
    LogRecorder log;
    BlurayDemuxer d;
    ASSERT_EQ(d.open(disc("no_playlists.iso")), 0);
    EXPECT_EQ(log.count("probe_titles: Blu-ray disc detected"), 1);
    EXPECT_EQ(d.state().disc_info.disc_type, OVRA_DISC_BLURAY);
    EXPECT_EQ(d.state().disc_info.title_count, 0);
}

}  // namespace
}  // namespace ovra::media::bluray::testing

namespace ovra::media::bluray::testing {
namespace {

// The title-time map on a clip table of its own: three clips of 10 000 packets each, the second
// played from 2 s of its clip, all restarting their timestamps at 1.4 s (126 000 ticks); on the
// title at 0, 30 and 50 s. Packet times in 90 kHz ticks, moved onto the title's timeline.
TEST(BlurayTitleTimeMap, MovesEachClipsPacketsOntoTheTitlesTimeline) {
    // 126,000 ticks of 90 kHz are 1.4 s. A source packet of a Blu-ray clip is 192 bytes, so each
    // clip takes 1,920,000 bytes, and a packet's byte position tells which clip it belongs to.
    constexpr int64_t kStart = 126'000, kClipBytes = 10'000 * 192;
    BLURAY_CLIP_INFO clips[3]{};
    // The second clip starts at 126,000 + 180,000 = 306,000 in its own time. On the title it must
    // appear at 30 s plus the 1.4 s start, 2,826,000, so its packets are moved by 2,520,000 ticks,
    // or 28 s.
    const int64_t in[3] = {kStart, kStart + 2 * 90'000, kStart};
    const int64_t on_title[3] = {0, 30 * 90'000, 50 * 90'000};
    const int64_t length[3] = {30 * 90'000, 20 * 90'000, 25 * 90'000};
    for (int i = 0; i < 3; ++i) {
        clips[i].pkt_count = 10'000;
        clips[i].start_time = static_cast<uint64_t>(on_title[i]);
        clips[i].in_time = static_cast<uint64_t>(in[i]);
        clips[i].out_time = static_cast<uint64_t>(in[i] + length[i]);
    }
    BLURAY_TITLE_INFO info{};
    info.clip_count = 3;
    info.clips = clips;
    TitleTimeMap map;
    map.build(&info);
    ASSERT_TRUE(map.mapped());
    // The title's time begins at the first clip's in time, not at zero.
    EXPECT_DOUBLE_EQ(map.start_seconds(), 1.4);

    AVStream video{};
    AVCodecParameters video_parameters{};
    video_parameters.codec_type = AVMEDIA_TYPE_VIDEO;
    video.codecpar = &video_parameters;
    video.time_base = {1, 90'000};
    AVStream audio = video;
    AVCodecParameters audio_parameters{};
    audio_parameters.codec_type = AVMEDIA_TYPE_AUDIO;
    audio.codecpar = &audio_parameters;

    struct Case {
        const char* why;
        AVStream* stream;
        int64_t pos, pts, expected;
        bool discarded;
    };
    const int64_t second = 90'000;
    // The rows share one map and their order matters: the repeated picture is discarded because
    // the row before has delivered that time, and the sound without a position takes the shift of
    // the sound row before it. A third-clip packet loses 2^33 from its wrapped time and gains 50
    // s: 12 s into the clip becomes 62 s on the title. A position past the end counts as the last
    // clip, so 24 s becomes 74 s.
    const Case cases[] = {
        {"the first clip keeps its times", &video, 1000, kStart + 5 * second, kStart + 5 * second, false},
        {"the second clip's first picture", &video, kClipBytes + 100, in[1], kStart + 30 * second, false},
        {"the same picture again is decoded, not shown", &video, kClipBytes + 30'000, in[1], kStart + 30 * second,
         true},
        {"the second clip's sound", &audio, kClipBytes + 300, in[1] + 1000, kStart + 30 * second + 1000, false},
        {"a frame split from a PES has no position: its stream's last shift", &audio, -1, in[1] + 2880,
         kStart + 30 * second + 2880, false},
        {"a time already on the title stays", &audio, kClipBytes + 200, kStart + 30 * second, kStart + 30 * second,
         false},
        {"the third clip, timestamps wrapped past 2^33", &video, 2 * kClipBytes + kClipBytes / 2,
         kStart + 12 * second + (int64_t{1} << 33), kStart + 62 * second, false},
        {"past the title's last byte: the last clip", &video, 3 * kClipBytes + 500, kStart + 24 * second,
         kStart + 74 * second, false},
    };
    for (const Case& c : cases) {
        AVPacket packet{};
        packet.stream_index = c.stream == &video ? 0 : 1;
        packet.pos = c.pos;
        packet.pts = packet.dts = c.pts;
        map.map_packet(&packet, c.stream);
        EXPECT_EQ(packet.pts, c.expected) << c.why;
        EXPECT_EQ(packet.dts, c.expected) << c.why;
        EXPECT_EQ((packet.flags & AV_PKT_FLAG_DISCARD) != 0, c.discarded) << c.why;
    }

    // The copy shares the clips array and only shortens its count; building again replaces the
    // earlier map.
    BLURAY_TITLE_INFO single = info;
    single.clip_count = 1;
    map.build(&single);
    EXPECT_FALSE(map.mapped()) << "one clip has no boundary to map";
}

}  // namespace
}  // namespace ovra::media::bluray::testing
