#include "host/audio_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "host/downmix.h"
#include "platform/audio/virtual_device.h"

namespace ovidra::coreovra {
namespace {

// What the audio output tells the core, in order.
std::mutex log_mutex;
std::vector<std::string> clock_log;

void log_call(std::string call) {
  std::lock_guard lock(log_mutex);
  clock_log.push_back(std::move(call));
}
void update_clock(OvraPlayer*, double seconds) { log_call("clock " + std::to_string(seconds)); }
void set_external(OvraPlayer*, int32_t on) { log_call("external " + std::to_string(on)); }
void set_active(OvraPlayer*, int32_t on) { log_call("active " + std::to_string(on)); }
void first_audible(OvraPlayer*) { log_call("first audible"); }
int32_t realign_observed(OvraPlayer*, double) { return 0; }

std::vector<std::string> take_log() {
  std::lock_guard lock(log_mutex);
  return std::exchange(clock_log, {});
}

OvraPlayer* const kPlayer = reinterpret_cast<OvraPlayer*>(0x1000);

struct Pcm {
  std::vector<std::int16_t> samples;
  FfiAudioFrame frame{};
};

// `seconds` of a constant value at `rate` Hz with `channels` channels, starting at `pts`.
Pcm pcm(double pts, double seconds, std::int32_t rate = 48000, std::int32_t channels = 2, std::int16_t value = 1000) {
  Pcm p;
  p.samples.assign(std::size_t(std::lround(seconds * rate)) * std::size_t(channels), value);
  p.frame.samples = p.samples.data();
  p.frame.size_bytes = std::int32_t(p.samples.size() * 2);
  p.frame.sample_rate = rate;
  p.frame.channels = channels;
  p.frame.sample_format = 1;
  p.frame.pts = pts;
  return p;
}

struct OutputFixture {
  OutputFixture() {
    take_log();
    output.bind_clock({update_clock, set_external, set_active, first_audible, realign_observed});
  }
  bool play(const Pcm& p) { return output.accept_frame(kPlayer, p.frame); }

  runtime::ManualClock clock;
  audio::VirtualAudioDevice device{{audio::VirtualAudioDevice::Pace::kManual, /*keep_samples=*/true}};
  AudioOutput output{device, clock};
};

TEST(Downmix, FoldsSurroundToStereoWithTheCentreGain) {
  struct Case {
    std::uint32_t channels;
    std::vector<std::int16_t> frame;
    float centre_gain;
    std::vector<std::int16_t> stereo;
  };
  const Case cases[] = {
      {6,
       {1000, 2000, 3000, 400, 500, 600},
       1.0f,
       {std::int16_t(std::lround((1000 + 0.707 * 3000 + 0.35 * 400 + 0.707 * 500) / (1 + 0.707 + 1.057))),
        std::int16_t(std::lround((2000 + 0.707 * 3000 + 0.35 * 400 + 0.707 * 600) / (1 + 0.707 + 1.057)))}},
      {6,
       {0, 0, 10000, 0, 0, 0},
       1.2589254f,
       {std::int16_t(std::lround(0.707 * 1.2589254 * 10000 / (1 + 0.707 * 1.2589254 + 1.057))),
        std::int16_t(std::lround(0.707 * 1.2589254 * 10000 / (1 + 0.707 * 1.2589254 + 1.057)))}},
      {5,
       {2414, 0, 2414, 0, 0},
       1.0f,
       {std::int16_t(std::lround((2414 + 0.707 * 2414) / 2.414)), std::int16_t(std::lround(0.707 * 2414 / 2.414))}},
      {8, {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767}, 1.0f, {32767, 32767}},
      {1, {123}, 2.0f, {123}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    const std::optional<DownmixedAudio> out =
        downmix_to_stereo(c.frame.data(), c.frame.size() * 2, c.channels, c.centre_gain);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->channels, c.channels <= 2 ? c.channels : 2u);
    EXPECT_EQ(out->samples, c.stereo);
  }
  const std::int16_t odd[5] = {};
  EXPECT_FALSE(downmix_to_stereo(odd, 10, 6, 1.0f)) << "not a whole frame";
  EXPECT_FALSE(downmix_to_stereo(odd, 0, 2, 1.0f));
}

TEST(AudioOutput, SixChannelsPlayAsStereoAndAStereoFrameReusesTheQueue) {
  OutputFixture f;
  ASSERT_TRUE(f.play(pcm(0.0, 0.1, 48000, 6)));
  EXPECT_EQ(f.output.facts_for_testing().channels, 2u);
  ASSERT_TRUE(f.play(pcm(0.1, 0.1, 48000, 2)));
  EXPECT_EQ(f.device.played().queues_created, 1u);
  EXPECT_EQ(f.device.played().last_channels, 2u);
  EXPECT_EQ(f.output.facts_for_testing().buffer_size, 65536u);
  EXPECT_EQ(take_log(), (std::vector<std::string>{"external 1", "active 1"}));
}

TEST(AudioOutput, TheClockSnapsToBufferEndsAndIgnoresJumps) {
  OutputFixture f;
  f.play(pcm(0.0, 0.1));
  f.play(pcm(0.1, 0.1));
  f.play(pcm(0.205, 0.1));  // within half a buffer of clock + duration: snaps
  f.play(pcm(5.0, 0.1));    // a jump: the clock only moves on by the duration
  f.device.advance(0.1);
  EXPECT_DOUBLE_EQ(*f.output.facts_for_testing().clock, 0.1) << "the first buffer sets the clock to its end";
  f.device.advance(0.1);
  EXPECT_DOUBLE_EQ(*f.output.facts_for_testing().clock, 0.2);
  f.device.advance(0.1);
  EXPECT_DOUBLE_EQ(*f.output.facts_for_testing().clock, 0.305);
  f.device.advance(0.1);
  EXPECT_NEAR(*f.output.facts_for_testing().clock, 0.405, 1e-9);
  const std::vector<std::string> log = take_log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "first audible"), 1) << "once per queue";
  EXPECT_EQ(log[2], "clock 0.100000");
}

TEST(AudioOutput, ANewFormatReplacesTheQueueAndTellsTheCore) {
  OutputFixture f;
  f.play(pcm(0.0, 0.1, 48000));
  f.device.advance(0.1);
  take_log();
  f.play(pcm(0.1, 0.1, 44100));
  EXPECT_EQ(take_log(), (std::vector<std::string>{"active 0", "external 0", "external 1", "active 1"}));
  EXPECT_EQ(f.device.played().queues_created, 2u);
  EXPECT_FALSE(f.output.facts_for_testing().clock) << "a new queue forgets the clock";
  f.device.advance(0.1);
  const std::vector<std::string> log = take_log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "first audible"), 1) << "again for the new queue";

  f.play(pcm(0.2, 2.0, 44100));  // larger than the buffers: a new queue with larger buffers
  EXPECT_EQ(f.device.played().queues_created, 3u);
  EXPECT_EQ(f.output.facts_for_testing().buffer_size, 2u * 88200u * 2u);
}

TEST(AudioOutput, AfterCloseNoFrameBuildsAQueueAndTheCoreHearsNothing) {
  OutputFixture f;
  ASSERT_TRUE(f.play(pcm(0.0, 0.1)));
  take_log();
  f.output.close();
  EXPECT_EQ(take_log(), (std::vector<std::string>{"active 0", "external 0"}));
  EXPECT_FALSE(f.play(pcm(0.1, 0.1)));
  f.device.advance(1.0);
  EXPECT_FALSE(f.output.facts_for_testing().has_queue);
  EXPECT_EQ(f.device.played().queues_created, 1u);
  EXPECT_TRUE(take_log().empty());
}

TEST(AudioOutput, PauseResumeVolumeAndRate) {
  OutputFixture f;
  f.output.set_volume(1.5f);
  f.output.set_rate(0.25f);
  f.play(pcm(0.0, 0.1));
  EXPECT_EQ(f.device.played().last_volume, 1.0f);
  EXPECT_EQ(f.device.played().last_rate, 0.5f);
  f.output.set_volume(-0.2f);
  f.output.set_rate(8.0f);
  EXPECT_EQ(f.device.played().last_volume, 0.0f);
  EXPECT_EQ(f.device.played().last_rate, 4.0f);
  f.output.set_rate(1.0f);

  f.output.set_paused(true);
  f.play(pcm(0.1, 0.1));
  EXPECT_EQ(f.device.advance(1.0), 0u) << "paused: nothing plays";
  f.output.set_paused(false);
  EXPECT_EQ(f.device.advance(0.2), 2u);
}

TEST(AudioOutput, ResumingAfterAPauseDuringAnUnderrunRestartsTheOutput) {
  OutputFixture f;
  f.play(pcm(0.0, 0.1));
  f.device.advance(0.1);  // everything played: an underrun
  f.output.set_paused(true);
  f.output.set_paused(false);
  EXPECT_EQ(f.device.played().starts, 1u) << "nothing queued to resume";
  f.play(pcm(0.1, 0.1));
  EXPECT_EQ(f.device.played().starts, 2u) << "the next buffer starts the output again";
  EXPECT_EQ(f.device.advance(0.1), 1u);
  EXPECT_DOUBLE_EQ(*f.output.facts_for_testing().clock, 0.2) << "the core's clock moves on";
}

TEST(AudioOutput, AFailedStartGivesEveryBufferBack) {
  OutputFixture f;
  f.device.set_faults({.fail_start = true});
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(f.play(pcm(0.1 * i, 0.1))) << "a frame whose start failed is not counted as played";
    const AudioOutput::Facts facts = f.output.facts_for_testing();
    EXPECT_EQ(facts.free_buffers, facts.buffers) << "no buffer stays with the queue";
    EXPECT_FALSE(facts.started);
  }
  f.device.set_faults({});
  EXPECT_TRUE(f.play(pcm(2.0, 0.1)));
  EXPECT_TRUE(f.output.facts_for_testing().started);
  EXPECT_EQ(f.device.advance(0.1), 1u);
}

// Held by the user, a producer with every buffer queued waits for the resume however long the
// pause lasts: dropped, its sound would be skipped after the resume and the clock would stay that
// far behind the sound. Playing, a device that takes nothing more still costs the frame after a
// second; a reset, or a seek holding the clock's feedback (it waits for the core's callback to
// return), wakes a waiting producer, whose frame goes.
TEST(AudioOutput, WithEveryBufferQueuedAPausedProducerWaitsForTheResume) {
  using namespace std::chrono_literals;
  enum class Then { kResume, kReset, kSeek };
  for (const Then then : {Then::kResume, Then::kReset, Then::kSeek}) {
    SCOPED_TRACE(int(then));
    OutputFixture f;
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(f.play(pcm(0.1 * i, 0.1, 48000, 2, std::int16_t(100 + i))));
      if (i == 0) f.output.set_paused(true);  // the first frame made the queue
    }
    std::future<bool> ninth = std::async(std::launch::async, [&] { return f.play(pcm(0.8, 0.1, 48000, 2, 108)); });
    EXPECT_EQ(ninth.wait_for(1500ms), std::future_status::timeout) << "still waiting a second and a half on";
    if (then != Then::kResume) {
      if (then == Then::kReset) {
        f.output.reset();
      } else {
        f.output.hold_clock_feedback();
      }
      ASSERT_EQ(ninth.wait_for(10s), std::future_status::ready);
      EXPECT_FALSE(ninth.get());
      continue;
    }
    f.output.set_paused(false);
    EXPECT_EQ(f.device.advance(0.1), 1u);
    ASSERT_EQ(ninth.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(ninth.get());
    EXPECT_EQ(f.device.advance(0.8), 8u);
    const std::vector<std::int16_t> heard = f.device.played().samples;
    ASSERT_EQ(heard.size(), 9u * 4800 * 2);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(heard[std::size_t(i) * 9600], 100 + i) << "every frame once, in order";
  }
  OutputFixture f;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(f.play(pcm(0.1 * i, 0.1)));
  EXPECT_FALSE(f.play(pcm(0.8, 0.1))) << "playing, a device that takes nothing for a second costs the frame";
}

// A device whose queues take their time to stop, as a sound server's stream does while its writer
// finishes a write: disposing of a queue waits until the test lets it go. Each queue hands its own
// word on to its owner, as the real queues do.
class SlowToStopDevice final : public audio::AudioDevice {
 public:
  explicit SlowToStopDevice(audio::AudioDevice& inner) : inner_(inner) {}

  std::unique_ptr<audio::AudioQueue> new_output(const audio::PcmFormat& format, audio::OutputCallback callback,
                                                void* user_data) override {
    auto queue = std::make_unique<Queue>(*this, callback, user_data);
    queue->inner = inner_.new_output(format, &Queue::returned, queue.get());
    return queue->inner ? std::move(queue) : nullptr;
  }
  // From now on disposing of a queue waits for let_them_stop().
  void slow_down() {
    std::lock_guard lock(mutex_);
    slow_ = true;
  }
  // Blocks until a queue is being disposed of.
  void wait_for_a_disposal() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return disposing_ > 0; });
  }
  void let_them_stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  struct Queue final : audio::AudioQueue {
    Queue(SlowToStopDevice& of, audio::OutputCallback to, void* with) : device(of), callback(to), user_data(with) {}
    ~Queue() override {
      std::unique_lock lock(device.mutex_);
      if (!device.slow_) return;
      ++device.disposing_;
      device.changed_.notify_all();
      device.changed_.wait(lock, [&] { return device.stopped_; });
    }
    static void returned(void* self, audio::AudioQueue&, audio::AudioBuffer* buffer) {
      auto* queue = static_cast<Queue*>(self);
      queue->callback(queue->user_data, *queue, buffer);
    }
    audio::AudioBuffer* allocate_buffer(std::size_t capacity) override { return inner->allocate_buffer(capacity); }
    void free_buffer(audio::AudioBuffer* buffer) override { inner->free_buffer(buffer); }
    bool enqueue(audio::AudioBuffer* buffer) override { return inner->enqueue(buffer); }
    bool start() override { return inner->start(); }
    void pause() override { inner->pause(); }
    void stop() override { inner->stop(); }
    void set_volume(float volume) override { inner->set_volume(volume); }
    void set_rate(float rate) override { inner->set_rate(rate); }

    SlowToStopDevice& device;
    const audio::OutputCallback callback;
    void* const user_data;
    std::unique_ptr<audio::AudioQueue> inner;
  };

  audio::AudioDevice& inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool slow_ = false;
  int disposing_ = 0;
  bool stopped_ = false;
};

// A seek holds the clock's feedback while the old position's sound plays on, and resets the
// output. The new position's sound may come before that reset, or while the old queue is still
// stopping: either way it plays, and its time heard reaches the core at once (the landing
// picture waits for the clock to move; dropped, the new position's first frame let the core's
// clock jump past the sound). A queue made for another format during the hold is still the old
// position's and stays held.
TEST(AudioOutput, ASeeksNewSoundPlaysAndIsReportedWhetherItComesBeforeOrDuringTheReset) {
  using namespace std::chrono_literals;
  enum class Comes { kBeforeTheReset, kWhileTheOldQueueStops };
  for (const Comes comes : {Comes::kBeforeTheReset, Comes::kWhileTheOldQueueStops}) {
    SCOPED_TRACE(int(comes));
    take_log();
    runtime::ManualClock clock;
    audio::VirtualAudioDevice virtual_device{{audio::VirtualAudioDevice::Pace::kManual, /*keep_samples=*/true}};
    SlowToStopDevice device(virtual_device);
    AudioOutput output(device, clock);
    output.bind_clock({update_clock, set_external, set_active, first_audible, realign_observed});
    const auto clock_reports = [] {
      std::vector<std::string> reports;
      for (const std::string& call : take_log())
        if (call.starts_with("clock ")) reports.push_back(call);
      return reports;
    };
    Pcm landing = pcm(40.0, 0.1, 48000, 2, 140);
    landing.frame.seek_generation = 1;

    ASSERT_TRUE(output.accept_frame(kPlayer, pcm(10.0, 0.1).frame));
    virtual_device.advance(0.1);
    EXPECT_EQ(clock_reports(), std::vector<std::string>{"clock 10.100000"});

    output.hold_clock_feedback();
    ASSERT_TRUE(output.accept_frame(kPlayer, pcm(10.1, 0.1, 44100).frame)) << "the old position in a new format";
    virtual_device.advance(0.1);
    EXPECT_TRUE(clock_reports().empty()) << "the old position's sound stays held";

    std::future<void> reset;
    if (comes == Comes::kBeforeTheReset) {
      ASSERT_TRUE(output.accept_frame(kPlayer, landing.frame));
      output.reset();
    } else {
      device.slow_down();
      reset = std::async(std::launch::async, [&] { output.reset(); });
      device.wait_for_a_disposal();
      ASSERT_TRUE(output.accept_frame(kPlayer, landing.frame));
    }
    virtual_device.advance(0.1);
    EXPECT_EQ(clock_reports(), std::vector<std::string>{"clock 40.100000"}) << "heard and reported at once";
    const std::vector<std::int16_t> heard = virtual_device.played().samples;
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 140), 4800 * 2) << "the new position's sound, whole";
    device.let_them_stop();
    if (reset.valid()) {
      ASSERT_EQ(reset.wait_for(10s), std::future_status::ready);
    }
    output.release_clock_feedback();
    output.close();
  }
}

TEST(AudioOutput, UnusableFramesAreDropped) {
  OutputFixture f;
  Pcm bad_format = pcm(0.0, 0.1);
  bad_format.frame.sample_format = 2;
  Pcm no_time = pcm(NAN, 0.1);
  Pcm no_rate = pcm(0.0, 0.1);
  no_rate.frame.sample_rate = 0;
  Pcm ragged = pcm(0.0, 0.1, 48000, 6);
  ragged.frame.size_bytes -= 2;
  for (const Pcm* p : {&bad_format, &no_time, &no_rate, &ragged}) EXPECT_FALSE(f.play(*p));
  EXPECT_EQ(f.device.played().queues_created, 0u);
  f.device.set_faults({.fail_new_output = true});
  EXPECT_FALSE(f.play(pcm(0.0, 0.1)));
  f.device.set_faults({.fail_allocation_after = 0});
  EXPECT_FALSE(f.play(pcm(0.0, 0.1)));
  f.device.set_faults({.fail_enqueue = true});
  EXPECT_FALSE(f.play(pcm(0.0, 0.1)));
}

}  // namespace
}  // namespace ovidra::coreovra
