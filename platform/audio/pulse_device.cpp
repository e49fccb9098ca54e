#include "platform/audio/pulse_device.h"

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "platform/audio/pcm_sink.h"
#include "platform/audio/stream_queue.h"

namespace ovidra::audio {

namespace {

constexpr double kTargetSeconds = 0.060;  // what the server keeps queued
constexpr double kPrebufferSeconds = 0.010;

// Whether a server runs, without letting libpulse start one (a stream of ours would otherwise
// start a daemon where the desktop runs none, or race a server being restarted).
bool server_answers(const std::string& name) {
  pa_mainloop* loop = pa_mainloop_new();
  if (loop == nullptr) return false;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), name.c_str());
  bool ready = false;
  if (context != nullptr && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    while (true) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) {
        ready = true;
        break;
      }
      if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
    }
    pa_context_disconnect(context);
  }
  if (context != nullptr) pa_context_unref(context);
  pa_mainloop_free(loop);
  return ready;
}

// A sink that keeps time by counting the sound it takes (a null sink, the kind a screen recorder
// or this project's benchmark listens to through its monitor) takes it in steps of its latency
// and gains time on steps that end inside a write: 10 ms slices cut short at each 1024-frame
// buffer made it take sound 80-110 ppm faster than real time (the picture, held to the sound
// heard, 66 ms ahead of the recorded sound after ten minutes), tiny buffers 0.5 %. Sound
// therefore goes to the server in whole 5 ms pieces, which divide the usual latencies (10 ms,
// 15 ms, …), or in pieces of a whole number of microseconds where 5 ms is no whole number of
// frames (10 ms at 44.1 kHz); what is left waits for the next write, or for play_out.
constexpr double kLongestPieceSeconds = 0.020;

std::size_t piece_frames(const PcmFormat& format) {
  const auto rate = std::uint64_t(std::llround(format.sample_rate));
  if (rate == 0) return 1;
  if (rate % 200 == 0) return std::size_t(rate / 200);
  const std::uint64_t whole_microsecond = rate / std::gcd(rate, std::uint64_t(1000000));
  return double(whole_microsecond) <= kLongestPieceSeconds * double(rate) ? std::size_t(whole_microsecond) : 1;
}

void signal_loop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

// One stream on its own connection and event thread. Every call takes the event loop's lock; a
// wait ends with any state change of the connection or the stream (a server that goes away wakes
// it), so no call blocks on a dead server.
class PulseSink final : public PcmSink {
 public:
  static std::unique_ptr<PulseSink> open(const std::string& name, const PcmFormat& format) {
    auto sink = std::unique_ptr<PulseSink>(new PulseSink(format));
    return sink->connect(name) ? std::move(sink) : nullptr;
  }

  ~PulseSink() override {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    if (stream_ != nullptr) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  std::optional<std::size_t> write(const std::int16_t* samples, std::size_t frames) override {
    Locked locked(loop_);
    // Taken into the staging buffer whole; what an interrupted send leaves there is counted in the
    // delay and goes first with the next write.
    staged_.insert(staged_.end(), samples, samples + frames * format_.channels);
    const bool ok = send_staged(piece_frames_);
    interrupted_ = false;
    if (!ok) return std::nullopt;
    return frames;
  }

  void interrupt() override {
    Locked locked(loop_);
    interrupted_ = true;
    signal_loop(loop_);
  }

  std::optional<std::size_t> delay_frames() override {
    Locked locked(loop_);
    if (!good()) return std::nullopt;
    // Run dry, what is left of the stream's latency is the sink's own: none of it is ours. (A
    // refill written before the server's word of the underrun came is still ours.)
    if (ran_dry_) {
      const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
      if (timing != nullptr && timing->write_index <= timing->read_index) return staged_frames();
    }
    // Held, the interpolation stands still while the sink may still play what it had taken of
    // the stream: ask the server.
    if (held_) finish(pa_stream_update_timing_info(stream_, &PulseSink::done, loop_));
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &latency, &negative) < 0) {
      // No timing from the server yet: nothing has played, so all that was written is ahead.
      if (pa_context_errno(context_) != PA_ERR_NODATA) return std::nullopt;
      return written_frames_ + staged_frames();
    }
    const std::size_t queued =
        negative != 0 ? 0 : std::size_t(std::llround(double(latency) * format_.sample_rate / 1e6));
    return queued + staged_frames();
  }

  void drop() override {
    Locked locked(loop_);
    staged_.clear();
    if (good()) finish(pa_stream_flush(stream_, &PulseSink::done, loop_));
    ran_dry_ = true;
  }

  void play_out() override {
    Locked locked(loop_);
    interrupted_ = false;  // an interrupt is for a write; the rest is sent here
    if (!good() || held_ || !send_staged(1)) return;
    finish(pa_stream_trigger(stream_, &PulseSink::done, loop_));
  }

  bool hold(bool on) override {
    Locked locked(loop_);
    if (!good()) return false;
    finish(pa_stream_cork(stream_, on ? 1 : 0, &PulseSink::done, loop_));
    held_ = on;
    if (!on) finish(pa_stream_update_timing_info(stream_, &PulseSink::done, loop_));
    return true;
  }

 private:
  class Locked {
   public:
    explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Locked() { pa_threaded_mainloop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    pa_threaded_mainloop* const loop_;
  };

  explicit PulseSink(const PcmFormat& format) : format_(format), piece_frames_(piece_frames(format)) {}

  std::size_t staged_frames() const { return staged_.size() / format_.channels; }

  // Writes the staged sound in pieces of `unit` frames (as it comes with 1), waiting for room,
  // until interrupted; what is left stays staged. False when the stream is gone.
  bool send_staged(std::size_t unit) {
    const std::size_t frame_bytes = format_.bytes_per_frame();
    std::size_t sent = 0;  // frames
    bool ok = true;
    while (staged_frames() - sent >= unit && !interrupted_) {
      if (!good()) {
        ok = false;
        break;
      }
      const std::size_t room = pa_stream_writable_size(stream_);
      if (room == std::size_t(-1)) {
        ok = false;
        break;
      }
      // One piece a write: the server keeps each write as one block.
      const std::size_t room_frames = room / frame_bytes;
      const std::size_t frames =
          unit > 1 ? (room_frames >= unit ? unit : 0) : std::min(room_frames, staged_frames() - sent);
      if (frames == 0) {
        pa_threaded_mainloop_wait(loop_);
        continue;
      }
      if (pa_stream_write(stream_, staged_.data() + sent * format_.channels, frames * frame_bytes, nullptr, 0,
                          PA_SEEK_RELATIVE) < 0) {
        ok = false;
        break;
      }
      ran_dry_ = false;
      written_frames_ += frames;
      sent += frames;
    }
    staged_.erase(staged_.begin(), staged_.begin() + std::ptrdiff_t(sent * format_.channels));
    return ok;
  }

  static void context_changed(pa_context*, void* loop) { signal_loop(static_cast<pa_threaded_mainloop*>(loop)); }
  static void stream_changed(pa_stream*, void* loop) { signal_loop(static_cast<pa_threaded_mainloop*>(loop)); }
  static void writable(pa_stream*, std::size_t, void* loop) { signal_loop(static_cast<pa_threaded_mainloop*>(loop)); }
  static void done(pa_stream*, int, void* loop) { signal_loop(static_cast<pa_threaded_mainloop*>(loop)); }
  static void underflow(pa_stream*, void* self) { static_cast<PulseSink*>(self)->ran_dry_ = true; }

  bool good() const {
    return pa_context_get_state(context_) == PA_CONTEXT_READY && pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  // Waits for an operation of the server (flush, cork), so the sound has stopped when it returns.
  void finish(pa_operation* operation) {
    if (operation == nullptr) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && good()) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(operation);
  }

  bool connect(const std::string& name) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), name.c_str());
    if (context_ == nullptr) return false;
    pa_context_set_state_callback(context_, &PulseSink::context_changed, loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(loop_) < 0) return false;
    Locked locked(loop_);
    while (true) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return false;
      pa_threaded_mainloop_wait(loop_);
    }
    const pa_sample_spec spec{PA_SAMPLE_S16LE, std::uint32_t(std::lround(format_.sample_rate)),
                              std::uint8_t(format_.channels)};
    if (!pa_sample_spec_valid(&spec)) return false;
    stream_ = pa_stream_new(context_, "播放", &spec, nullptr);
    if (stream_ == nullptr) return false;
    pa_stream_set_state_callback(stream_, &PulseSink::stream_changed, loop_);
    pa_stream_set_write_callback(stream_, &PulseSink::writable, loop_);
    pa_stream_set_underflow_callback(stream_, &PulseSink::underflow, this);
    const auto bytes = [&](double seconds) {
      return std::uint32_t(std::lround(seconds * format_.sample_rate)) * format_.bytes_per_frame();
    };
    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = bytes(kTargetSeconds);
    attributes.prebuf = bytes(kPrebufferSeconds);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(-1);
    const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr) < 0) return false;
    while (true) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return true;
      if (!PA_STREAM_IS_GOOD(state) || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return false;
      pa_threaded_mainloop_wait(loop_);
    }
  }

  const PcmFormat format_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool ran_dry_ = false;  // under the event loop's lock
  bool interrupted_ = false;
  bool held_ = false;
  std::size_t written_frames_ = 0;
  const std::size_t piece_frames_;
  std::vector<std::int16_t> staged_;  // written by the queue, not yet to the server
};

std::unique_ptr<PcmSink> open_sink(const std::string& name, const PcmFormat& format) {
  return PulseSink::open(name, format);
}

}  // namespace

std::unique_ptr<PulseAudioDevice> PulseAudioDevice::open(std::string application_name) {
  if (!server_answers(application_name)) return nullptr;
  return std::unique_ptr<PulseAudioDevice>(new PulseAudioDevice(std::move(application_name)));
}

std::unique_ptr<AudioQueue> PulseAudioDevice::new_output(const PcmFormat& format, OutputCallback callback,
                                                         void* user_data) {
  if (format.channels == 0 || format.channels > 2 || format.sample_rate <= 0.0) return nullptr;
  PcmSinkOpener opener = [name = application_name_](const PcmFormat& wanted) { return open_sink(name, wanted); };
  std::unique_ptr<PcmSink> sink = opener(format);
  return new_stream_queue(format, std::move(opener), std::move(sink), callback, user_data);
}

}  // namespace ovidra::audio
