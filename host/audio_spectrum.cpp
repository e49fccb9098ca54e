/*
 * Turns interleaved 16-bit sound into sixteen band levels, an energy and a peak, each from 0 to 1.
 * Measuring touches no shared state, so the audio output runs it outside its spectrum lock and
 * takes the lock again only to blend the reading into the smoothed state. That state is what goes
 * out as JSON.
 */
#include "host/audio_spectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "host/json_numbers.h"

namespace ovidra::coreovra {

namespace {

constexpr std::array<float, kSpectrumBands> kBandCentresHz = {60,   90,   140,  220,  340,  520,   800,   1200,
                                                              1800, 2700, 4000, 5800, 8000, 11000, 14000, 17000};
constexpr std::size_t kMaxFrames = 512;

// The Hann window halves a sine's amplitude on average, so the factor 4 / N brings a full-scale
// sine at this frequency back to about 1.
float goertzel_magnitude(const std::vector<float>& window, float frequency, float sample_rate) {
  const float c = 2.0f * std::cos(2.0f * std::numbers::pi_v<float> * frequency / sample_rate);
  float s1 = 0.0f;
  float s2 = 0.0f;
  for (float w : window) {
    const float s = w + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  // Rounding can leave this slightly below zero, hence the floor before the root.
  const float power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 4.0f * std::sqrt(std::max(power, 0.0f)) / float(window.size());
}

float smooth(float old_value, float new_value, float rising, float falling) {
  return old_value + (new_value - old_value) * (new_value > old_value ? rising : falling);
}

}  // namespace

SpectrumReading measure_spectrum(const std::int16_t* samples, std::size_t count, std::uint32_t channels,
                                 float sample_rate) {
  SpectrumReading reading;
  // At least eight frames also keep the window's divisor n - 1 above zero.
  if (channels == 0 || count < 8 * std::size_t(channels) || !(sample_rate > 0.0f) || !std::isfinite(sample_rate)) {
    return reading;
  }
  const std::size_t frames = count / channels;
  const std::size_t n = std::min(frames, kMaxFrames);
  // Takes the newest frames: of 1024 stereo frames, reading starts at sample 1024.
  const std::int16_t* first = samples + (frames - n) * channels;
  std::vector<float> window(n);
  double sum_squares = 0.0;
  float peak = 0.0f;
  for (std::size_t k = 0; k < n; ++k) {
    float sum = 0.0f;
    for (std::uint32_t c = 0; c < channels; ++c) sum += float(first[k * channels + c]);
    const float m = sum / (float(channels) * 32767.0f);
    sum_squares += double(m) * double(m);
    peak = std::max(peak, std::fabs(m));
    const float hann = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * float(k) / float(n - 1));
    window[k] = m * hann;
  }
  for (std::size_t b = 0; b < kSpectrumBands; ++b) {
    float v = 0.0f;
    for (float factor : {0.82f, 1.0f, 1.22f}) {
      // Stays below half the sample rate: at 8000 Hz the bands from 5800 up all probe 3600 Hz and
      // read alike.
      const float frequency = std::min(kBandCentresHz[b] * factor, 0.45f * sample_rate);
      v = std::max(v, goertzel_magnitude(window, frequency, sample_rate));
    }
    // The log curve lifts quiet sound: 0.1 gives about 0.37, while 0 and 1 stay put.
    reading.bands[b] = std::clamp(std::log(1.0f + 22.0f * v) / std::log(23.0f), 0.0f, 1.0f);
  }
  const float rms = float(std::sqrt(sum_squares / double(n)));
  reading.energy = std::clamp(std::log(1.0f + 18.0f * rms) / std::log(19.0f), 0.0f, 1.0f);
  // A sample of -32768 divided by 32767 lands just above 1.
  reading.peak = std::clamp(peak, 0.0f, 1.0f);
  return reading;
}

void blend_spectrum(SpectrumState& state, const SpectrumReading& reading) {
  for (std::size_t b = 0; b < kSpectrumBands; ++b)
    state.bands[b] = smooth(state.bands[b], reading.bands[b], 0.68f, 0.24f);
  state.energy = smooth(state.energy, reading.energy, 0.72f, 0.22f);
  state.peak = smooth(state.peak, reading.peak, 0.82f, 0.18f);
  // Rises once per blended reading, even when the levels stay the same.
  ++state.sequence;
}

json::Value spectrum_json(const SpectrumState& state) {
  json::Value bands = json::Value::array();
  for (float band : state.bands) bands.push_back(f32_or_null(band));
  return json::Value{
      {"bands", std::move(bands)},
      {"energy", f32_or_null(state.energy)},
      {"peak", f32_or_null(state.peak)},
      {"sequence", state.sequence},
  };
}

}  // namespace ovidra::coreovra
