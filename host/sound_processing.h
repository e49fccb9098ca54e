// Sound modes and the equaliser: the shaping the host applies to every output buffer before it is
// queued — per-mode band offsets plus the user's 10-band equaliser as peaking filters, a bass
// shelf, stereo widening, night compression and a peak limiter, all faded with a 40 ms smoothing —
// and the centre-channel emphasis of the downmix.
//
// Pure functions over caller-owned state: AudioProcessingState lives in the audio output's queue
// state and is used under that lock; settings are copied out of their own lock first. While idle
// and at rest the processing returns at once, owns no filter memory and leaves samples
// bit-identical.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ovidra::coreovra {

inline constexpr std::size_t kEqualizerBands = 10;
inline constexpr float kEqualizerLimitDb = 12.0f;

// "original", "dialogue", "night", "deep-bass", "clear-voice", "surround" → 0 .. 5 (exact match).
std::optional<std::uint8_t> parse_sound_mode(std::string_view name);

// The downmix's centre gain a mode aims at (linear).
float sound_mode_centre_gain(std::uint8_t mode);

struct AudioProcessingSettings {
  std::array<float, kEqualizerBands> bands{};  // dB, each within ±12
  std::uint8_t mode = 0;
  bool equalizer_enabled = false;
};

struct AudioProcessingState {
  std::vector<std::pair<float, float>> peaking_state;  // band × channels + channel
  std::vector<std::pair<float, float>> shelf_state;    // per channel
  std::array<float, kEqualizerBands> band_gain_db{};
  float deep_bass_amount = 0.0f;
  float surround_amount = 0.0f;
  float night_amount = 0.0f;
  float peak_envelope = 0.0f;
  float limiter_gain = 1.0f;
};

// Shapes `count` interleaved samples in place (see the header note).
void process_samples(std::int16_t* samples, std::size_t count, std::uint32_t channels,
                     const AudioProcessingSettings& settings, AudioProcessingState& state, float sample_rate);

// One smoothing step of the centre gain towards `target` over `seconds` of audio.
float smooth_centre_gain(float current, float target, double seconds);

}  // namespace ovidra::coreovra
