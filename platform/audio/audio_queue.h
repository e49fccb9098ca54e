// The audio-output queue the playback host plays through: a device makes output queues, a queue
// plays 16-bit interleaved PCM buffers in the order they were enqueued and hands each buffer back
// through the output callback once the device has taken it. What was taken is not yet heard: the
// device's delay (unheard_seconds) says how much of it still lies ahead of the listener, so the
// time heard is the end of the buffers handed back less that delay. While sound plays the callback
// also comes with a null buffer about every 10 ms, so the owner can follow the sound heard between
// buffers.
//
// Ownership: a queue owns its buffers (allocate_buffer/free_buffer); the caller owns the queue and
// disposes of it by destroying it, which stops it at once and waits for a callback in flight. A
// buffer handed back by the callback is the caller's again until it is enqueued once more.
// Threads: every call may come from any thread; the callback runs on the queue's own thread (on
// the virtual device in manual time: on the thread that advances the time). Never destroy a queue
// while holding a lock its callback takes.
// Failures: new_output answers null, allocate_buffer null, enqueue and start false; the caller
// decides what to drop. pause, stop and the parameters never fail. A device or sound server that
// goes away mid-play is not a failure of the calls: the queue reports itself not connected, plays
// on against the monotonic clock (buffers come back at the pace they would have been heard, with
// no delay) and reopens its stream once the device is back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace ovidra::audio {

struct PcmFormat {
  double sample_rate = 0.0;
  std::uint32_t channels = 0;  // 1 or 2; samples are signed 16-bit, interleaved, packed

  std::uint32_t bytes_per_frame() const { return 2 * channels; }
};

struct AudioBuffer {
  std::vector<std::uint8_t> data;  // capacity = data.size()
  std::uint32_t byte_size = 0;     // the bytes to play
};

class AudioQueue;
using OutputCallback = void (*)(void* user_data, AudioQueue& queue, AudioBuffer* buffer);

class AudioQueue {
 public:
  virtual ~AudioQueue() = default;
  virtual AudioBuffer* allocate_buffer(std::size_t capacity) = 0;
  virtual void free_buffer(AudioBuffer* buffer) = 0;
  virtual bool enqueue(AudioBuffer* buffer) = 0;
  // Starts or resumes play-out; after a pause, from the first sample not heard.
  virtual bool start() = 0;
  // Holds play-out at once, also the sound the device already holds; queued buffers stay queued.
  virtual void pause() = 0;
  // Silences the device at once and drops every queued buffer without handing it back; the queue
  // may be started again.
  virtual void stop() = 0;
  virtual void set_volume(float volume) = 0;  // 0 .. 1
  // Play rate 0.5 .. 4 with the pitch kept.
  virtual void set_rate(float rate) = 0;
  // Media seconds handed back and not yet heard: the device's delay now, at the current rate.
  virtual double unheard_seconds() { return 0.0; }
  // False while the device or sound server is gone (see Failures).
  virtual bool connected() { return true; }
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  virtual std::unique_ptr<AudioQueue> new_output(const PcmFormat& format, OutputCallback callback, void* user_data) = 0;
  // True when what it plays reaches no sound hardware (the user hears nothing).
  virtual bool silent() const { return false; }
};

// The device of the program: the desktop's sound server (PulseAudio, or PipeWire through its
// PulseAudio service) when one answers, else ALSA's "default" device, else the virtual device in
// real time (after one warning on standard error). Created on first use, alive for the process.
AudioDevice& program_audio_device();

}  // namespace ovidra::audio
