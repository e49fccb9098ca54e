// The Blu-ray audio runtime on a player whose demuxer holds a clip of the generated discs (read
// with libavformat) as if libbluray delivered it: runtime modes and output channels, the start-up
// fallback lists of each mode, the fallback itself on a disc whose first audio track is a DTS
// track that never decodes, the clip-boundary remap, and the transitions around all of them.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/engine/bluray_audio_clip_follow.h"
#include "core/engine/bluray_audio_runtime.h"
#include "core/engine/open_candidate.h"
#include "core/engine/player.h"
#include "core/engine/player_lanes.h"
#include "testing/host/core_log_lines.h"
#include "testing/paths/build_paths.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

const std::string kClips = ovidra::testing::build_path(OVIDRA_BLURAY_FIXTURE_DIR) + "/clips/";

// Streams of the clips (FFmpeg's order is the PMT's):
//   00003: 0 H.264, 1 AC-3 stereo 440 Hz, 2 DTS 5.1 880 Hz, 3 PGS
//   00041: 0 H.264, 1 DTS 5.1 scrambled behind each frame's header, 2 AC-3 stereo 440 Hz
//   00021: 0 H.264, 1 AC-3 440 Hz at 0x1100, 2 AC-3 880 Hz at 0x1101
struct DiscPlayer {
    // Reads the clip with libavformat and lends the context to the player's demuxer, marked as
    // coming from the Blu-ray reader. A clip that cannot be opened leaves `format` null, which
    // some tests check first. The sync policy cache is dropped last, so that the policy is worked
    // out from the new reader kind.
    explicit DiscPlayer(const std::string& clip) {
        if (avformat_open_input(&format, (kClips + clip).c_str(), nullptr, nullptr) == 0)
            avformat_find_stream_info(format, nullptr);
        p->demuxer.open.format = format;
        p->demuxer.open.custom_io = media::kBlurayReader;
        ovra_invalidate_sync_policy_cache(p);
    }
    ~DiscPlayer() {
        {
            // The order matters: the lane's decoder is closed under its lock while the streams
            // still exist, then the player's pointer to the context is cleared so that
            // ovra_destroy has no hold on it. The fixture opened the context, so the fixture
            // closes it.
            Lock lock(p->lanes.audio.decoder_lock);
            p->lanes.audio.close();
        }
        p->demuxer.open.format = nullptr;
        p->demuxer.open.custom_io = media::kNoCustomIo;
        avformat_close_input(&format);
        ovra_destroy(p);
    }
    DiscPlayer(const DiscPlayer&) = delete;
    DiscPlayer& operator=(const DiscPlayer&) = delete;

    // The open's automatic choice: `stream` plays in the primary mode.
    void play(int32_t stream) {
        // The demuxer's selected stream, the opened lane and the selection (not manual, `stream`
        // as runtime stream, primary mode) must agree, as the fallback and remap tests start from
        // them. The ASSERT leaves only this helper, so after a failed open the calling test still
        // goes on.
        p->demuxer.open.audio_stream.store(stream);
        ASSERT_EQ(open_audio_lane(p, stream, 0), 0);
        p->audio_open.store(1);
        p->lanes.audio.selection = {false, stream, kBlurayAudioPrimary};
    }
    // Reports a decoder failure to the start-up fallback, taking the lane's decoder lock because
    // the callee expects it held. The result is 1 when another attempt now plays, 0 when audio was
    // left alone or had to be switched off.
    int32_t fallback() {
        Lock lock(p->lanes.audio.decoder_lock);
        return ovra_try_bluray_audio_startup_fallback_locked(p, "test", AVERROR_INVALIDDATA);
    }
    // A transition raises the version and the lane's sequence by two, odd while it runs, so both
    // must be even again and the transition count back at zero.
    void expect_no_transition_running() const {
        EXPECT_EQ(p->timing.audio_transition_version.load() & 1, 0u);
        EXPECT_EQ(p->timing.audio_transition_count.load(), 0u);
        EXPECT_EQ(p->lanes.audio.transition_sequence() & 1, 0u);
    }

    OvraPlayer* p = ovra_create(nullptr);
    AVFormatContext* format = nullptr;
};

TEST(BlurayAudioRuntime, RuntimeModeAndOutputChannels) {
    DiscPlayer disc("00003.m2ts");
    OvraPlayer* p = disc.p;
    ASSERT_NE(disc.format, nullptr);
    ASSERT_EQ(disc.format->streams[2]->codecpar->ch_layout.nb_channels, 6);
    ASSERT_EQ(ovra_make_sync_policy(p).bluray, 1);
    struct Case {
        const char* rule;
        bool libbluray;
        bool prefer_compatible;
        int32_t selected;
        int32_t player_mode;
        int32_t channels;
        int32_t expected_channels;
        int32_t expected_mode;  // of the selected stream, requested 0
    };
    // Channels and mode are resolved separately. In the first row stream 2 is DTS with the
    // preference on, so 6 channels become 2 and mode 0 becomes 2; with the player in DTS core mode
    // the AC-3 stream gets mode 2 yet keeps its six channels. Without the preference and in mode 0
    // the count is only bounded: 10 becomes 8, 0 becomes 2.
    const Case cases[] = {
        {"6-channel DTS, compatible audio preferred: the DTS core in stereo", true, true, 2, 0, 6, 2, 2},
        {"6-channel DTS, no preference: all six", true, false, 2, 0, 6, 6, 0},
        {"10 channels are cut to 8", true, false, 1, 0, 10, 8, 0},
        {"stereo stays stereo", true, true, 2, 0, 2, 2, 2},
        {"mono stays mono", true, true, 2, 0, 1, 1, 2},
        {"no channel count is stereo", true, false, 1, 0, 0, 2, 0},
        {"the player's DTS core mode wins without the preference", true, false, 2, 2, 6, 2, 2},
        {"the player's DTS core mode applies to any stream's mode", true, false, 1, 2, 6, 6, 2},
        {"AC-3 is never moved to the DTS core", true, true, 1, 0, 6, 6, 0},
        {"not read through libbluray: DTS keeps its channels", false, true, 2, 0, 6, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        p->demuxer.open.custom_io = c.libbluray ? media::kBlurayReader : media::kNoCustomIo;
        p->runtime_prefer_compatible_bluray_audio.store(c.prefer_compatible ? 1 : 0);
        p->demuxer.open.audio_stream.store(c.selected);
        p->lanes.audio.selection.runtime_mode.store(c.player_mode);
        EXPECT_EQ(ovra_resolve_bluray_audio_output_channels(p, c.channels), c.expected_channels);
        EXPECT_EQ(ovra_resolve_bluray_audio_runtime_mode_for_stream(p, c.selected, 0), c.expected_mode);
    }
    // The last row turned the Blu-ray reader off. The preference is still on and stream 2 is DTS,
    // so a request of 0 would turn into 2 here, which is what makes the request of 1 worth
    // checking.
    p->demuxer.open.custom_io = media::kBlurayReader;
    EXPECT_EQ(ovra_resolve_bluray_audio_runtime_mode_for_stream(p, 2, 1), 1) << "a requested mode stays";
    EXPECT_EQ(ovra_resolve_bluray_audio_runtime_mode_for_stream(p, 99, 0), 0) << "no such stream";
    EXPECT_EQ(ovra_resolve_bluray_audio_runtime_mode_for_stream(nullptr, 2, 0), 0);
    EXPECT_EQ(ovra_resolve_bluray_audio_output_channels(nullptr, 12), 8);
}

// Only the lists are built here, no decoder is opened. The order of a list is the order in which
// the fallback tries its entries.
TEST(BlurayAudioRuntime, FallbackAttemptListsPerMode) {
    DiscPlayer disc("00003.m2ts");  // AC-3 (1) is the compatible stream of the DTS (2)
    OvraPlayer* p = disc.p;
    // The label is a std::string so that the defaulted comparison looks at its text and not at a
    // pointer.
    struct Attempt {
        int32_t target, runtime, core_only;
        uint32_t mode;
        std::string label;
        bool operator==(const Attempt&) const = default;
    };
    struct Case {
        const char* rule;
        int32_t mode;
        int32_t selected;
        int32_t runtime_stream;
        int32_t failed;
        std::vector<Attempt> expected;
    };
    // {1, 2, 0, 1, ...} reads: play stream 1 on behalf of primary 2, without core-only decoding,
    // in mode 1. Modes are 0 for the primary, 1 for the compatible track and 2 for the DTS core. A
    // runtime stream of -1 leaves the selected stream as the primary. A failed DTS stream may come
    // back with core_only set, as in the first row, but a failed compatible track is not offered
    // again.
    const std::vector<Case> cases = {
        {"primary DTS: its core first, then the compatible track",
         0,
         2,
         -1,
         2,
         {{2, 2, 1, 2, "dts_core_only"}, {1, 2, 0, 1, "compatible_fallback"}}},
        {"primary DTS whose compatible track is the one that failed: the core only",
         0,
         2,
         -1,
         1,
         {{2, 2, 1, 2, "dts_core_only"}}},
        {"primary AC-3: no DTS core, and DTS is no compatible track", 0, 1, -1, 1, {}},
        {"DTS core failed: the compatible track", 2, 2, 2, 2, {{1, 2, 0, 1, "compatible_fallback_after_dts_core"}}},
        {"DTS core failed without a usable compatible track: nothing", 2, 2, 2, 1, {}},
        {"compatible track failed: the DTS primary again, then its core",
         1,
         1,
         2,
         1,
         {{2, 2, 0, 0, "primary_restore_after_compatible"}, {2, 2, 1, 2, "dts_core_only_after_compatible"}}},
        {"compatible mode, the primary itself failed: nothing", 1, 1, 2, 2, {}},
        {"compatible mode over an AC-3 primary: only the primary again",
         1,
         2,
         1,
         2,
         {{1, 1, 0, 0, "primary_restore_after_compatible"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        p->demuxer.open.audio_stream.store(c.selected);
        p->lanes.audio.selection = {false, c.runtime_stream, c.mode};
        BlurayAudioFallbackAttempt out[2];
        const int32_t n = ovra_build_bluray_audio_fallback_attempts(p, c.failed, out);
        std::vector<Attempt> got;
        for (int32_t i = 0; i < n; ++i)
            got.push_back(
                {out[i].target_stream, out[i].runtime_stream, out[i].core_only, out[i].target_mode, out[i].label});
        EXPECT_EQ(got, c.expected);
    }
}

// Two failures in a row, each met where the previous one left the player: the first starts in
// primary mode and gets the DTS core on the same stream, the second starts in core mode and gets
// the AC-3 track. The decoders do open, so the test reports the failures itself.
TEST(BlurayAudioRuntime, StartupFallbackTriesTheDtsCoreThenTheCompatibleTrack) {
    DiscPlayer disc("00041.m2ts");
    OvraPlayer* p = disc.p;
    ASSERT_NE(disc.format, nullptr);
    disc.play(1);
    const uint64_t version = p->timing.audio_transition_version.load();

    ASSERT_EQ(disc.fallback(), 1);
    EXPECT_EQ(p->demuxer.open.audio_stream.load(), 1);
    EXPECT_EQ(p->lanes.audio.selection.runtime_mode.load(), kBlurayAudioDtsCoreOnly);
    EXPECT_TRUE(p->lanes.audio.config().dts_core_only);
    EXPECT_TRUE(p->lanes.audio.working());
    EXPECT_EQ(p->media_info.audioSelectionStatus, OVRA_SELECTION_FALLBACK);
    disc.expect_no_transition_running();
    EXPECT_EQ(p->timing.audio_transition_version.load(), version + 2);

    ASSERT_EQ(disc.fallback(), 1) << "the DTS core fails too";
    EXPECT_EQ(p->demuxer.open.audio_stream.load(), 2);
    EXPECT_EQ(p->lanes.audio.stream_index(), 2);
    EXPECT_EQ(p->lanes.audio.selection.runtime_mode.load(), kBlurayAudioCompatibleFallback);
    // Selected and runtime stream part here: 2 is what plays, while 1 stays on record as the
    // primary that a later fallback from this mode would try to restore.
    EXPECT_EQ(p->lanes.audio.selection.runtime_stream.load(), 1) << "the AC-3 track stands for the DTS primary";
    EXPECT_FALSE(p->lanes.audio.config().dts_core_only);
    // The index counts audio tracks and not streams, so stream 2 is track 1. The player's media
    // info and the demuxer's copy must both say so.
    EXPECT_EQ(p->media_info.audioSelectedIndex, 1);
    EXPECT_EQ(p->demuxer.open.media_info.audioSelectedIndex, 1);
    EXPECT_EQ(p->media_info.audioSelectionStatus, OVRA_SELECTION_FALLBACK);
    disc.expect_no_transition_running();
}

// Each refusal is set up alone and undone before the next, so that a 0 has one cause. The version
// checked near the end shows that a refused fallback does not even begin a transition.
TEST(BlurayAudioRuntime, StartupFallbackStaysAwayFromUserChoicesHeardAudioAndRunningTransitions) {
    DiscPlayer disc("00041.m2ts");
    OvraPlayer* p = disc.p;
    disc.play(1);
    const uint64_t version = p->timing.audio_transition_version.load();

    p->lanes.audio.selection.manual.store(true);
    EXPECT_EQ(disc.fallback(), 0) << "a user-selected track never falls back";
    p->lanes.audio.selection.manual.store(false);

    ovra_note_first_audible_audio_output(p);
    EXPECT_EQ(disc.fallback(), 0) << "audio was heard";
    ovra_reset_audio_startup_state(p, 0);

    ASSERT_EQ(ovra_begin_audio_track_transition(p), 1);
    EXPECT_EQ(ovra_begin_audio_track_transition(p), 0) << "one transition at a time";
    EXPECT_EQ(disc.fallback(), 0) << "a transition runs";
    ovra_finish_audio_track_transition(p);
    disc.expect_no_transition_running();

    EXPECT_EQ(p->demuxer.open.audio_stream.load(), 1);
    EXPECT_EQ(p->lanes.audio.selection.runtime_mode.load(), kBlurayAudioPrimary);
    EXPECT_EQ(p->timing.audio_transition_version.load(), version + 2) << "only the explicit transition ran";
    // The policy is cached, so the change of reader counts only once the cache is dropped.
    p->demuxer.open.custom_io = media::kNoCustomIo;
    ovra_invalidate_sync_policy_cache(p);
    EXPECT_EQ(disc.fallback(), 0) << "not a Blu-ray policy";
}

// Every reopen after the first open fails: the fallback restores nothing and switches audio off,
// still ending its transition.
class FailingReopens final : public decoding::CodecBackend {
  public:
    // The first call is the test's own open and goes through to FFmpeg; from the second on each
    // attempt, the restore included, gets ENOMEM. The counter is mutable because the overridden
    // method is const.
    int open(AVCodecContext* context, const AVCodec* decoder, AVDictionary** options) const override {
        return opens_++ == 0 ? avcodec_open2(context, decoder, options) : AVERROR(ENOMEM);
    }

  private:
    mutable int opens_ = 0;
};

TEST(BlurayAudioRuntime, StartupFallbackWhoseRestoreFailsSwitchesAudioOff) {
    DiscPlayer disc("00041.m2ts");
    OvraPlayer* p = disc.p;
    FailingReopens codec;
    p->demuxer.open.audio_stream.store(1);
    {
        // The lane is opened by hand and not through play(), because the failing backend has to be
        // in the lane's configuration.
        Lock lock(p->lanes.audio.decoder_lock);
        decoding::AudioLaneConfig config;
        config.bluray_disc = true;
        config.codec = &codec;
        ASSERT_EQ(p->lanes.audio.open(disc.format->streams[1], 1, 0, config), 0);
    }
    p->audio_open.store(1);
    // The result is 0 as for a refusal, so only the state tells the two apart: no selected stream,
    // a lane that no longer works and the selection status disabled.
    EXPECT_EQ(disc.fallback(), 0);
    EXPECT_EQ(p->demuxer.open.audio_stream.load(), -1);
    EXPECT_FALSE(p->lanes.audio.working());
    EXPECT_EQ(p->audio_open.load(), 0);
    EXPECT_EQ(p->media_info.audioSelectedIndex, -1);
    EXPECT_EQ(p->media_info.audioSelectionStatus, OVRA_SELECTION_DISABLED);
    EXPECT_EQ(p->lanes.audio.selection.runtime_stream.load(), -1);
    disc.expect_no_transition_running();
}

// A DTS decoder that cannot open the full stream (or not even its core); other codecs open.
class RefusingDts final : public decoding::CodecBackend {
  public:
    // With both flags off the full DTS stream is refused and its core allowed. `core_too` refuses
    // the core as well; `all_too` refuses whatever the codec, so the compatible track cannot open
    // either.
    RefusingDts(bool core_too, bool all_too) : core_too_(core_too), all_too_(all_too) {}
    int open(AVCodecContext* context, const AVCodec* decoder, AVDictionary** options) const override {
        const bool core_only = options && av_dict_get(*options, "core_only", nullptr, 0);
        const bool dts = context->codec_id == AV_CODEC_ID_DTS;
        if (all_too_ || (dts && (core_too_ || !core_only))) return AVERROR(ENOSYS);
        return avcodec_open2(context, decoder, options);
    }

  private:
    bool core_too_;
    bool all_too_;
};

// The open's first audio decoder fails on a disc: the DTS core plays, else the compatible track,
// else the audio is off; each step is told.
TEST(BlurayAudioRuntime, AFailedFirstAudioOpenFallsBackToTheDtsCoreThenTheCompatibleTrack) {
    const struct {
        const char* name;
        bool core_fails;
        bool all_fail;
        int32_t stream;  // -1: audio off
        int32_t mode;
        const char* applied;
    } cases[] = {
        {"the DTS core opens", false, false, 1, kBlurayAudioDtsCoreOnly,
         "bluray audio open recovery applied: stream=1 primary_stream=1 mode=dts_core_only order=0 codec=dts "
         "core_only=1"},
        {"the DTS core fails too", true, false, 2, kBlurayAudioCompatibleFallback,
         "bluray audio open recovery applied: stream=2 primary_stream=1 mode=compatible_fallback order=1 codec=ac3 "
         "core_only=0"},
        {"nothing opens", true, true, -1, kBlurayAudioPrimary, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the disc, so that it outlives the player, which is given a plain pointer
        // to it.
        RefusingDts codec(c.core_fails, c.all_fail);
        DiscPlayer disc("00041.m2ts");
        OvraPlayer* p = disc.p;
        ASSERT_NE(disc.format, nullptr);
        p->lanes.audio_codec_for_testing = &codec;
        p->demuxer.open.audio_stream.store(1);
        ovidra::testing::CoreLogLines log("bluray audio open recovery");
        open_audio_and_subtitles(p);
        const std::vector<std::string> lines = log.lines();
        // One attempt and its success make 2 lines when the core opens; two attempts and a success
        // make 3 when the AC-3 track plays; two attempts without success make 2 when nothing
        // opens.
        ASSERT_EQ(lines.size(), c.stream == 2 ? 3u : 2u);  // the attempts, then the one applied
        // The check stops at open_err= because the number behind it comes from ENOSYS, whose value
        // differs between platforms.
        EXPECT_EQ(lines[0].rfind("bluray audio open recovery: reason=initial_audio_open_failed open_err=", 0), 0u)
            << lines[0];
        EXPECT_NE(lines[0].find(" failed_stream=1 target_stream=1 target_mode=dts_core_only core_only=1 step=1/2 "
                                "label=dts_core_only"),
                  std::string::npos)
            << lines[0];
        EXPECT_EQ(p->demuxer.open.audio_stream.load(), c.stream);
        EXPECT_EQ(p->lanes.audio.selection.runtime_mode.load(), c.mode);
        if (c.stream < 0) {
            EXPECT_EQ(p->audio_open.load(), 0);
            EXPECT_FALSE(p->lanes.audio.working());
            EXPECT_EQ(p->media_info.audioSelectionStatus, OVRA_SELECTION_DISABLED);
            continue;
        }
        EXPECT_EQ(lines.back(), c.applied);
        EXPECT_EQ(p->audio_open.load(), 1);
        EXPECT_TRUE(p->lanes.audio.working());
        EXPECT_EQ(p->lanes.audio.stream_index(), c.stream);
        EXPECT_EQ(p->lanes.audio.selection.runtime_stream.load(), 1) << "standing for the DTS primary";
        EXPECT_EQ(p->media_info.audioSelectionStatus, OVRA_SELECTION_FALLBACK);
        EXPECT_EQ(p->demuxer.open.media_info.audioSelectionStatus, OVRA_SELECTION_FALLBACK);
    }
}

TEST(BlurayAudioRuntime, ClipBoundaryRemapFollowsTheNewStreamOnly) {
    DiscPlayer disc("00021.m2ts");
    OvraPlayer* p = disc.p;
    disc.play(1);
    struct Case {
        const char* rule;
        int32_t from, to;
        bool manual;
        bool libbluray;
        int32_t expected;
    };
    // One condition is broken per row. In the last, the boundary is said to leave stream 2 while
    // the lane plays stream 1, so the request is out of date and must not move the decoder.
    const Case refused[] = {
        {"same index", 1, 1, false, true, 0},
        {"negative index", 1, -1, false, true, 0},
        {"a track the user chose", 1, 2, true, true, 0},
        {"not a libbluray playlist", 1, 2, false, false, 0},
        {"the decoder no longer plays the old stream", 2, 1, false, true, 0},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.rule);
        p->lanes.audio.selection.manual.store(c.manual);
        p->demuxer.open.custom_io = c.libbluray ? media::kBlurayReader : media::kNoCustomIo;
        EXPECT_EQ(ovra_commit_bluray_clip_boundary_audio_remap(p, c.from, c.to), c.expected);
        EXPECT_EQ(p->lanes.audio.stream_index(), 1);
        disc.expect_no_transition_running();
    }
    p->lanes.audio.selection.manual.store(false);
    p->demuxer.open.custom_io = media::kBlurayReader;
    const uint64_t sequence = p->lanes.audio.transition_sequence();
    ASSERT_EQ(ovra_commit_bluray_clip_boundary_audio_remap(p, 1, 2), 1);
    EXPECT_EQ(p->demuxer.open.audio_stream.load(), 2);
    EXPECT_EQ(p->lanes.audio.stream_index(), 2);
    // A remap moves the primary along with the selection, unlike a fallback to the compatible
    // track, where the runtime stream stays on the track being stood in for.
    EXPECT_EQ(p->lanes.audio.selection.runtime_stream.load(), 2);
    EXPECT_TRUE(p->lanes.audio.working()) << "the same decoder goes on";
    EXPECT_EQ(p->lanes.audio.transition_sequence(), sequence + 2) << "bindings of the old stream fail";
    disc.expect_no_transition_running();
}

// The read thread's watch over unselected packets (times in microseconds of the read thread).
TEST(BlurayAudioRuntime, ReadThreadFollowsAudioThatMovedToAnotherStreamAfterTwoDrySeconds) {
    DiscPlayer disc("00021.m2ts");  // two AC-3 stereo 48 kHz streams without language tags
    OvraPlayer* p = disc.p;
    disc.play(1);
    AVPacket* packet = av_packet_alloc();
    BlurayAudioFollow follow;
    // Shows the watch a fresh 16-byte packet of `stream` under epoch 1, at `now_s` seconds. True
    // means the watch took the packet, false that it is left to the caller.
    auto offer = [&](int32_t stream, int64_t now_s) {
        av_packet_unref(packet);
        av_new_packet(packet, 16);
        packet->stream_index = stream;
        return follow_bluray_audio_clip_boundary(p, follow, packet, 1, now_s * 1'000'000);
    };
    EXPECT_FALSE(offer(2, 10)) << "the first unselected packet only starts the note";
    EXPECT_FALSE(offer(2, 12)) << "2 s are not more than 2 s";
    // 13 - 10 is 3 s, enough to follow, so the manual flag alone refuses. The note of second 10
    // survives this and the video packet: stream 2, offered again at the same second, is followed
    // at once.
    p->lanes.audio.selection.manual.store(true);
    EXPECT_FALSE(offer(2, 13)) << "a track the user chose stays";
    p->lanes.audio.selection.manual.store(false);
    EXPECT_FALSE(offer(0, 13)) << "video is no audio";
    ASSERT_TRUE(offer(2, 13));
    EXPECT_EQ(p->demuxer.open.audio_stream.load(), 2);
    EXPECT_EQ(packet_queue_count(&p->audio_queue), 1) << "the packet went to the audio queue";
    ovra_packet_queue_flush(&p->audio_queue);
    // The last remap was at 13, and 18 - 13 is not more than 5 s. The new note starts at 19, and
    // 22 - 19 = 3 s is enough for the way back.
    EXPECT_FALSE(offer(1, 18)) << "one remap per 5 s, and no note meanwhile";
    EXPECT_FALSE(offer(1, 19)) << "a new note";
    ASSERT_TRUE(offer(1, 22));
    EXPECT_EQ(p->demuxer.open.audio_stream.load(), 1);
    av_packet_free(&packet);
}

// The hold: the next clip's packets read while the old stream's audio is still queued (times in
// seconds of the read thread; AC-3 frames of 32 ms in the streams' 90 kHz time base).
TEST(BlurayAudioRuntime, ReadThreadHoldsTheNextClipsAudioUntilTheOldAudioHasPlayed) {
    DiscPlayer disc("00021.m2ts");
    OvraPlayer* p = disc.p;
    disc.play(1);
    p->seek_epoch.store(1);
    AVPacket* packet = av_packet_alloc();
    BlurayAudioFollow follow;
    int64_t frame = 0;
    // `frame` is shared by both streams, so the times keep rising whichever is offered; 2880 ticks
    // of 1/90000 s are 32 ms. `pos` is the byte position, by which the old stream's packets are
    // compared with the held ones.
    auto make = [&](int32_t stream, int64_t pos) {
        av_packet_unref(packet);
        av_new_packet(packet, 16);
        packet->stream_index = stream;
        packet->pts = frame * 2880;
        packet->duration = 2880;
        packet->pos = pos;
        ++frame;
        return packet;
    };
    // The clock stays at 10 s unless a step moves it, so it is the length of the held audio and
    // not the passing of time that ends the first hold.
    auto offer = [&](int32_t stream, int64_t pos, int64_t now_s = 10) {
        return follow_bluray_audio_clip_boundary(p, follow, make(stream, pos), 1, now_s * 1'000'000);
    };
    auto queue_old_audio = [&] { ovra_packet_queue_put(&p->audio_queue, make(1, 0), 1); };

    queue_old_audio();
    EXPECT_FALSE(offer(0, 100)) << "video is no audio";
    // The held packets lie at positions 100 to 119. A packet of the old stream disproves a clip
    // boundary only when its position is known and not before theirs: -1 and 50 change nothing,
    // 200 empties the hold.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(offer(2, 100 + i)) << "held while the old audio is queued";
    note_selected_bluray_audio_packet(follow, make(1, -1));
    EXPECT_EQ(follow.held.size(), 20u) << "the old stream's late last frame has no position";
    note_selected_bluray_audio_packet(follow, make(1, 50));
    EXPECT_EQ(follow.held.size(), 20u) << "nor does a packet from before the held ones";
    note_selected_bluray_audio_packet(follow, make(1, 200));
    EXPECT_TRUE(follow.held.empty()) << "the old stream still plays: no clip boundary";

    // Twenty frames are 640 ms and the 21st makes 672 ms, too short even with the old audio gone.
    // Eleven more make 32 frames or 1024 ms, and the remap hands all of them to the audio queue.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(offer(2, 300 + i));
    ovra_packet_queue_flush(&p->audio_queue);
    EXPECT_TRUE(offer(2, 400)) << "21 frames are less than a second: still held";
    EXPECT_EQ(p->demuxer.open.audio_stream.load(), 1);
    for (int i = 0; i < 11; ++i) ASSERT_TRUE(offer(2, 401 + i));
    EXPECT_EQ(p->demuxer.open.audio_stream.load(), 2) << "a second held and the old audio played";
    EXPECT_EQ(packet_queue_count(&p->audio_queue), 32) << "every held packet";
    EXPECT_TRUE(follow.held.empty());
    ovra_packet_queue_flush(&p->audio_queue);
    disc.expect_no_transition_running();

    // At the title's end: the queue has played out, the held stream is followed before the drain.
    queue_old_audio();
    // Second 16 is more than 5 s after the remap at 10. Forty frames are 1.28 s, long enough to
    // follow, but the queued old audio holds them back. After the flush no further packet comes to
    // trigger the move, so the title's end has to.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(offer(1, 500 + i, 16));
    ovra_packet_queue_flush(&p->audio_queue);
    // The packets were held under epoch 1, so epoch 2 finds them stale and the selection stays on
    // stream 2. The same steps ended with epoch 1 below move it to stream 1 with all 40 packets.
    follow_bluray_audio_at_title_end(p, follow, 2);
    EXPECT_TRUE(follow.held.empty()) << "held under another epoch: dropped";
    EXPECT_EQ(p->demuxer.open.audio_stream.load(), 2);
    queue_old_audio();
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(offer(1, 600 + i, 16));
    ovra_packet_queue_flush(&p->audio_queue);
    follow_bluray_audio_at_title_end(p, follow, 1);
    EXPECT_EQ(p->demuxer.open.audio_stream.load(), 1);
    EXPECT_EQ(packet_queue_count(&p->audio_queue), 40);
    ovra_packet_queue_flush(&p->audio_queue);
    disc.expect_no_transition_running();
    av_packet_free(&packet);
}

// Two separate reasons to wait, each on its own player, so that the armed keyframe gate of the
// first cannot answer for the preroll of the second.
TEST(BlurayAudioRuntime, VideoSeekRecoveryPendingWhileKeyframeOrPrerollIsAwaited) {
    DiscPlayer disc("00003.m2ts");
    OvraPlayer* p = disc.p;
    EXPECT_EQ(ovra_is_video_seek_recovery_pending(p), 0) << "no video";
    p->video_stream.store(0);
    p->video_working.store(1);
    EXPECT_EQ(ovra_is_video_seek_recovery_pending(p), 0) << "nothing pending";
    p->lanes.video.arm_seek_recovery_wait();
    EXPECT_EQ(ovra_is_video_seek_recovery_pending(p), 1) << "the keyframe gate waits";

    DiscPlayer preroll("00003.m2ts");
    p = preroll.p;
    p->video_stream.store(0);
    p->video_working.store(1);
    p->seek_recovery.preroll_active.store(1);
    p->seek_recovery.preroll_video_done.store(0);
    EXPECT_EQ(ovra_is_video_seek_recovery_pending(p), 1) << "the video preroll is not reached";
    p->seek_recovery.preroll_video_done.store(1);
    EXPECT_EQ(ovra_is_video_seek_recovery_pending(p), 0);
    EXPECT_EQ(ovra_is_video_seek_recovery_pending(nullptr), 0);
}

// A seek applies its epoch and generation together: the generation is the epoch - 1, and it is
// the identity every owner writer and the backpressure gate use.
void apply_seek(OvraPlayer* p, int64_t epoch) {
    p->seek_epoch.store(epoch);
    p->current_seek_generation.store(static_cast<uint64_t>(epoch - 1));
}

// The owner is written under one seek and the note comes under epoch 5. Steady video keeps its
// hold only when both are the same seek; the other owners in the table give way to the released
// one.
TEST(BlurayAudioRuntime, FirstAudibleAudioReleasesBackpressureUnlessVideoOfThisSeekHoldsItSteadily) {
    struct Case {
        const char* what;
        uint32_t owner;  // written by the owner writer for `owner_epoch`
        int64_t owner_epoch;
        uint32_t after;  // the owner once the note came at epoch 5
    };
    const Case cases[] = {
        {"steady video of this seek keeps it", decoding::kOwnerSteadyVisible, 5, decoding::kOwnerSteadyVisible},
        {"steady video of the previous seek is released", decoding::kOwnerSteadyVisible, 4,
         decoding::kOwnerAudioReleased},
        {"the start-up video owner hands over", decoding::kOwnerStartupVideo, 5, decoding::kOwnerAudioReleased},
        {"an unarmed owner is released", decoding::kOwnerUnarmed, 5, decoding::kOwnerAudioReleased},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiscPlayer disc("00003.m2ts");
        OvraPlayer* p = disc.p;
        apply_seek(p, c.owner_epoch);
        // The owner is written while its own seek is current, with identity owner_epoch - 1. For
        // epoch 4 that is 3; the seek to epoch 5 then makes the current identity 4, so the steady
        // owner belongs to an old seek and is released.
        ASSERT_EQ(ovra_set_visible_audio_backpressure_owner(p, c.owner, c.owner_epoch - 1), 1);
        apply_seek(p, 5);
        ovra_note_first_audible_audio_output(p);
        EXPECT_EQ(p->first_audible_audio.load(), 1);
        const decoding::OwnerSnapshot owner = p->lanes.backpressure.snapshot();
        EXPECT_EQ(owner.owner, c.after);
        if (c.after != decoding::kOwnerAudioReleased) continue;
        EXPECT_EQ(owner.seek_identity, 4) << "the identity of the current seek";
        // The released owner is the current seek's: the writers of this seek can move it on.
        uint64_t incarnation = 0;
        // The exchange is given the owner, incarnation and identity just read; its success shows
        // that the release left a record the current seek's writers can match, not merely a new
        // owner value.
        EXPECT_EQ(ovra_core_internal_compare_exchange_visible_audio_backpressure_owner(
                      p, decoding::kOwnerAudioReleased, owner.incarnation, decoding::kOwnerUnarmed, 4, &incarnation),
                  1);
    }
    ovra_note_first_audible_audio_output(nullptr);
}

}  // namespace
}  // namespace ovra::engine
