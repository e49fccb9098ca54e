// The sound server's output queue against a real PulseAudio daemon of the test's own (a null sink
// in a private runtime folder): the delay heard, pause and resume as the listener hears them (the
// sink's monitor recorded; also through ALSA and the server's ALSA plugin), and a server killed and
// started again mid-play.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/audio/alsa_device.h"
#include "platform/audio/pulse_device.h"
#include "testing/support/environment.h"
#include "testing/support/sound_server.h"
#include "testing/support/temp_folder.h"

namespace ovidra::audio {
namespace {

using Steady = std::chrono::steady_clock;
constexpr std::size_t kFramesPerBuffer = 960;  // 20 ms at 48 kHz
constexpr int kRampPeriod = 30000;

// Plays a ramp (frame i has the value 1 + i mod 30000 on both channels, so silence is 0 and every
// skip or repeat shows) in buffers of `frames` (20 ms by default), enqueueing each returned buffer
// again until `total` buffers were played; records, at every callback, the time since start() and
// the sound heard (seconds handed back less the queue's delay).
class RampPlayer {
 public:
  RampPlayer(AudioDevice& device, std::size_t total, std::size_t frames = kFramesPerBuffer)
      : total_(total), frames_(frames) {
    queue_ = device.new_output(PcmFormat{48000.0, 2}, &RampPlayer::returned, this);
    if (!queue_) return;
    for (int i = 0; i < 8; ++i) {
      AudioBuffer* buffer = queue_->allocate_buffer(frames_ * 4);
      std::lock_guard lock(mutex_);
      fill_and_enqueue(*queue_, buffer);
    }
  }
  ~RampPlayer() { queue_.reset(); }

  bool ok() const { return bool(queue_); }
  AudioQueue& queue() { return *queue_; }
  void start() {
    started_at_ = Steady::now();
    queue_->start();
  }
  double handed_seconds() const { return double(handed_.load() * frames_) / 48000.0; }
  double heard_seconds() { return handed_seconds() - queue_->unheard_seconds(); }
  double since_start() const { return std::chrono::duration<double>(Steady::now() - started_at_).count(); }
  bool all_handed_back() const { return handed_.load() >= total_; }

  struct Reading {
    double elapsed, handed, heard;
  };
  std::vector<Reading> readings() {
    std::lock_guard lock(mutex_);
    return readings_;
  }

 private:
  static void returned(void* self, AudioQueue& queue, AudioBuffer* buffer) {
    static_cast<RampPlayer*>(self)->on_returned(queue, buffer);
  }
  void on_returned(AudioQueue& queue, AudioBuffer* buffer) {
    if (buffer != nullptr) ++handed_;
    const double handed = handed_seconds();
    const Reading reading{since_start(), handed, handed - queue.unheard_seconds()};
    std::lock_guard lock(mutex_);
    readings_.push_back(reading);
    if (buffer != nullptr && fed_ < total_) fill_and_enqueue(queue, buffer);
  }
  // The queue as the callback names it: `queue_` is cleared while the queue is being disposed of.
  void fill_and_enqueue(AudioQueue& queue, AudioBuffer* buffer) {
    auto* samples = reinterpret_cast<std::int16_t*>(buffer->data.data());
    for (std::size_t i = 0; i < frames_; ++i, ++frame_) {
      samples[2 * i] = samples[2 * i + 1] = std::int16_t(1 + frame_ % kRampPeriod);
    }
    buffer->byte_size = std::uint32_t(frames_ * 4);
    ++fed_;
    queue.enqueue(buffer);
  }

  const std::size_t total_;
  const std::size_t frames_;
  std::unique_ptr<AudioQueue> queue_;
  std::mutex mutex_;
  std::size_t fed_ = 0;
  std::uint64_t frame_ = 0;
  std::atomic<std::size_t> handed_{0};
  Steady::time_point started_at_ = Steady::now();
  std::vector<Reading> readings_;
};

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto until = Steady::now() + limit;
  while (Steady::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// The left channel of a raw stereo recording.
std::vector<std::int16_t> left_channel(const std::filesystem::path& raw) {
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::int16_t> left;
  std::int16_t frame[2];
  while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) left.push_back(frame[0]);
  return left;
}

// Plays 1.2 s of the ramp with a pause of 0.4 s after 0.4 s heard, recording the sink's monitor:
// every frame heard exactly once (no gap, no repeat), nothing heard while paused, and the sound
// stopped where the time heard stood at the pause.
void pause_and_resume_as_heard(AudioDevice& device, testing::SoundServer& server) {
  testing::TempFolder folder("ovidra-pulse-rec");
  server.record(folder / "monitor.raw");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the recorder is connected
  RampPlayer player(device, 60);                                // 1.2 s
  ASSERT_TRUE(player.ok());
  player.start();
  ASSERT_TRUE(wait_for([&] { return player.heard_seconds() > 0.4; }, std::chrono::seconds(20)));
  player.queue().pause();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the queue took the pause
  const double heard_at_pause = player.heard_seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_NEAR(player.heard_seconds(), heard_at_pause, 0.005) << "nothing is heard while paused";
  player.queue().start();
  ASSERT_TRUE(wait_for([&] { return player.all_handed_back(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(wait_for([&] { return player.queue().unheard_seconds() == 0.0; }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.stop_recording();

  const std::vector<std::int16_t> heard = left_channel(folder / "monitor.raw");
  std::vector<std::int16_t> sound;
  std::size_t longest_silence = 0;
  std::size_t silence = 0;
  std::size_t frames_before_pause = 0;
  for (const std::int16_t value : heard) {
    if (value == 0) {
      ++silence;
      continue;
    }
    if (!sound.empty() && silence > longest_silence) {
      longest_silence = silence;
      frames_before_pause = sound.size();
    }
    silence = 0;
    sound.push_back(value);
  }
  // The monitor of an idle sink may miss the first few milliseconds of the first stream: the ramp is
  // checked from the first frame it caught.
  ASSERT_FALSE(sound.empty());
  const std::size_t first = std::size_t(sound.front() - 1);
  ASSERT_LT(first, std::size_t(0.1 * 48000));
  EXPECT_EQ(sound.size(), 60 * kFramesPerBuffer - first) << "every later frame was heard exactly once";
  for (std::size_t i = 0; i < sound.size(); ++i) {
    ASSERT_EQ(sound[i], std::int16_t(1 + (first + i) % kRampPeriod))
        << "frame " << first + i << " (" << frames_before_pause << " before the pause): no gap, no repeat";
  }
  EXPECT_GT(longest_silence, std::size_t(0.3 * 48000)) << "the pause was silent";
  EXPECT_NEAR(double(first + frames_before_pause) / 48000.0, heard_at_pause, 0.03)
      << "the sound stopped where the time heard stood at the pause";
}

class PulseDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ready()) GTEST_SKIP() << "no PulseAudio daemon can run here";
    device_ = PulseAudioDevice::open("ovidra-test");
    ASSERT_TRUE(device_) << "the test's own server answers";
  }
  testing::SoundServer server_;
  std::unique_ptr<PulseAudioDevice> device_;
};

TEST_F(PulseDevice, TheTimeHeardIsTheSoundHandedBackLessTheServersDelay) {
  RampPlayer player(*device_, 75);  // 1.5 s
  ASSERT_TRUE(player.ok());
  player.start();
  ASSERT_TRUE(wait_for([&] { return player.all_handed_back(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(wait_for([&] { return player.queue().unheard_seconds() == 0.0; }, std::chrono::seconds(10)))
      << player.queue().unheard_seconds();
  EXPECT_NEAR(player.heard_seconds(), 1.5, 1e-9) << "everything was heard in the end";

  double ahead_handed = -1.0;
  double ahead_heard = -1.0;
  for (const RampPlayer::Reading& r : player.readings()) {
    ahead_handed = std::max(ahead_handed, r.handed - r.elapsed);
    ahead_heard = std::max(ahead_heard, r.heard - r.elapsed);
  }
  EXPECT_GT(ahead_handed, 0.03) << "the server takes sound well ahead of playing it";
  EXPECT_LT(ahead_heard, 0.015) << "what counts as heard never runs ahead of real time";
}

// The pace of the time heard against real time: the least squares slope over each half second
// from 0.5 s after the start to 0.5 s before the last reading, the median of them. A half second
// in which the callbacks stopped for more than 40 ms does not count: the writer was held up by
// the machine's load, and the sink may have run dry and skipped. Nothing when no half second was
// clean.
std::optional<double> heard_rate(const std::vector<RampPlayer::Reading>& readings) {
  if (readings.empty()) return std::nullopt;
  constexpr double kWindow = 0.5;
  constexpr double kStall = 0.040;
  std::vector<double> slopes;
  for (double from = 0.5; from + kWindow <= readings.back().elapsed - 0.5; from += kWindow) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    double last = -1.0;
    bool stalled = false;
    for (const RampPlayer::Reading& r : readings) {
      if (r.elapsed < from || r.elapsed >= from + kWindow) continue;
      const double x = r.elapsed - from;
      stalled = stalled || (last >= 0.0 ? x - last : x) > kStall;
      last = x;
      n += 1;
      sx += x;
      sy += r.heard;
      sxx += x * x;
      sxy += x * r.heard;
    }
    const double spread = n * sxx - sx * sx;
    if (!stalled && kWindow - last <= kStall && n >= 2 && spread > 0) slopes.push_back((n * sxy - sx * sy) / spread);
  }
  if (slopes.empty()) return std::nullopt;
  std::sort(slopes.begin(), slopes.end());
  return slopes[slopes.size() / 2];
}

// A sink that keeps time by counting the sound it takes (the test's null sink) gains time on
// pieces that end inside its steps: a decoder's tiny frames (7 at 48 kHz), each sent as it came,
// made it take sound 0.26 % faster than real time, and the time heard with it. Sent in whole
// pieces, sound is heard at real time (within 0.03 % with 24 copies of the test at once).
// A server starved by a loaded machine catches up in bursts that can read fast for a whole play;
// the gain of whole-piece timing is in every play, so the slowest of up to three plays counts.
TEST_F(PulseDevice, TinyBuffersAreHeardAtRealTimeNotFaster) {
  constexpr std::size_t kTiny = 7;
  constexpr double kFastest = 1.0015;
  std::optional<double> slowest;
  for (int play = 0; play < 3 && !(slowest && *slowest < kFastest); ++play) {
    RampPlayer player(*device_, 4 * 48000 / kTiny, kTiny);  // 4 s
    ASSERT_TRUE(player.ok());
    player.start();
    ASSERT_TRUE(wait_for([&] { return player.all_handed_back(); }, std::chrono::seconds(60)));
    const std::optional<double> rate = heard_rate(player.readings());
    if (!rate) continue;
    std::cerr << "heard at " << *rate << " times real time\n";
    slowest = slowest ? std::min(*slowest, *rate) : *rate;
  }
  if (!slowest) GTEST_SKIP() << "the machine was too loaded to time the sound";
  EXPECT_LT(*slowest, kFastest) << "the time heard runs no faster than real time";
  EXPECT_GT(*slowest, 0.5) << "and it does run";
}

TEST_F(PulseDevice, PauseSilencesAtOnceAndResumeGoesOnWithoutGapOrRepeat) {
  pause_and_resume_as_heard(*device_, server_);
}

// Where no server answers the program plays through ALSA, whose stream cannot be held: pause
// drops the unheard sound and writes it again on resume. Here ALSA reaches the test's server
// through the server's own ALSA plugin, so what it played can be recorded.
TEST_F(PulseDevice, TheAlsaPathPausesAtOnceAndResumesWithoutGapOrRepeat) {
  testing::TempFolder folder("ovidra-alsa-conf");
  {
    std::ofstream conf(folder / "asound.conf");
    conf << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
  }
  testing::SavedEnvironment saved{"ALSA_CONFIG_PATH"};
  testing::set_or_unset_env("ALSA_CONFIG_PATH", (folder / "asound.conf").c_str());
  std::unique_ptr<AlsaAudioDevice> alsa = AlsaAudioDevice::open("default");
  if (!alsa) GTEST_SKIP() << "ALSA's plugin for the sound server is not installed";
  pause_and_resume_as_heard(*alsa, server_);
}

// The user picks another output device: the server moves the stream, and the sound and the time
// heard go on there.
TEST_F(PulseDevice, AStreamMovedToAnotherDevicePlaysOnThere) {
  RampPlayer player(*device_, 150);  // 3 s
  ASSERT_TRUE(player.ok());
  player.start();
  ASSERT_TRUE(wait_for([&] { return player.heard_seconds() > 0.3; }, std::chrono::seconds(20)));
  const std::string other = server_.tool("pactl load-module module-null-sink sink_name=other 2>&1");
  ASSERT_FALSE(other.empty());
  const std::string input = server_.tool("pactl list short sink-inputs | cut -f1 | head -1");
  ASSERT_FALSE(input.empty());
  server_.tool("pactl move-sink-input " + input.substr(0, input.find('\n')) + " other");
  const double heard = player.heard_seconds();
  EXPECT_TRUE(wait_for([&] { return player.heard_seconds() > heard + 0.5; }, std::chrono::seconds(20)))
      << "the sound goes on on the other device";
  EXPECT_TRUE(player.queue().connected());
  // "index<TAB>name…" per sink, "index<TAB>sink index…" per stream.
  const std::string other_index = server_.tool("pactl list short sinks | awk '$2 == \"other\" {print $1}'");
  const std::string stream_sink = server_.tool("pactl list short sink-inputs | cut -f2 | head -1");
  EXPECT_EQ(stream_sink, other_index) << "the stream plays on the device it was moved to";
}

TEST_F(PulseDevice, AServerKilledMidPlayIsFollowedAtRealTimeAndReconnectedWhenBack) {
  RampPlayer player(*device_, 1500);  // 30 s, more than the test plays
  ASSERT_TRUE(player.ok());
  player.start();
  ASSERT_TRUE(wait_for([&] { return player.heard_seconds() > 0.5; }, std::chrono::seconds(20)));
  EXPECT_TRUE(player.queue().connected());

  const double heard_at_kill = player.heard_seconds();
  const double wall_at_kill = player.since_start();
  server_.kill();
  ASSERT_TRUE(wait_for([&] { return !player.queue().connected(); }, std::chrono::seconds(10)));
  EXPECT_EQ(player.queue().unheard_seconds(), 0.0);
  const double handed0 = player.handed_seconds();
  const double wall0 = player.since_start();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double handed = player.handed_seconds() - handed0;
  const double wall = player.since_start() - wall0;
  EXPECT_LE(handed, wall + 0.045) << "without a server the sound goes on no faster than real time";
  EXPECT_GT(handed, 0.2) << "and it does go on";

  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(wait_for([&] { return player.queue().connected(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(wait_for([&] { return player.queue().unheard_seconds() > 0.01; }, std::chrono::seconds(10)))
      << "the server holds our sound again";
  EXPECT_NE(server_.tool("pactl list short sink-inputs"), "") << "the stream was opened again";
  const double heard_through = player.heard_seconds() - heard_at_kill;
  const double wall_through = player.since_start() - wall_at_kill;
  std::cerr << "through the loss: heard " << heard_through << " s in " << wall_through << " s\n";
  EXPECT_LE(heard_through, wall_through + 0.045) << "through the loss the time heard never ran ahead of real time";
  EXPECT_GE(heard_through, wall_through - 1.0) << "and it stayed within a second of it";
}

}  // namespace
}  // namespace ovidra::audio
