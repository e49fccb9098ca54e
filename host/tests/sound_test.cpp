/*
 * Drives the sound code at three levels: the processing and spectrum functions on plain buffers,
 * the audio output on a manual device and clock, and the page's commands through a playback
 * harness. The processing tests pass one state from buffer to buffer, because gains and filter
 * memory carry over and some expectations hold only after enough audio. Sample counts include all
 * channels: 9600 stereo samples at 48 kHz are 4800 frames, or 100 ms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "host/audio_spectrum.h"
#include "host/sound_processing.h"
#include "host/tests/fake_core_install.h"

namespace ovidra::coreovra {
namespace {

using testing::fake_core;
using testing::PlaybackHarness;

// The fixed seed makes a run repeatable. The amplitude must not exceed 32767, or the cast to 16
// bits would change the value.
std::vector<std::int16_t> noise(std::size_t count, int amplitude, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(-amplitude, amplitude);
  std::vector<std::int16_t> samples(count);
  for (std::int16_t& sample : samples) sample = std::int16_t(value(random));
  return samples;
}

// A capital letter or an underscore in place of the hyphen gives no mode, with no fallback to 0.
// The centre gains are linear factors: 10^(2/20) = 1.2589 is +2 dB for mode 1, and 10^(1.5/20) =
// 1.1885 is +1.5 dB for mode 4.
TEST(SoundModes, NamesMatchExactly) {
  const struct {
    const char* name;
    std::optional<std::uint8_t> mode;
  } cases[] = {{"original", 0},
               {"dialogue", 1},
               {"night", 2},
               {"deep-bass", 3},
               {"clear-voice", 4},
               {"surround", 5},
               {"Night", std::nullopt},
               {"deep_bass", std::nullopt},
               {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_sound_mode(c.name), c.mode) << c.name;
  EXPECT_FLOAT_EQ(sound_mode_centre_gain(1), 1.2589254f);
  EXPECT_FLOAT_EQ(sound_mode_centre_gain(4), 1.1885022f);
}

TEST(SoundProcessing, FlatAndAtRestPassesSamplesBitIdentical) {
  // Noise up to full scale, so that even a slight gain or a rounding step would show as a
  // difference.
  const std::vector<std::int16_t> in = noise(4800, 32768 - 1);
  std::vector<std::int16_t> out = in;
  AudioProcessingState state;
  process_samples(out.data(), out.size(), 2, AudioProcessingSettings{}, state, 48000.0f);
  EXPECT_EQ(out, in);
  EXPECT_TRUE(state.peaking_state.empty());
}

TEST(SoundProcessing, ASwitchBackToOriginalFadesOutAndReleasesTheState) {
  AudioProcessingState state;
  AudioProcessingSettings night{.mode = 2};
  std::vector<std::int16_t> samples = noise(9600, 8000);
  process_samples(samples.data(), samples.size(), 2, night, state, 48000.0f);
  EXPECT_FALSE(state.peaking_state.empty());
  // One buffer of 100 ms must already bring the effect past half, so there is something to fade
  // out below.
  EXPECT_GT(state.night_amount, 0.5f);

  AudioProcessingSettings original;
  // Stops at the buffer that empties the state. The limit of 200 buffers, 20 s of audio, turns a
  // fade that does not end into a failure instead of a hang.
  for (int buffer = 0; buffer < 200 && !state.peaking_state.empty(); ++buffer) {
    samples = noise(9600, 8000, unsigned(buffer));
    process_samples(samples.data(), samples.size(), 2, original, state, 48000.0f);
  }
  EXPECT_TRUE(state.peaking_state.empty()) << "at rest the filter state is released";
  const std::vector<std::int16_t> in = noise(9600, 8000, 99);
  samples = in;
  process_samples(samples.data(), samples.size(), 2, original, state, 48000.0f);
  EXPECT_EQ(samples, in);
}

TEST(SoundProcessing, TheLimiterCatchesPeaksAtOnce) {
  AudioProcessingState state;
  AudioProcessingSettings boosted{.bands = {12, 0, 0, 0, 0, 0, 0, 0, 0, 0}, .mode = 0, .equalizer_enabled = true};
  // A loud 31 Hz tone after the band has settled at +12 dB, with the pre-gain of -12 dB.
  std::vector<std::int16_t> samples(48000 * 2);
  // One second holds 31 whole periods, so the buffer can be repeated without a jump where the
  // copies meet.
  for (std::size_t i = 0; i < samples.size() / 2; ++i) {
    const auto value = std::int16_t(32000.0 * std::sin(2.0 * std::numbers::pi * 31.0 * double(i) / 48000.0));
    samples[2 * i] = samples[2 * i + 1] = value;
  }
  // The first two seconds let the band gain settle and the third is measured. Each pass needs a
  // fresh copy because the processing overwrites its input.
  for (int i = 0; i < 3; ++i) {
    std::vector<std::int16_t> copy = samples;
    process_samples(copy.data(), copy.size(), 2, boosted, state, 48000.0f);
    if (i == 2) {
      const auto peak =
          *std::max_element(copy.begin(), copy.end(), [](auto a, auto b) { return std::abs(a) < std::abs(b); });
      // The ceiling is 1 dB below full scale: 0.8912509 * 32767 rounds to 29204, and one more step
      // is allowed for rounding. Samples are compared by magnitude, since the highest peak may be
      // negative.
      EXPECT_LE(std::abs(peak), std::lround(0.8912509 * 32767) + 1);
    }
  }
  EXPECT_NEAR(state.band_gain_db[0], 12.0f, 0.01f);
}

// A channel count of 1 makes the four values successive frames with no left and right to set
// apart, so even mode 5 must leave them unchanged.
TEST(SoundProcessing, MonoSurroundGetsNoWidening) {
  AudioProcessingState state;
  std::vector<std::int16_t> quiet = {0, 100, -100, 0};
  AudioProcessingSettings surround{.mode = 5};
  process_samples(quiet.data(), quiet.size(), 1, surround, state, 48000.0f);
  EXPECT_EQ(quiet, (std::vector<std::int16_t>{0, 100, -100, 0})) << "unity filters, no widening for mono";
}

TEST(AudioSpectrum, AOneKilohertzSineRaisesTheNeighbouringBands) {
  std::vector<std::int16_t> sine(4800);
  for (std::size_t i = 0; i < sine.size(); ++i) {
    sine[i] = std::int16_t(std::lround(32767.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(i) / 48000.0)));
  }
  const SpectrumReading reading = measure_spectrum(sine.data(), sine.size(), 1, 48000.0f);
  EXPECT_GT(reading.bands[6], 0.85f) << "800 Hz band through its 976 Hz probe";
  EXPECT_GT(reading.bands[7], 0.85f) << "1200 Hz band through its 984 Hz probe";
  EXPECT_LT(reading.bands[0], 0.3f);
  EXPECT_LT(reading.bands[15], 0.3f);
  EXPECT_GT(reading.peak, 0.99f);

  SpectrumState state;
  // Each blend moves the levels part of the way, so twenty rounds of one reading bring the peak
  // within 0.001 of it. The sequence rises by one per blend.
  for (int i = 0; i < 20; ++i) blend_spectrum(state, reading);
  EXPECT_NEAR(state.peak, reading.peak, 1e-3);
  EXPECT_EQ(state.sequence, 20u);
  blend_spectrum(state, measure_spectrum(sine.data(), 7, 1, 48000.0f));
  EXPECT_LT(state.peak, reading.peak) << "a buffer too short to measure lowers the levels";
}

TEST(AudioSpectrum, AnalysesEverySixthBufferOnlyWhilePolled) {
  runtime::ManualClock clock;
  audio::VirtualAudioDevice device({audio::VirtualAudioDevice::Pace::kManual});
  AudioOutput output(device, clock);
  std::vector<std::int16_t> samples(9600, 5000);
  FfiAudioFrame frame{samples.data(), 19200, 48000, 2, 1, 0.0, 0, 0, 0, 0};
  // A failed ASSERT_TRUE leaves this lambda, not the test. The device and the timestamps each move
  // on by 0.1 s, the length of one buffer.
  auto play = [&](int buffers) {
    for (int i = 0; i < buffers; ++i) {
      ASSERT_TRUE(output.accept_frame(nullptr, frame));
      device.advance(0.1);
      frame.pts += 0.1;
    }
  };
  play(12);
  // This poll finds no measurement but starts the analysis, so the next 12 buffers give 12 / 6 = 2
  // readings.
  EXPECT_EQ(output.poll_spectrum().sequence, 0u) << "not polled: nothing measured";
  play(12);
  EXPECT_EQ(output.poll_spectrum().sequence, 2u);
  // Playing moves the device, not this clock, so the lapse comes from this step alone.
  clock.advance(std::chrono::milliseconds(601));
  play(12);
  EXPECT_EQ(output.poll_spectrum().sequence, 2u) << "the poll lapsed after 0.6 s";
}

TEST(SoundCommands, CheckAndStoreTheSettings) {
  PlaybackHarness playback;
  EXPECT_EQ(playback.error_of("set_playback_core_equalizer", R"({"bass":1,"mid":0,"treble":0})").code,
            "playback_core_session_unavailable");
  playback.json_of("open_playback_core_media", R"({"path":"/film.mkv"})");
  const std::string zeros = "[0,0,0,0,0,0,0,0,0,0]";
  struct Refused {
    std::string payload;
    CommandError error;
  };
  const CommandError ten_band{"playback_equalizer_invalid", "10 段均衡器增益必须在 -12 dB 到 +12 dB 之间", false};
  // Each payload breaks one rule: the spelling of the mode, nine bands, eleven bands, and a gain
  // just over the limit.
  const Refused refused[] = {
      {R"({"mode":"Night","equalizerEnabled":true,"bands":)" + zeros + "}",
       {"playback_audio_mode_invalid", "声音模式无效", false}},
      {R"({"mode":"night","equalizerEnabled":true,"bands":[0,0,0,0,0,0,0,0,0]})", ten_band},
      {R"({"mode":"night","equalizerEnabled":true,"bands":[0,0,0,0,0,0,0,0,0,0,0]})", ten_band},
      {R"({"mode":"night","equalizerEnabled":true,"bands":[12.5,0,0,0,0,0,0,0,0,0]})", ten_band},
  };
  for (const Refused& r : refused)
    EXPECT_EQ(playback.error_of("set_playback_core_audio_processing", r.payload), r.error);

  // Returns a copy, so the locks are free again before the next command. Needs an open session in
  // player-1.
  auto settings = [&] {
    auto inner = playback.harness.state.playback_cores.get("player-1")->inner->lock();
    return *inner->session->context().audio_output.settings_for_testing().lock();
  };
  EXPECT_TRUE(playback
                  .json_of("set_playback_core_audio_processing",
                           R"({"mode":"deep-bass","equalizerEnabled":true,"bands":[-12,1,2,3,4,5,6,7,8,9]})")
                  .is_object());
  EXPECT_EQ(settings().mode, 3);
  EXPECT_EQ(settings().bands[0], -12.0f);
  EXPECT_TRUE(settings().equalizer_enabled);

  EXPECT_EQ(playback.error_of("set_playback_core_equalizer", R"({"bass":0,"mid":0,"treble":13})"),
            (CommandError{"playback_equalizer_invalid", "均衡器增益必须在 -12 dB 到 +12 dB 之间", false}));
  // Gains of 0.005 dB are accepted but count as flat, so the equaliser ends up off.
  playback.json_of("set_playback_core_equalizer", R"({"bass":0.005,"mid":0.005,"treble":0.005})");
  EXPECT_EQ(settings().mode, 0) << "the three-band equaliser switches back to original";
  EXPECT_FALSE(settings().equalizer_enabled);
  playback.json_of("set_playback_core_equalizer", R"({"bass":3,"mid":-2,"treble":1})");
  // Three gains spread over ten bands: bass fills the first four, mid the next three and treble
  // the last three.
  EXPECT_EQ(settings().bands, (std::array<float, 10>{3, 3, 3, 3, -2, -2, -2, 1, 1, 1}));
  EXPECT_TRUE(settings().equalizer_enabled);

  const json::Value spectrum = playback.json_of("get_playback_core_audio_spectrum");
  EXPECT_EQ(spectrum["bands"].size(), 16u);
  EXPECT_EQ(spectrum["sequence"], 0);
  playback.json_of("close_playback_core");
  // A window that opened nothing still gets an answer with zero energy, not an error.
  EXPECT_EQ(playback.json_of("get_playback_core_audio_spectrum", "{}", "player-2")["energy"], 0.0);
}

}  // namespace
}  // namespace ovidra::coreovra
