// VirtualAudioDevice: an audio device without sound hardware, for tests and for machines without
// a sound card. It plays in real time (a thread per queue that takes a buffer's duration, divided
// by the rate, to play it; buffers back to back as sound hardware plays them, see PlayoutTimeline)
// or in manual time (advance() plays whatever the given time covers, on the calling thread),
// records what it played, and injects faults. In real time it can model a device's delay
// (`latency`): each buffer is handed back that long before its sound ends, as a sound card takes
// its samples ahead of playing them, and unheard_seconds() says how much is still to be heard;
// a pause holds that sound and start() plays it first.
//
// Recording: every played buffer adds its frames and seconds (at rate 1) to played(), and in real
// time how long the queue had been dry before it (an underrun); with `keep_samples` the samples
// themselves are kept too. Volume and rate are recorded as set, not applied to the samples. Faults apply to every later call and can be changed at any time.
// Threads: any thread; manual advance() must not be called from inside an output callback.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/audio/audio_queue.h"

namespace ovidra::audio {

struct VirtualFaults {
  bool fail_new_output = false;
  std::optional<std::size_t> fail_allocation_after;  // per queue: the k+1st allocation fails
  bool fail_enqueue = false;
  bool fail_start = false;
  bool disconnected = false;  // the queues report their device gone (they play on regardless)
};

struct PlayedAudio {
  std::uint64_t buffers = 0;
  std::uint64_t frames = 0;
  double seconds = 0.0;      // media time, at rate 1
  double dry_seconds = 0.0;  // real time: started queues that ran dry between two buffers
  std::vector<std::int16_t> samples;
  std::uint64_t queues_created = 0;
  std::uint64_t starts = 0;
  std::uint64_t pauses = 0;
  float last_volume = 1.0f;
  float last_rate = 1.0f;
  std::uint32_t last_channels = 0;
};

class VirtualAudioDevice final : public AudioDevice {
 public:
  enum class Pace { kRealTime, kManual };
  struct Options {
    Pace pace = Pace::kRealTime;
    bool keep_samples = false;
    double latency = 0.0;  // seconds, real time only
  };

  explicit VirtualAudioDevice(Options options);
  ~VirtualAudioDevice() override;

  std::unique_ptr<AudioQueue> new_output(const PcmFormat& format, OutputCallback callback, void* user_data) override;
  bool silent() const override { return true; }

  void set_faults(const VirtualFaults& faults);
  VirtualFaults faults() const;
  PlayedAudio played() const;
  // Buffers enqueued and not yet played, over every live queue.
  std::size_t queued_buffers() const;
  // Media seconds handed back and not yet heard, over every live queue.
  double unheard_seconds() const;

  // Manual time: plays the buffers the time covers (each takes its duration / rate); the rest of
  // the time carries over to the next call. Returns the buffers played.
  std::size_t advance(double seconds);

 private:
  friend class VirtualAudioQueue;
  class VirtualAudioQueue;

  void record_played(const AudioBuffer& buffer, const PcmFormat& format, double dry_seconds);
  void register_queue(VirtualAudioQueue* queue);
  void unregister_queue(VirtualAudioQueue* queue);

  const Options options_;
  mutable std::mutex mutex_;
  VirtualFaults faults_;
  PlayedAudio played_;
  std::vector<VirtualAudioQueue*> queues_;
  std::mutex advance_mutex_;
  double manual_credit_ = 0.0;
};

}  // namespace ovidra::audio
