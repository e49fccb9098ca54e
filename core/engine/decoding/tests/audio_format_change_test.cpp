// Audio streams whose channel layout, rate or sample format changes half-way: the lane must follow
// each change with a resampler built for the new input, and every channel must carry what a
// fresh decode of the same second carries (each input channel holds a tone of its own).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/decoding/audio_lane.h"
#include "core/engine/decoding/tests/lane_driver.h"
#include "testing/paths/build_paths.h"

namespace ovra::decoding {
namespace {

using testing::AudioRecord;
using testing::LaneDriver;
using testing::MediaFile;

std::string track_media(const std::string& name) {
    return ovidra::testing::build_path(OVIDRA_TRACK_MEDIA_DIR) + "/" + name;
}

// The tones of generate_track_media.sh, by input channel.
constexpr double kFrontLeft = 300, kFrontRight = 500, kCentre = 700, kLfe = 60, kRearLeft = 1100, kRearRight = 1300;
const std::vector<double> kAllTones = {kFrontLeft, kFrontRight, kCentre, kLfe, kRearLeft, kRearRight};
// A generated tone's amplitude (the sine source's 1/8 of full scale).
constexpr double kToneLevel = 0.125;

std::vector<AudioRecord> decode(const std::string& path, bool bluray_disc) {
    MediaFile file(path);
    EXPECT_TRUE(file.ok()) << path;
    if (!file.ok()) return {};
    const int index = file.stream_of(AVMEDIA_TYPE_AUDIO);
    LaneDriver driver;
    AudioBackpressure backpressure;
    AudioLane lane(driver.host, driver.queue, backpressure);
    AudioLaneConfig config;
    config.bluray_disc = bluray_disc;
    {
        std::lock_guard<ovra::engine::RankedMutex> lock(lane.decoder_lock);
        EXPECT_EQ(lane.open(file.stream(index), index, 0, config), 0) << path;
    }
    driver.queue_stream(file, index);
    driver.run([&] { lane.run(); });
    EXPECT_TRUE(driver.host.drain_ok) << path;
    return driver.host.audio;
}

// One second of the output, seen from its middle half.
struct Window {
    int rate = 0;
    int channels = 0;
    // Amplitude of each tone on each output channel, as a fraction of full scale.
    std::vector<std::map<double, double>> levels;
};

Window measure(const std::vector<AudioRecord>& frames, double from, double to) {
    Window w;
    std::vector<std::map<double, std::complex<double>>> sums;
    // The phase follows the sample count: frames are contiguous, while a container's timestamps
    // may not count in the new rate's samples.
    long samples = 0;
    for (const AudioRecord& f : frames) {
        if (f.pts < from || f.pts > to) continue;
        if (w.rate == 0) {
            w.rate = f.rate;
            w.channels = f.channels;
            sums.resize(static_cast<size_t>(f.channels));
        }
        EXPECT_EQ(f.rate, w.rate) << "one format inside a second, at " << f.pts;
        EXPECT_EQ(f.channels, w.channels) << "at " << f.pts;
        if (f.rate != w.rate || f.channels != w.channels) continue;
        const size_t count = f.samples.size() / static_cast<size_t>(f.channels);
        for (size_t n = 0; n < count; ++n) {
            const double t = static_cast<double>(samples + static_cast<long>(n)) / f.rate;
            for (size_t c = 0; c < sums.size(); ++c) {
                const double x = f.samples[n * sums.size() + c] / 32768.0;
                for (double tone : kAllTones) sums[c][tone] += x * std::polar(1.0, -2 * M_PI * tone * t);
            }
        }
        samples += static_cast<long>(count);
    }
    EXPECT_GT(samples, w.rate / 4) << "output between " << from << " and " << to;
    w.levels.resize(sums.size());
    for (size_t c = 0; c < sums.size(); ++c)
        for (const auto& [tone, sum] : sums[c])
            w.levels[c][tone] = samples ? 2.0 * std::abs(sum) / static_cast<double>(samples) : 0.0;
    return w;
}

// The first `count` seconds of a stream, each measured from the stream's start.
std::vector<Window> seconds_of(const std::vector<AudioRecord>& frames, int count) {
    std::vector<Window> windows;
    for (int i = 0; i < count && !frames.empty(); ++i)
        windows.push_back(measure(frames, frames.front().pts + i + 0.25, frames.front().pts + i + 0.75));
    return windows;
}

// A one-second segment decoded alone by a fresh lane, once per segment and output kind.
const Window& fresh(const std::string& name, bool bluray_disc) {
    static std::map<std::pair<std::string, bool>, Window> decoded;
    auto key = std::make_pair(name, bluray_disc);
    auto found = decoded.find(key);
    if (found == decoded.end())
        found = decoded.emplace(key, seconds_of(decode(track_media(name), bluray_disc), 1).at(0)).first;
    return found->second;
}

void expect_same_output(const Window& actual, const Window& fresh, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(actual.rate, fresh.rate);
    ASSERT_EQ(actual.channels, fresh.channels);
    for (size_t c = 0; c < fresh.levels.size(); ++c)
        for (const auto& [tone, level] : fresh.levels[c])
            EXPECT_NEAR(actual.levels[c].at(tone), level, 0.1 * kToneLevel)
                << "channel " << c << ", tone " << tone << " Hz";
}

// Which tones each output channel must carry: stereo folds the fronts, centre and rears (no
// LFE); a Blu-ray disc keeps every input channel on its own output channel.
void expect_tones(const Window& w, const std::vector<std::vector<double>>& per_channel, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(static_cast<size_t>(w.channels), per_channel.size());
    for (size_t c = 0; c < per_channel.size(); ++c) {
        for (double tone : kAllTones) {
            const bool wanted = std::find(per_channel[c].begin(), per_channel[c].end(), tone) != per_channel[c].end();
            const double level = w.levels[c].at(tone);
            if (wanted) {
                EXPECT_GT(level, 0.2 * kToneLevel) << "channel " << c << " lacks " << tone << " Hz";
                EXPECT_LT(level, 1.1 * kToneLevel) << "channel " << c << ", " << tone << " Hz";
            } else {
                EXPECT_LT(level, 0.02 * kToneLevel) << "channel " << c << " carries " << tone << " Hz";
            }
        }
    }
}

const std::vector<std::vector<double>> kStereoOfSurround = {{kFrontLeft, kCentre, kRearLeft},
                                                            {kFrontRight, kCentre, kRearRight}};
const std::vector<std::vector<double>> kStereoOfThree = {{kFrontLeft, kCentre}, {kFrontRight, kCentre}};
const std::vector<std::vector<double>> kStereo = {{kFrontLeft}, {kFrontRight}};
const std::vector<std::vector<double>> kSurround = {{kFrontLeft}, {kFrontRight}, {kCentre},
                                                    {kLfe},       {kRearLeft},   {kRearRight}};
// Three channels go out in FFmpeg's default three-channel layout, 2.1: the centre folds into
// the fronts and the third channel (LFE) stays silent.
const std::vector<std::vector<double>> kThreeAsTwoOne = {{kFrontLeft, kCentre}, {kFrontRight, kCentre}, {}};

struct Change {
    const char* name;  // as generated: <codec>.<name>.<ext>
    const char* first;
    const char* second;
    // Expected channels from a file (folded to stereo) and from a Blu-ray disc.
    std::vector<std::vector<double>> file_first, file_second, disc_first, disc_second;
};

TEST(AudioFormatChange, EachSecondPlaysAsAFreshDecodeOfItWouldAcrossContainers) {
    const Change changes[] = {
        {"51_20", "s51", "s20", kStereoOfSurround, kStereo, kSurround, kStereo},
        {"51_30", "s51", "s30", kStereoOfSurround, kStereoOfThree, kSurround, kThreeAsTwoOne},
        {"20_51", "s20", "s51", kStereo, kStereoOfSurround, kStereo, kSurround},
        {"48k_44k", "s20", "s20_44k", kStereo, kStereo, kStereo, kStereo},
    };
    struct Container {
        const char* codec;
        const char* ext;
    };
    const Container containers[] = {{"ac3", "ac3"}, {"ac3", "ts"}, {"aac", "aac"}, {"aac", "ts"}};
    for (bool disc : {false, true}) {
        for (const Container& container : containers) {
            for (const Change& change : changes) {
                const std::string codec = container.codec;
                const std::string name = codec + "." + change.name + "." + container.ext;
                SCOPED_TRACE(name + (disc ? " from a Blu-ray disc" : " from a file"));
                const std::vector<Window> played = seconds_of(decode(track_media(name), disc), 2);
                ASSERT_EQ(played.size(), 2u);
                const auto segment = [&](const char* which) { return codec + "." + which + "." + codec; };
                expect_same_output(played[0], fresh(segment(change.first), disc), "first second");
                expect_same_output(played[1], fresh(segment(change.second), disc), "second second");
                expect_tones(played[0], disc ? change.disc_first : change.file_first, "first second");
                expect_tones(played[1], disc ? change.disc_second : change.file_second, "second second");
                if (std::string(change.name) == "48k_44k") {
                    EXPECT_EQ(played[0].rate, 48000);
                    EXPECT_EQ(played[1].rate, 44100);
                }
            }
        }
    }
}

TEST(AudioFormatChange, BlurayLpcmFromSixteenToTwentyFourBitsKeepsItsLevel) {
    // The decoder's sample format turns from s16 to s32 at the same layout and rate.
    const std::vector<Window> played = seconds_of(decode(track_media("lpcm.s16_s24.m2ts"), true), 2);
    ASSERT_EQ(played.size(), 2u);
    expect_same_output(played[0], fresh("lpcm.s16.m2ts", true), "16 bits");
    expect_same_output(played[1], fresh("lpcm.s24.m2ts", true), "24 bits");
    expect_tones(played[0], kStereo, "16 bits");
    expect_tones(played[1], kStereo, "24 bits");
}

}  // namespace
}  // namespace ovra::decoding
