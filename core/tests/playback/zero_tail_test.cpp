// Local files whose bytes end in, or are broken by, a long run of zeros (an interrupted,
// preallocated download): the player plays what the file holds and ends, fast and without
// taking the process down, and reports the duration of the sound that is there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/tests/playback/playback_media.h"

namespace ovidra::playback_tests {
namespace {

namespace fs = std::filesystem;

class ZeroTailTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("ovidra-zero-tail-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A copy of `media` made `size` bytes long with zeros (sparse: nothing is written).
    std::string with_zero_tail(const std::string& media, int64_t size) {
        const fs::path copy = folder_ / fs::path(media).filename();
        fs::copy_file(media, copy, fs::copy_options::overwrite_existing);
        fs::resize_file(copy, static_cast<uintmax_t>(size));
        return copy.string();
    }

    // `media`, then zeros up to `hole_end`, then `media` again.
    std::string with_zero_hole(const std::string& media, int64_t hole_end) {
        const std::string copy = with_zero_tail(media, hole_end);
        std::ifstream in(media, std::ios::binary);
        std::ofstream out(copy, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(hole_end);
        out << in.rdbuf();
        return copy;
    }

    fs::path folder_;
};

constexpr int64_t kMiB = int64_t{1} << 20;

// Opens and plays `url` to its end; the wall time it took.
std::chrono::milliseconds play_through(HostedPlayer& p, const std::string& url, double* duration) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(p.open(url), OVRA_OK) << url;
    *duration = ovra_get_duration(p.get());
    p.play();
    EXPECT_TRUE(p.host().wait_until(
        [](const Recording& r) {
            // An error's state can come before its record.
            return r.last_state() == OVRA_STATE_COMPLETED || (r.last_state() == OVRA_STATE_ERROR && !r.errors.empty());
        },
        60s))
        << url;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
}

TEST_F(ZeroTailTest, AFileEndingInZerosPlaysItsSoundForItsOwnDurationAndCompletes) {
    struct Case {
        std::string media;
        double seconds;
        int64_t size;
    };
    const Case cases[] = {
        {shared_media("audio.flac"), 10.0, 600 * kMiB},          // the FLAC parser aborts past 512 MiB
        {playback_media("tone.wav"), 3.0, 600 * kMiB},           // the WAV header scan walks every zero
        {playback_media("tone_no_index.mp3"), 3.0, 100 * kMiB},  // duration from the size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.media);
        HostedPlayer p(testing::test_config(), host_at_speed(4.0));
        double duration = 0.0;
        play_through(p, with_zero_tail(c.media, c.size), &duration);
        EXPECT_NEAR(duration, c.seconds, 0.5);
        const Recording r = p.host().snapshot();
        EXPECT_EQ(r.last_state(), OVRA_STATE_COMPLETED);
        EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
        ASSERT_FALSE(r.audio_frames.empty());
        EXPECT_NEAR(r.audio_frames.back().pts, c.seconds, 0.5);
    }
}

TEST_F(ZeroTailTest, ARunOfZerosInsideAFileEndsItsPlaybackInsteadOfBeingBuffered) {
    // Past the hole the file holds data again, so nothing is trimmed at the open: the read that
    // meets the hole must stop on its own, and the file is told as cut short.
    HostedPlayer p(testing::test_config(), host_at_speed(4.0));
    double duration = 0.0;
    const auto took = play_through(p, with_zero_hole(shared_media("audio.flac"), 600 * kMiB), &duration);
    EXPECT_LT(took, 30s);
    const Recording r = p.host().snapshot();
    ASSERT_FALSE(r.audio_frames.empty());
    EXPECT_GT(r.audio_frames.back().pts, 8.0);  // the sound before the hole
    if (r.last_state() == OVRA_STATE_ERROR) {
        ASSERT_FALSE(r.errors.empty());
        EXPECT_EQ(r.errors.back().code, OVRA_ERR_EOF) << r.errors.back().message;
    } else {
        EXPECT_EQ(r.last_state(), OVRA_STATE_COMPLETED);
    }
}

TEST_F(ZeroTailTest, ShortZeroPaddingAndNamesWithProtocolCharactersOpenAsBefore) {
    // Under the trim's minimum, nothing changes; over it, a name with commas and colons still opens.
    HostedPlayer p(testing::test_config(), host_at_speed(4.0));
    const std::string padded = with_zero_tail(playback_media("tone.wav"), 1 * kMiB);
    double duration = 0.0;
    play_through(p, padded, &duration);
    EXPECT_EQ(p.host().snapshot().last_state(), OVRA_STATE_COMPLETED);

    const fs::path odd = folder_ / "a,,b:c,end,1,,:d.flac";
    fs::rename(with_zero_tail(shared_media("audio.flac"), 64 * kMiB), odd);
    HostedPlayer q(testing::test_config(), host_at_speed(4.0));
    play_through(q, odd.string(), &duration);
    EXPECT_NEAR(duration, 10.0, 0.5);
    EXPECT_EQ(q.host().snapshot().last_state(), OVRA_STATE_COMPLETED);
}

}  // namespace
}  // namespace ovidra::playback_tests
