// A Blu-ray title whose clips restart their timestamps, played through the public C API on the
// generated disc "clips3": three clips on the title at 0, 30 and 50 s (the second played from
// 2 s into its clip). Every picture, every audio burst and every PGS cue of the disc carries its
// title time (make_bluray_fixtures.cpp), so what the host gets can be checked against what it
// is: each picture, cue and sound must come out at its title time, across the clip boundaries,
// after a seek into any clip and after a switch of the audio track while playing, paused or
// buffering (the disc then served over a loopback link that stalls).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/host/hosted_player.h"
#include "testing/http/fake_server.h"
#include "testing/paths/build_paths.h"

namespace {

using namespace std::chrono_literals;
using ovidra::testing::AudioClockMode;
using ovidra::testing::AudioFrameRecord;
using ovidra::testing::HostedPlayer;
using ovidra::testing::Recording;
using ovidra::testing::RecordingHost;
using ovidra::testing::SubtitleRecord;
using ovidra::testing::test_config;
using ovidra::testing::VideoFrameRecord;

constexpr double kFrame = 1.0 / 24.0;
// How long the host takes to show a picture: about as fast as the pictures play, so that the
// reader stays ahead of the picture by its queues and not by the whole title.
constexpr std::chrono::microseconds kShowingTime{35'000};
// The disc's PGS cues (title seconds, 1 s each): clip 1, then clip 2 (30-50 s), then clip 3.
const std::vector<double> kCues = {3, 11, 19, 27, 33, 41, 47, 54, 62, 70};

std::string disc() { return ovidra::testing::build_path(OVIDRA_BLURAY_FIXTURE_DIR) + "/clips3.iso"; }

// The value v + k x period nearest to `near`.
double nearest(double v, double period, double near) { return v + period * std::round((near - v) / period); }

// A picture's title time read from its luma blocks (known modulo 24 s; the one nearest its own
// time); NaN when the blocks cannot be read.
double picture_title_time(const VideoFrameRecord& f) {
    if (f.width < 80 || f.height < 40 || f.luma.size() < static_cast<size_t>(f.width) * f.height) return std::nan("");
    auto level = [&](int x0) {
        double sum = 0;
        for (int y = 10; y < 30; ++y)
            for (int x = x0 + 10; x < x0 + 30; ++x) sum += f.luma[static_cast<size_t>(y) * f.width + x];
        return (sum / 400.0 - 24.0) / 8.0;
    };
    const double frame = level(0), second = level(40);
    if (std::fabs(frame - std::round(frame)) > 0.3 || std::fabs(second - std::round(second)) > 0.3 || frame < -0.3 ||
        frame > 23.3 || second < -0.3 || second > 23.3)
        return std::nan("");
    return nearest(std::round(second) + std::round(frame) * kFrame, 24.0, f.pts);
}

// One audio burst heard: when its first sample was output, the title second it marks and how
// long it lasted (40 ms on the AC-3 track, 80 ms on the DTS one).
struct Burst {
    double at = 0;
    double title = 0;
    double length = 0;
    bool dts() const { return length > 0.06; }
};

// The bursts that start, after half a second of quiet, in the frames' samples; each frame's
// samples are taken at its own time, and a frame that does not follow on from the one before
// starts the search over.
std::vector<Burst> bursts_in(const std::vector<AudioFrameRecord>& frames) {
    constexpr float kLoud = 0.05f;
    std::vector<Burst> out;
    double expected = std::nan(""), loud_end = std::nan(""), last_loud = 0, start = 0, previous = 0;
    bool in_burst = false;
    int crossings = 0, crossings_at_last_loud = 0;  // the quiet after a burst crosses zero at random
    for (const AudioFrameRecord& f : frames) {
        if (f.mix.empty() || f.sample_rate <= 0) continue;
        if (!(std::fabs(f.pts - expected) < 0.002)) {
            in_burst = false;
            loud_end = f.pts;
        }
        expected = f.pts + f.duration();
        for (size_t i = 0; i < f.mix.size(); ++i) {
            const double t = f.pts + static_cast<double>(i) / f.sample_rate;
            const float x = f.mix[i];
            if (in_burst && ((x > 0) != (previous > 0))) ++crossings;
            previous = x;
            if (std::fabs(x) > kLoud) {
                if (!in_burst && t - loud_end >= 0.5) {
                    in_burst = true;
                    start = t;
                    crossings = 0;
                }
                if (!in_burst) loud_end = t;
                last_loud = t;
                crossings_at_last_loud = crossings;
            } else if (in_burst && t - last_loud > 0.01) {
                in_burst = false;
                loud_end = last_loud;
                const double length = last_loud - start;
                const double hz = crossings_at_last_loud / (2.0 * length);
                const double step = std::round((hz - 400.0) / 150.0);
                if (length > 0.02 && step >= 0 && step < 16) out.push_back({start, nearest(step, 16.0, start), length});
            }
        }
    }
    return out;
}

// The core's log while a player lives, printed when the test failed (a failed run is traced).
class CoreLog {
  public:
    CoreLog() {
        ovra_set_log_callback(
            [](int32_t, const char*, const char* message, void* self) {
                auto* me = static_cast<CoreLog*>(self);
                std::lock_guard<std::mutex> lock(me->mutex_);
                me->lines_.emplace_back(message);
                if (me->lines_.size() > kKept) me->lines_.pop_front();
            },
            this);
    }
    ~CoreLog() {
        ovra_log_dispatch_flush();
        ovra_set_log_callback(nullptr, nullptr);
        if (!::testing::Test::HasFailure()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text;
        for (const std::string& line : lines_) text += line + "\n";
        std::fprintf(stderr, "--- the core's last %zu log lines ---\n%s", lines_.size(), text.c_str());
    }
    CoreLog(const CoreLog&) = delete;
    CoreLog& operator=(const CoreLog&) = delete;

  private:
    static constexpr size_t kKept = 3000;
    std::mutex mutex_;
    std::deque<std::string> lines_;
};

struct Player {
    explicit Player(RecordingHost::Options options) : hosted(test_config(), options) {}
    CoreLog log;  // outlives the player
    OvraPlayer* get() const { return hosted.get(); }
    RecordingHost& host() { return hosted.host(); }
    // Waits (at most `limit`) until the player's clock passes `seconds`.
    bool clock_past(double seconds, std::chrono::seconds limit = 120s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (ovra_get_current_time(get()) <= seconds) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    HostedPlayer hosted;
};

// Every picture shows its own title time; the cue starting at `cue` was shown at its time.
void expect_pictures_at_their_times(const std::vector<VideoFrameRecord>& frames, const char* where) {
    for (const VideoFrameRecord& f : frames) {
        const double title = picture_title_time(f);
        ASSERT_FALSE(std::isnan(title)) << where << ": a picture at " << f.pts << " whose time code cannot be read";
        ASSERT_NEAR(f.pts, title, kFrame / 2) << where << ": the picture of title time " << title;
    }
}

const SubtitleRecord* cue_shown(const std::vector<SubtitleRecord>& subtitles, double cue) {
    for (const SubtitleRecord& s : subtitles)
        if (s.bitmap_width > 0 && std::fabs(s.start - cue) < 2.0) return &s;
    return nullptr;
}

// Played through: every picture at its title time, every cue (those of clips 2 and 3 after the
// boundaries at 30 and 50 s) at its title time. The sound plays four times as fast as real time.
TEST(BlurayTitleTime, PicturesAndCuesOfEveryClipComeAtTheirTitleTimes) {
    RecordingHost::Options options;
    options.keep_luma = true;
    options.audio.speed = 4.0;
    Player player(options);
    ASSERT_EQ(player.hosted.open(disc()), OVRA_OK);
    ASSERT_EQ(ovra_select_subtitle_track(player.get(), 0), OVRA_OK);
    player.hosted.play();
    std::vector<SubtitleRecord> subtitles;
    size_t pictures = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + 150s;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
        Recording r = player.host().take();  // the pictures' luma would hold 100 MB at the end
        expect_pictures_at_their_times(r.video_frames, "played through");
        pictures += r.video_frames.size();
        subtitles.insert(subtitles.end(), r.subtitles.begin(), r.subtitles.end());
        for (int32_t state : r.states) ended |= state == OVRA_STATE_COMPLETED || state == OVRA_STATE_ERROR;
        if (HasFatalFailure()) break;
    }
    player.hosted.stop();
    EXPECT_TRUE(ended);
    EXPECT_GT(pictures, 24u * 75 / 2) << "most pictures of the 75 s";
    for (double cue : kCues) {
        const SubtitleRecord* shown = cue_shown(subtitles, cue);
        ASSERT_NE(shown, nullptr) << "the cue of " << cue << " s never showed";
        EXPECT_NEAR(shown->start, cue, kFrame) << "the cue of " << cue << " s";
    }
}

// A seek into each clip: the first picture is the one at the target (the keyframe before it is
// decoded, not shown) with its own title time, and the next cue shows at its title time.
TEST(BlurayTitleTime, ASeekIntoAClipShowsItsPicturesAndCuesAtTheirTitleTimes) {
    RecordingHost::Options options;
    options.keep_luma = true;
    options.video_frame_time = kShowingTime;
    Player player(options);
    ASSERT_EQ(player.hosted.open(disc()), OVRA_OK);
    ASSERT_EQ(ovra_select_subtitle_track(player.get(), 0), OVRA_OK);
    player.hosted.play();
    ASSERT_TRUE(player.clock_past(0.5));
    struct Target {
        double seconds;
        double next_cue;
    };
    for (const Target target : {Target{40.3, 41}, Target{61.3, 62}, Target{46.3, 47}, Target{10.3, 11}}) {
        SCOPED_TRACE(target.seconds);
        player.host().take();
        const auto generation = static_cast<int64_t>(ovra_get_current_seek_generation(player.get()));
        ASSERT_EQ(ovra_seek(player.get(), target.seconds), OVRA_OK);
        player.host().reset_audio();  // as a host drops the sound queued before a seek
        ASSERT_TRUE(player.host().wait_until(
            [&](const Recording& r) {
                return !r.video_frames.empty() && r.video_frames.back().seek_generation > generation;
            },
            30s));
        ASSERT_TRUE(player.clock_past(target.next_cue + 0.5, 60s));
        const Recording r = player.host().take();
        ASSERT_FALSE(r.video_frames.empty());
        // The pictures of the new position: those of the latest seek generation.
        std::vector<VideoFrameRecord> landed;
        for (const VideoFrameRecord& f : r.video_frames)
            if (f.seek_generation == r.video_frames.back().seek_generation) landed.push_back(f);
        expect_pictures_at_their_times(landed, "after the seek");
        ASSERT_FALSE(landed.empty());
        EXPECT_NEAR(picture_title_time(landed.front()), target.seconds, kFrame)
            << "the first picture is the target's, not the keyframe's before it";
        const SubtitleRecord* shown = cue_shown(r.subtitles, target.next_cue);
        ASSERT_NE(shown, nullptr) << "the cue of " << target.next_cue << " s never showed";
        EXPECT_NEAR(shown->start, target.next_cue, kFrame);
    }
    player.hosted.stop();
}

// The disc served over loopback HTTP with a gate: while closed, every range request waits (the
// reader stalls as on a dead link) until it opens.
class GatedDisc {
  public:
    GatedDisc() : server_(options()) {
        std::ifstream in(disc(), std::ios::binary);
        image_.assign(std::istreambuf_iterator<char>(in), {});
        server_.on("GET", "/clips3.iso", [this](const ovidra::testing::RecordedRequest& r) { return answer(r); });
    }
    ~GatedDisc() { open(); }
    std::string url() const { return server_.url("/clips3.iso"); }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            closed_ = false;
        }
        changed_.notify_all();
    }
    int held() {
        std::lock_guard lock(mutex_);
        return held_;
    }

  private:
    static ovidra::testing::FakeServer::Options options() {
        ovidra::testing::FakeServer::Options o;
        o.lifetime = 280s;
        return o;
    }
    ovidra::testing::Reply answer(const ovidra::testing::RecordedRequest& r) {
        {
            std::unique_lock lock(mutex_);
            ++held_;
            changed_.wait_for(lock, 120s, [this] { return !closed_; });
            --held_;
        }
        const auto size = static_cast<long long>(image_.size());
        long long first = 0, last = size - 1;
        ovidra::testing::Reply reply;
        reply.content_type = "application/octet-stream";
        reply.headers.emplace_back("Accept-Ranges", "bytes");
        if (std::sscanf(r.header("Range").c_str(), "bytes=%lld-%lld", &first, &last) >= 1) {
            last = std::min(last, size - 1);
            if (first >= size) return ovidra::testing::Reply{.status = 416, .body = ""};
            reply.status = 206;
            reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                            "/" + std::to_string(size));
        }
        reply.body = image_.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
        return reply;
    }
    std::string image_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    int held_ = 0;
    ovidra::testing::FakeServer server_;
};

// Waits until the reader is held at the closed link and no picture came for 3 s (longer than
// the 2 s without a picture after which a remote disc's short queue means Buffering).
bool pictures_stop_at_the_stall(Player& player, GatedDisc& remote) {
    auto last_picture = std::chrono::steady_clock::now();
    const auto deadline = last_picture + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        if (!player.host().take().video_frames.empty()) {
            last_picture = std::chrono::steady_clock::now();
        } else if (remote.held() > 0 && std::chrono::steady_clock::now() - last_picture > 3s) {
            return true;
        }
    }
    return false;
}

struct SwitchCase {
    const char* name;
    bool paused;
    bool buffering;
};

// Named by its state, so that the listed test names stay the same from one build to the next.
void PrintTo(const SwitchCase& c, std::ostream* out) { *out << c.name; }

class BlurayTitleTimeSwitch : public ::testing::TestWithParam<SwitchCase> {};

// The reader runs about 10 s ahead of the picture. Switched from the AC-3 track to the DTS one
// at 21 s (the reader then in clip 2): from a second after the switch on, every burst heard is
// the DTS track's and is heard at its title time (within 40 ms), as is every picture.
TEST_P(BlurayTitleTimeSwitch, TheNewTrackSoundsWithThePicture) {
    const SwitchCase c = GetParam();
    RecordingHost::Options options;
    options.keep_audio_mix = true;
    options.keep_luma = true;
    options.video_frame_time = kShowingTime;
    std::optional<GatedDisc> remote;  // outlives the player
    if (c.buffering) remote.emplace();
    Player player(options);
    if (c.buffering) {
        FfiOpenContext context{};
        context.source_kind = "originFile";
        context.access_mode = "directRead";
        const std::string url = remote->url();
        context.read_url = url.c_str();
        context.cache_quota_bytes = 2 << 20;  // a small window: the reader asks for the disc as it plays
        ASSERT_EQ(ovra_open_with_context(player.get(), &context), OVRA_OK);
    } else {
        ASSERT_EQ(player.hosted.open(disc()), OVRA_OK);
    }
    player.hosted.play();
    ASSERT_TRUE(player.clock_past(21.0));
    // Buffering: the link stalls until the queued pictures ran out; the player goes Buffering when
    // the reader's blocked read returns (the link is back) and leaves it once 32 pictures are
    // queued again, a few milliseconds later. The track is switched from the host's Buffering
    // callback, on the reader's thread: in Buffering, with the reader held, as on a link that
    // keeps stalling.
    struct SwitchedInBuffering {
        std::atomic<bool> done{false};
        std::atomic<int32_t> result{-1};
        std::atomic<uint32_t> state_before{0}, state_after{0};
        std::atomic<double> at{0};
    };
    const auto buffered = std::make_shared<SwitchedInBuffering>();
    if (c.buffering) {
        remote->close();
        ASSERT_TRUE(pictures_stop_at_the_stall(player, *remote));
        player.host().take();
        player.host().reset_audio();  // as the program drops the old track's queued sound
        player.host().call_on_state(OVRA_STATE_BUFFERING, [buffered](OvraPlayer* p) {
            buffered->state_before = ovra_get_state(p);
            buffered->at = ovra_get_current_time(p);
            buffered->result = ovra_select_audio_track(p, 1);
            buffered->state_after = ovra_get_state(p);
            buffered->done = true;
        });
        remote->open();
        ASSERT_TRUE(player.host().wait_until([&](const Recording&) { return buffered->done.load(); }, 60s))
            << "the player never went Buffering";
        ASSERT_EQ(buffered->result.load(), OVRA_OK);
        EXPECT_EQ(buffered->state_before.load(), static_cast<uint32_t>(OVRA_STATE_BUFFERING));
        EXPECT_EQ(buffered->state_after.load(), static_cast<uint32_t>(OVRA_STATE_BUFFERING));
    }
    if (c.paused) {
        ovra_pause(player.get());
        ASSERT_TRUE(player.host().wait_for_state(OVRA_STATE_PAUSED, 10s));
        std::this_thread::sleep_for(300ms);
    }
    const double at = c.buffering ? buffered->at.load() : ovra_get_current_time(player.get());
    if (!c.buffering) {
        player.host().take();
        player.host().reset_audio();  // as the program drops the old track's queued sound
        ASSERT_EQ(ovra_select_audio_track(player.get(), 1), OVRA_OK);
    }
    if (c.paused) player.hosted.play();
    ASSERT_TRUE(player.clock_past(at + 5.0, 60s));
    const Recording r = player.host().take();

    std::vector<VideoFrameRecord> later;
    for (const VideoFrameRecord& f : r.video_frames)
        if (f.pts >= at + 1.0) later.push_back(f);
    expect_pictures_at_their_times(later, "after the switch");
    const AudioFrameRecord* first_new = nullptr;
    for (const AudioFrameRecord& f : r.audio_frames)
        if (f.track_index == 1 && !first_new) first_new = &f;
    ASSERT_NE(first_new, nullptr) << "the new track was never heard";
    EXPECT_GE(first_new->pts, at - 0.05) << "the new sound starts where the picture is, not before it";
    EXPECT_LT(first_new->pts, at + 1.0);
    const std::vector<Burst> heard = bursts_in(r.audio_frames);
    int dts = 0;
    for (const Burst& b : heard) {
        if (b.at < at + 1.0) continue;
        EXPECT_TRUE(b.dts()) << "a burst of the old track at " << b.at;
        EXPECT_NEAR(b.at, b.title, 0.04) << "the burst of title second " << b.title;
        dts += b.dts() ? 1 : 0;
    }
    player.hosted.stop();
    EXPECT_GE(dts, 3) << "the new track is heard from a second after the switch (at " << at << " s)";
}

INSTANTIATE_TEST_SUITE_P(BlurayTitleTime, BlurayTitleTimeSwitch,
                         ::testing::Values(SwitchCase{"playing", false, false}, SwitchCase{"paused", true, false},
                                           SwitchCase{"buffering", false, true}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
