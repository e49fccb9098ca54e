/*
 * Shapes each buffer in two stages. First the mode and the user's bands are turned into targets,
 * the stored amounts move a step towards them, and the filters are rebuilt from the result. Then
 * every frame passes through the shelf, the ten bands, a level cut, widening, night compression
 * and the limiter, in that order. Filter memory and gains carry over in the state, so one stream's
 * buffers must be passed in playing order with the same state. Once a switched-off effect has
 * faded out, the state is reset and later buffers pass untouched.
 */
#include "host/sound_processing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ovidra::coreovra {

namespace {

// A name's position is its mode number. The constants below, the centre gains and the rows of band
// offsets all rely on this order, so a new mode has to be added to each of them.
constexpr std::array<std::string_view, 6> kModeNames = {"original",  "dialogue",    "night",
                                                        "deep-bass", "clear-voice", "surround"};
constexpr std::uint8_t kNight = 2;
constexpr std::uint8_t kDeepBass = 3;
constexpr std::uint8_t kSurround = 5;

// Linear factors: 1.2589254 is +2 dB, 1.1220185 is +1 dB and 1.1885022 is +1.5 dB.
constexpr std::array<float, 6> kCentreGains = {1.0f, 1.2589254f, 1.1220185f, 1.0f, 1.1885022f, 1.0f};

constexpr std::array<float, kEqualizerBands> kBandCentresHz = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

// One row per mode, one column per band centre. The surround row is flat and the deep-bass row has
// no boost, because those modes work through the widening and the shelf.
constexpr std::array<std::array<float, kEqualizerBands>, 6> kModeOffsetsDb = {{
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {-2.5f, -2, -1.5f, -1, 0, 1.5f, 3, 2, 0, -1},
    {-2, -1, 0, 0.5f, 1, 1, 0.5f, 0, -1, -2},
    {0, 0, 0, -1, -1, 0, 0, 0, 0, 0},
    {-1, -1, -1, -2, -1, 0.5f, 2.5f, 1.5f, 0.5f, -0.5f},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
}};

constexpr float kSmoothingSeconds = 0.04f;
constexpr float kDeepBassShelfDb = 5.5f;
constexpr float kLimiterCeiling = 0.8912509f;  // -1 dBFS

// A second-order filter whose coefficients are already divided by a0; the defaults pass the input
// through. `z` is the memory of one filter on one channel and must not be shared, or the channels
// would bleed into each other.
struct Biquad {
  float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

  float run(float x, std::pair<float, float>& z) const {
    const float y = b0 * x + z.first;
    z.first = b1 * x - a1 * y + z.second;
    z.second = b2 * x - a2 * y;
    return y;
  }
};

// The centre is kept below half the sample rate, where the formula would break down: at 8000 Hz
// the 16 kHz band moves to 3600 Hz. At 0 dB the numerator and denominator are equal, so the band
// leaves the sound as it is.
Biquad peaking(float centre_hz, float gain_db, float sample_rate) {
  const float f0 = std::min(centre_hz, 0.45f * sample_rate);
  const float w0 = 2.0f * std::numbers::pi_v<float> * f0 / sample_rate;
  const float alpha = std::sin(w0) / (2.0f * 1.2f);
  const float a = std::pow(10.0f, gain_db / 40.0f);
  const float a0 = 1.0f + alpha / a;
  return {(1.0f + alpha * a) / a0, -2.0f * std::cos(w0) / a0, (1.0f - alpha * a) / a0, -2.0f * std::cos(w0) / a0,
          (1.0f - alpha / a) / a0};
}

// The standard shelf formula with a slope of 0.78, as 0.28205132 is 1/0.78 - 1. At 0 dB it is
// neutral too, which lets the shelf stay in the chain for every mode.
Biquad low_shelf(float gain_db, float sample_rate) {
  const float f0 = std::min(105.0f, 0.45f * sample_rate);
  const float w0 = 2.0f * std::numbers::pi_v<float> * f0 / sample_rate;
  const float a = std::pow(10.0f, gain_db / 40.0f);
  const float cw = std::cos(w0);
  const float alpha = std::sin(w0) / 2.0f * std::sqrt((a + 1.0f / a) * 0.28205132f + 2.0f);
  const float root = 2.0f * std::sqrt(a) * alpha;
  const float a0 = (a + 1) + (a - 1) * cw + root;
  return {a * ((a + 1) - (a - 1) * cw + root) / a0, 2 * a * ((a - 1) - (a + 1) * cw) / a0,
          a * ((a + 1) - (a - 1) * cw - root) / a0, -2 * ((a - 1) + (a + 1) * cw) / a0,
          ((a + 1) + (a - 1) * cw - root) / a0};
}

// An exponential fade only approaches its target, so small thresholds decide when it is over. The
// limiter must have recovered as well, or stopping would make the level jump.
bool at_rest(const AudioProcessingState& state) {
  const bool bands_flat =
      std::all_of(state.band_gain_db.begin(), state.band_gain_db.end(), [](float g) { return std::fabs(g) < 0.01f; });
  return bands_flat && state.night_amount < 0.001f && state.deep_bass_amount < 0.001f &&
         state.surround_amount < 0.001f && state.limiter_gain >= 0.999f;
}

std::int16_t to_sample(float y) {
  const float scaled = std::clamp(y, -1.0f, 1.0f) * 32767.0f;
  return std::int16_t(std::clamp(std::round(scaled), -32768.0f, 32767.0f));
}

}  // namespace

std::optional<std::uint8_t> parse_sound_mode(std::string_view name) {
  for (std::size_t i = 0; i < kModeNames.size(); ++i) {
    if (kModeNames[i] == name) return std::uint8_t(i);
  }
  return std::nullopt;
}

float sound_mode_centre_gain(std::uint8_t mode) { return mode < kCentreGains.size() ? kCentreGains[mode] : 1.0f; }

float smooth_centre_gain(float current, float target, double seconds) {
  const float a = 1.0f - std::exp(-float(seconds) / kSmoothingSeconds);
  return current + (target - current) * a;
}

void process_samples(std::int16_t* samples, std::size_t count, std::uint32_t channels,
                     const AudioProcessingSettings& settings, AudioProcessingState& state, float sample_rate) {
  // The negated comparison also rejects a NaN rate. A rejected buffer keeps its samples and leaves
  // the state unchanged.
  if (channels < 1 || channels > 2 || count < channels || !(sample_rate > 0.0f) || !std::isfinite(sample_rate)) {
    return;
  }
  const std::uint8_t mode = settings.mode < kModeOffsetsDb.size() ? settings.mode : 0;
  std::array<float, kEqualizerBands> targets{};
  // These three modes have effects outside the bands, so they count as active even when every band
  // target is 0.
  bool active = mode == kNight || mode == kDeepBass || mode == kSurround;
  for (std::size_t i = 0; i < kEqualizerBands; ++i) {
    const float user = settings.equalizer_enabled ? settings.bands[i] : 0.0f;
    // The limit applies to the sum: dialogue's +3 dB at 2 kHz with a user band of +12 dB gives 12,
    // not 15.
    targets[i] = std::clamp(kModeOffsetsDb[mode][i] + user, -kEqualizerLimitDb, kEqualizerLimitDb);
    active = active || std::fabs(targets[i]) >= 0.01f;
  }
  // Being inactive is not enough to stop: after a mode is switched off, buffers are still
  // processed until the amounts have faded.
  if (!active && at_rest(state)) return;

  // A trailing partial frame is left as it is: 5 stereo samples make 2 frames and the fifth is not
  // touched.
  const std::size_t frames = count / channels;
  // One fade step covers the whole buffer: 480 frames at 48 kHz last 10 ms and close about 22% of
  // the gap. Night is the exception and fades frame by frame below.
  const float a = 1.0f - std::exp(-(float(frames) / sample_rate) / kSmoothingSeconds);
  for (std::size_t i = 0; i < kEqualizerBands; ++i) state.band_gain_db[i] += (targets[i] - state.band_gain_db[i]) * a;
  state.deep_bass_amount += ((mode == kDeepBass ? 1.0f : 0.0f) - state.deep_bass_amount) * a;
  state.surround_amount += ((mode == kSurround ? 1.0f : 0.0f) - state.surround_amount) * a;
  const float night_target = mode == kNight ? 1.0f : 0.0f;

  // The vectors only grow, so the filter memory of the previous buffer survives; clearing it here
  // would click at each buffer's start.
  state.peaking_state.resize(std::max(state.peaking_state.size(), kEqualizerBands * channels));
  state.shelf_state.resize(std::max(state.shelf_state.size(), std::size_t(channels)));
  std::array<Biquad, kEqualizerBands> bands;
  for (std::size_t i = 0; i < kEqualizerBands; ++i) {
    bands[i] = peaking(kBandCentresHz[i], state.band_gain_db[i], sample_rate);
  }
  const float deep_bass = std::clamp(state.deep_bass_amount, 0.0f, 1.0f);
  const Biquad shelf = low_shelf(kDeepBassShelfDb * deep_bass, sample_rate);
  // The level is lowered by the largest single boost before the later stages. A full 5.5 dB shelf
  // with no higher band gives a factor of about 0.53.
  float headroom_db = kDeepBassShelfDb * deep_bass;
  for (float gain : state.band_gain_db) headroom_db = std::max(headroom_db, gain);
  const float pre_gain = std::pow(10.0f, -std::max(headroom_db, 0.0f) / 20.0f);

  // Time constants turned into per-frame factors: 50 ms for the night fade, 10 ms attack, 250 ms
  // release and 100 ms limiter recovery. `attack` and `release` are the share kept each frame, the
  // two `k_` values the share moved.
  const float k_night = 1.0f - std::exp(-1.0f / (0.05f * sample_rate));
  const float attack = std::exp(-1.0f / (0.01f * sample_rate));
  const float release = std::exp(-1.0f / (0.25f * sample_rate));
  const float k_limiter = 1.0f - std::exp(-1.0f / (0.1f * sample_rate));

  for (std::size_t frame = 0; frame < frames; ++frame) {
    std::int16_t* at = samples + frame * channels;
    state.night_amount += (night_target - state.night_amount) * k_night;
    std::array<float, 2> y{};
    for (std::uint32_t c = 0; c < channels; ++c) {
      float x = shelf.run(float(at[c]) / 32767.0f, state.shelf_state[c]);
      for (std::size_t i = 0; i < kEqualizerBands; ++i) x = bands[i].run(x, state.peaking_state[i * channels + c]);
      y[c] = x * pre_gain;
    }
    // Only the difference between the channels is widened, by up to 1.32. Left 0.5 and right 0.3
    // give mid 0.4 and side 0.132, so 0.532 and 0.268; identical channels stay unchanged.
    if (channels == 2 && state.surround_amount > 0.0001f) {
      const float mid = (y[0] + y[1]) / 2.0f;
      const float side = (y[0] - y[1]) / 2.0f * (1.0f + 0.32f * std::min(state.surround_amount, 1.0f));
      y[0] = mid + side;
      y[1] = mid - side;
    }
    // The louder channel sets one gain for both, which keeps the stereo image from shifting.
    float peak = 0.0f;
    for (std::uint32_t c = 0; c < channels; ++c) peak = std::max(peak, std::fabs(y[c]));
    const float coefficient = peak > state.peak_envelope ? attack : release;
    // The envelope is followed even while night is off, so the compressor starts from the current
    // level when it fades in.
    state.peak_envelope += (peak - state.peak_envelope) * (1.0f - coefficient);
    const float level = 20.0f * std::log10(std::max(state.peak_envelope, 1e-6f));
    // Above -24 dB the level rises at a third of the rate: -6 dB becomes -18, a cut of 12 dB, and
    // the 1.4125375 below gives 3 dB back. The floor of 1e-6 keeps silence out of the logarithm.
    const float out = level > -24.0f ? -24.0f + (level + 24.0f) / 3.0f : level;
    const float g = std::pow(10.0f, (out - level) / 20.0f);
    const float night = std::clamp(state.night_amount, 0.0f, 1.0f);
    for (std::uint32_t c = 0; c < channels; ++c) y[c] *= 1.0f + night * (g * 1.4125375f - 1.0f);

    float peak2 = 0.0f;
    for (std::uint32_t c = 0; c < channels; ++c) peak2 = std::max(peak2, std::fabs(y[c]));
    const float target = peak2 > kLimiterCeiling ? kLimiterCeiling / peak2 : 1.0f;
    // The gain drops at once for a peak and climbs back slowly: a peak of 1.2 sets it to about
    // 0.743.
    state.limiter_gain =
        target < state.limiter_gain ? target : state.limiter_gain + (1.0f - state.limiter_gain) * k_limiter;
    for (std::uint32_t c = 0; c < channels; ++c) at[c] = to_sample(y[c] * state.limiter_gain);
  }
  // Resetting clears the tiny leftovers and the filter memory, so the next idle buffer takes the
  // early return.
  if (!active && at_rest(state)) state = AudioProcessingState{};
}

}  // namespace ovidra::coreovra
