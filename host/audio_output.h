// AudioOutput: one session's sound. It takes the core's decoded audio frames (callback slot 2),
// folds them to stereo, shapes them (sound mode, equaliser), measures the spectrum, queues them
// on an output queue of the audio device, and reports the time heard back to the core as its
// master clock: the end of the buffers the device has taken less the device's delay, as each
// buffer comes back and between buffers while the sound plays.
//
// Threads: accept_frame runs on the core's audio decode thread and may block it up to one second
// per wait while every buffer is queued (this paces decoding by real play-out), and while paused
// until the resume, a reset or a seek holding the clock's feedback (a frame dropped at a long pause
// was sound skipped); the output
// callback runs on the queue's thread; the controls (reset, pause, volume, rate, processing,
// spectrum poll) on command and blocking threads. Lock order: clock report, queue state, then
// spectrum or clock bindings; queues are stopped and disposed of outside every lock.
// Ownership: the player is borrowed from the frames; close() hands it back for good before the
// session destroys it: no frame builds a queue again, and the callback in flight has finished.
// Failures: frames that cannot be used, or find no queue or buffer, are dropped silently.
// Beyond the plain design: a resume that finds no buffer queued (a pause during an underrun)
// re-arms the start, so the next queued buffer starts the output again; a failed start gives
// every buffer the queue holds back, so repeated failures never starve the producer; each queue
// plays one seek generation, so a seek's new position plays from its first frame even when it
// comes before the seek's reset.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/runtime/clock.h"
#include "common/runtime/poisonable.h"
#include "core/include/ovidra_core.h"
#include "host/audio_spectrum.h"
#include "host/sound_processing.h"
#include "platform/audio/audio_queue.h"

namespace ovidra::coreovra {

// The five core entry points of the clock feedback; all absent until the session binds them.
struct AudioClockBindings {
  decltype(&::ovra_update_audio_clock) update_audio_clock = nullptr;
  decltype(&::ovra_set_external_clock) set_external_clock = nullptr;
  decltype(&::ovra_set_audio_output_active) set_audio_output_active = nullptr;
  decltype(&::ovra_note_first_audible_audio_output) note_first_audible = nullptr;
  decltype(&::ovra_note_audio_clock_realign_observed) note_clock_realign_observed = nullptr;
};

inline constexpr std::size_t kAudioQueueBuffers = 8;
inline constexpr std::size_t kMinAudioBufferBytes = 65536;
inline constexpr std::int32_t kMaxAudioFrameBytes = 16 * 1024 * 1024;

class AudioOutput {
 public:
  AudioOutput(audio::AudioDevice& device, const runtime::Clock& clock);
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  void bind_clock(const AudioClockBindings& bindings);

  // True when the device plays to no sound hardware, so the page can tell the user.
  bool silent() const { return device_.silent(); }
  // True while the current queue's device or sound server is gone (it plays on against the
  // monotonic clock and reconnects by itself), so the page can tell the user.
  bool output_lost();

  // Plays one decoded frame; true when it was queued.
  bool accept_frame(OvraPlayer* player, const FfiAudioFrame& frame);

  // Drops the queue and everything it holds; ends a hold of the clock's feedback (below) once the
  // old queue is out, before it has stopped. During a seek's hold a queue of the seek's new
  // position (its frames came before the reset) is kept.
  void reset();
  // Keeps the play-out times of the buffers returned from now on from the core until released or
  // reset, waiting out a report under way. A seek holds them from before it is asked for until the
  // output of the old position is gone: reported once the core landed, an old time would move
  // the clock back to the old position (and at the end of the medium nothing moves it on again).
  // A queue made for a new format meanwhile is held too; one for a newer seek generation (the
  // seek's new position) is not.
  void hold_clock_feedback();
  void release_clock_feedback();
  // Resets and refuses every later frame; once it returns, nothing calls the core again. Not from
  // the queue's own thread (it waits for the callback in flight).
  void close();
  void set_paused(bool paused);
  void set_volume(float volume);  // clamped to 0 .. 1
  void set_rate(float rate);      // clamped to 0.5 .. 4
  // Stores a valid mode with each band clamped to ±12 dB; takes effect with the next buffer.
  void apply_processing(std::uint8_t mode, bool equalizer_enabled, const std::array<float, kEqualizerBands>& bands);

  // The page's poll: keeps the analyser running for 0.6 s and copies its state; zeros when the
  // spectrum lock is broken.
  SpectrumState poll_spectrum();

  // What the output holds now, for tests.
  struct Facts {
    bool has_queue = false;
    bool started = false;
    bool paused = false;
    std::optional<double> clock;
    std::size_t buffers = 0;
    std::size_t free_buffers = 0;
    std::uint64_t buffer_size = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
    float centre_gain = 1.0f;
    std::optional<double> heard;
  };
  Facts facts_for_testing();
  runtime::Poisonable<AudioProcessingSettings>& settings_for_testing() { return settings_; }
  runtime::Poisonable<SpectrumState>& spectrum_for_testing() { return spectrum_; }

 private:
  struct BufferClock {
    double end_pts = 0.0;
    double duration = 0.0;
  };
  struct QueueState {
    std::optional<double> clock;  // the end of the buffers the device has taken
    std::optional<double> heard;  // the time last reported: `clock` less the device's delay
    std::vector<audio::AudioBuffer*> free_buffers;
    std::vector<audio::AudioBuffer*> buffers;
    AudioProcessingState processing;
    std::map<audio::AudioBuffer*, BufferClock> buffer_clocks;
    std::unique_ptr<audio::AudioQueue> queue;
    OvraPlayer* player = nullptr;
    std::uint64_t generation = 0;  // the seek generation of the frames it plays
    std::uint64_t buffer_size = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
    bool started = false;
    bool paused = false;

    std::size_t enqueued() const { return buffers.size() - free_buffers.size(); }
  };

  static void on_buffer_returned(void* user_data, audio::AudioQueue& queue, audio::AudioBuffer* buffer);
  void buffer_returned(audio::AudioQueue& queue, audio::AudioBuffer* buffer);

  float centre_gain_for(const AudioProcessingSettings& settings, double seconds);
  enum class Drop { kForANewQueue, kReset, kForGood };
  // Takes the queue out (a reset keeping the new position of a seek, and ending a hold of the
  // feedback, as reset() says), then stops and disposes of it.
  void drop_queue(Drop why);
  bool create_queue(OvraPlayer* player, std::uint64_t generation, std::uint32_t sample_rate, std::uint32_t channels,
                    std::size_t bytes);
  bool fill_and_enqueue(OvraPlayer* player, const FfiAudioFrame& frame, const std::vector<std::int16_t>& samples,
                        std::uint32_t channels, const AudioProcessingSettings& settings);
  void start_locked(QueueState& state);
  void analyze_spectrum(const std::int16_t* samples, std::size_t count, std::uint32_t channels, float sample_rate);
  void notify_output_active(OvraPlayer* player, bool active);
  AudioClockBindings bindings();

  audio::AudioDevice& device_;
  const runtime::Clock& clock_;
  std::mutex report_mutex_;  // held across a clock report
  std::mutex queue_mutex_;
  std::condition_variable buffer_returned_;
  QueueState queue_state_;
  bool closed_ = false;      // under queue_mutex_
  bool clock_held_ = false;  // under queue_mutex_
  // Under queue_mutex_: the newest seek generation a queue was made for, and that one when the
  // feedback was held (queues of later generations are not held).
  std::uint64_t newest_generation_ = 0;
  std::uint64_t held_generation_ = 0;
  runtime::Poisonable<float> rate_{1.0f};
  runtime::Poisonable<float> volume_{1.0f};
  runtime::Poisonable<float> centre_gain_{1.0f};
  runtime::Poisonable<AudioClockBindings> clock_bindings_;
  runtime::Poisonable<AudioProcessingSettings> settings_;
  runtime::Poisonable<SpectrumState> spectrum_;
  std::atomic<bool> first_audible_reported_{false};
};

}  // namespace ovidra::coreovra
