// Folding decoded audio of three or more channels down to stereo for the output queue, with the
// sound mode's centre gain; one or two channels pass unchanged. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace ovidra::coreovra {

struct DownmixedAudio {
  std::vector<std::int16_t> samples;
  std::uint32_t channels = 0;
};

// Nothing for an empty input or one that is not a whole number of frames.
std::optional<DownmixedAudio> downmix_to_stereo(const std::int16_t* samples, std::size_t byte_count,
                                                std::uint32_t channels, float centre_gain);

}  // namespace ovidra::coreovra
