// The reads around a seek, locally and over the loopback server: a seek admitted while the read
// thread is inside a packet read lets that read finish its sample (FFmpeg tells of a sample read
// short in its own log: its MP4 reader hands the cut sample on as a corrupt packet, the rest of it
// gone, and the H.264 parser finds a NAL unit longer than what is left), and a transport seek
// reads from far enough before its target to show it, near the start and between keyframes far
// apart.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "core/tests/playback/playback_media.h"
#include "testing/http/fake_server.h"

namespace ovidra::playback_tests {
namespace {

// FFmpeg's lines about cut samples while the object lives. FFmpeg's log callback is the process's:
// one collector at a time, and the core's own filter is installed again at the end.
class CutSampleLines {
  public:
    CutSampleLines() {
        std::lock_guard lock(mutex());
        self() = this;
        av_log_set_callback(&CutSampleLines::collect);
    }
    ~CutSampleLines() {
        ovra_global_init();
        std::lock_guard lock(mutex());
        self() = nullptr;
    }
    CutSampleLines(const CutSampleLines&) = delete;
    CutSampleLines& operator=(const CutSampleLines&) = delete;

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex());
        return lines_;
    }

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static CutSampleLines*& self() {
        static CutSampleLines* current = nullptr;
        return current;
    }
    static void collect(void*, int level, const char* format, va_list args) {
        if (level > AV_LOG_WARNING || !format) return;
        char line[512];
        std::vsnprintf(line, sizeof line, format, args);
        if (!std::strstr(line, "Packet corrupt") && !std::strstr(line, "Invalid NAL unit size")) return;
        std::string text(line);
        std::lock_guard lock(mutex());
        if (self()) self()->lines_.push_back(std::move(text));
    }

    std::vector<std::string> lines_;
};

bool shows_generation(const Recording& r, uint64_t generation) {
    for (const auto& f : r.video_frames)
        if (static_cast<uint64_t>(f.seek_generation) == generation) return true;
    return false;
}

TEST(SeekReads, SeeksWhilePlayingNeverCutASampleReadShort) {
    FakeServer server;
    server.serve_file("/media/network.mp4", playback_media("network.mp4"), "video/mp4");
    for (const std::string& url : {playback_media("network.mp4"), server.url("/media/network.mp4")}) {
        SCOPED_TRACE(url);
        CutSampleLines cut;
        HostedPlayer p(testing::test_config(), host_never_blocking());
        ASSERT_EQ(p.open(url), OVRA_OK);
        p.play();
        ASSERT_TRUE(p.host().wait_for_video_frames(1, 20s));
        std::mt19937 random(58);
        std::uniform_real_distribution<double> draw(0.5, 19.0);
        for (int i = 0; i < 40; ++i) {
            const FfiSeekAdmissionReceiptV1 a = admit(p.get(), draw(random));
            p.host().reset_audio();
            ASSERT_TRUE(
                p.host().wait_until([&](const Recording& r) { return shows_generation(r, a.seek_generation); }, 20s))
                << "seek " << i;
            p.host().clear();
        }
        const std::vector<std::string> lines = cut.lines();
        EXPECT_TRUE(lines.empty()) << lines.size() << " lines, the first: " << lines.front();
    }
}

// Plays `file` locally and from the server and seeks it to each target in turn: every seek shows a
// picture, and its first lies in [target - 0.1, target + `after`).
void expect_seeks_show_their_targets(const std::string& file, std::initializer_list<double> targets, double after,
                                     const char* why) {
    FakeServer server;
    server.serve_file("/media/" + file, playback_media(file), "video/mp2t");
    for (const std::string& url : {playback_media(file), server.url("/media/" + file)}) {
        SCOPED_TRACE(url);
        HostedPlayer p(testing::test_config(), host_never_blocking());
        ASSERT_EQ(p.open(url), OVRA_OK);
        p.play();
        ASSERT_TRUE(p.host().wait_for_video_frames(1, 20s));
        for (const double target : targets) {
            SCOPED_TRACE(target);
            const FfiSeekAdmissionReceiptV1 a = admit(p.get(), target);
            p.host().reset_audio();
            ASSERT_TRUE(
                p.host().wait_until([&](const Recording& r) { return shows_generation(r, a.seek_generation); }, 20s));
            for (const auto& f : p.host().snapshot().video_frames) {
                if (static_cast<uint64_t>(f.seek_generation) != a.seek_generation) continue;
                EXPECT_GE(f.pts, target - 0.1);
                EXPECT_LT(f.pts, target + after) << why;
                break;
            }
            p.host().clear();
        }
    }
}

// A transport stream with a keyframe every 2 s, sought to targets closer to its start than the
// seek's preroll (2.5 s): the search for a time lands after it, on the keyframe that follows, so
// each seek reads from the very start and shows a picture from before the next keyframe.
TEST(SeekReads, ATransportSeekCloserToTheStartThanItsPrerollShowsItsTarget) {
    expect_seeks_show_their_targets("gop_2s.ts", {5.0, 2.2, 0.3, 4.0, 1.2, 2.5, 0.1}, 1.0,
                                    "decoded from before the target, not from the keyframe after it");
}

// A transport stream with a keyframe every 6 s, sought between its keyframes: the search for a
// time lands on whatever picture lies there, and only the keyframe before it lets the seek show
// its target; the one after lies past what the seek accepts.
TEST(SeekReads, ATransportSeekBetweenDistantKeyframesShowsItsTarget) {
    expect_seeks_show_their_targets("gop_6s.ts", {4.0, 9.5, 7.0, 3.2, 10.4}, 0.5,
                                    "decoded from the keyframe before the target");
}

// The same between keyframes when the bytes are spread unevenly (noise, then a flat colour): the
// byte the mean rate gives a time lies seconds away from it, and such a start is searched by time.
TEST(SeekReads, ATransportSeekWhoseBytesAreUnevenShowsItsTarget) {
    expect_seeks_show_their_targets("gop_6s_uneven.ts", {15.0, 4.0, 9.5, 17.5, 13.0, 7.0}, 0.5,
                                    "decoded from the keyframe before the target");
}

}  // namespace
}  // namespace ovidra::playback_tests
