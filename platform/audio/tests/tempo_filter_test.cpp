/*
 * Feeds a 440 Hz sine as interleaved 16-bit stereo through TempoFilter and checks what comes out:
 * the very same samples at rate 1, and about half as many frames at rate 2.
 */
#include "platform/audio/tempo_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace ovidra::audio {
namespace {

std::vector<std::int16_t> stereo_sine(int frames) {
  std::vector<std::int16_t> samples;
  for (int i = 0; i < frames; ++i) {
    const auto value = std::int16_t(std::lround(10000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * i / 48000.0)));
    samples.push_back(value);
    samples.push_back(value);
  }
  return samples;
}

TEST(TempoFilter, RateOnePassesSamplesThroughUntouched) {
  TempoFilter filter(48000, 2);
  const std::vector<std::int16_t> in = stereo_sine(4800);
  EXPECT_EQ(filter.process(in.data(), 4800), in);
}

TEST(TempoFilter, DoubleRateHalvesThePlayTime) {
  TempoFilter filter(48000, 2);
  filter.set_rate(2.0f);
  const std::vector<std::int16_t> in = stereo_sine(4800);
  std::size_t out_frames = 0;
  // The output is interleaved, so size() / 2 counts frames: 20 calls put in 96000, which rate 2
  // turns into 48000 at most.
  for (int i = 0; i < 20; ++i) out_frames += filter.process(in.data(), 4800).size() / 2;
  // 2 s in; about 1 s out, less what the filter still holds back.
  EXPECT_GT(out_frames, 40000u);
  EXPECT_LE(out_frames, 48000u);
}

}  // namespace
}  // namespace ovidra::audio
