// The live audio spectrum of what plays: 16 band levels, an overall energy and a peak, each 0 .. 1
// and smoothed over time, measured on processed output buffers.
//
// measure_spectrum() is pure: the last ≤512 frames of a buffer, mono-mixed, Hann-windowed, three
// Goertzel probes per band. blend_spectrum() folds one measurement into the smoothed state. The
// state itself lives in the audio output under its own lock (audio_output.h), which decides when
// to measure (only while polled, every sixth buffer).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/json/value.h"
#include "common/runtime/clock.h"

namespace ovidra::coreovra {

inline constexpr std::size_t kSpectrumBands = 16;

struct SpectrumReading {
  std::array<float, kSpectrumBands> bands{};
  float energy = 0.0f;
  float peak = 0.0f;
};

struct SpectrumState {
  std::optional<runtime::MonotonicTime> active_until;
  std::array<float, kSpectrumBands> bands{};
  std::uint64_t buffers_seen = 0;
  std::uint64_t sequence = 0;
  float energy = 0.0f;
  float peak = 0.0f;
};

// All zeros for buffers it cannot use (no channels, fewer than 8 frames, bad rate).
SpectrumReading measure_spectrum(const std::int16_t* samples, std::size_t count, std::uint32_t channels,
                                 float sample_rate);
void blend_spectrum(SpectrumState& state, const SpectrumReading& reading);

// The page's answer: {"bands", "energy", "peak", "sequence"}; non-finite numbers are null.
json::Value spectrum_json(const SpectrumState& state);

}  // namespace ovidra::coreovra
