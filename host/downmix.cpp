/*
 * Folds interleaved 16-bit frames of three or more channels into a left and a right sample. Each
 * side is a weighted sum divided by the total of its weights, so with a centre gain of zero or
 * more the result stays within the range of its inputs.
 */
#include "host/downmix.h"

#include <algorithm>
#include <cmath>

namespace ovidra::coreovra {

namespace {

// One side's weighted sum and the sum of its weights, for frame `f` of `channels` channels;
// `left` picks the side.
std::pair<double, double> side_sum(const std::int16_t* f, std::uint32_t channels, bool left, double g) {
  const double front = left ? f[0] : f[1];
  switch (channels) {
    case 3:
      return {front + g * f[2], 1.0 + g};
    case 4:
      // Four channels have no centre here, so the centre gain has no effect.
      return {front + 0.707 * (left ? f[2] : f[3]), 1.707};
    case 5:
      return {front + g * f[2] + 0.707 * (left ? f[3] : f[4]), 1.0 + g + 0.707};
    case 6:
      return {front + g * f[2] + 0.35 * f[3] + 0.707 * (left ? f[4] : f[5]), 1.0 + g + 1.057};
    case 7:
      return {front + g * f[2] + 0.35 * f[3] + 0.5 * f[4] + 0.707 * (left ? f[5] : f[6]), 1.0 + g + 1.557};
    // Taken for eight channels or more; those past the eighth are not read.
    default:
      return {front + g * f[2] + 0.35 * f[3] + 0.5 * (left ? f[4] : f[5]) + 0.707 * (left ? f[6] : f[7]),
              1.0 + g + 1.557};
  }
}

std::int16_t to_sample(double value) {
  return std::int16_t(std::clamp(std::round(value), -32768.0, 32767.0));  // halves away from zero
}

}  // namespace

std::optional<DownmixedAudio> downmix_to_stereo(const std::int16_t* samples, std::size_t byte_count,
                                                std::uint32_t channels, float centre_gain) {
  // With 6 channels a frame takes 12 bytes: 24 bytes are two frames, 26 are refused.
  if (channels == 0 || byte_count == 0 || byte_count % (2 * std::size_t(channels)) != 0) return std::nullopt;
  const std::size_t count = byte_count / 2;
  if (channels <= 2) return DownmixedAudio{{samples, samples + count}, channels};

  const std::size_t frames = count / channels;
  const double g = 0.707 * double(centre_gain);
  DownmixedAudio out{std::vector<std::int16_t>(frames * 2), 2};
  for (std::size_t i = 0; i < frames; ++i) {
    const std::int16_t* frame = samples + i * channels;
    for (bool left : {true, false}) {
      const auto [sum, weights] = side_sum(frame, channels, left, g);
      // With 6 channels and a centre gain of 1 the divisor is 2.764, so 10000 in the left channel
      // alone gives 3618.
      out.samples[i * 2 + (left ? 0 : 1)] = to_sample(sum / std::max(weights, 1.0));
    }
  }
  return out;
}

}  // namespace ovidra::coreovra
