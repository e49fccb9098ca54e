#include "platform/audio/stream_queue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/tempo_filter.h"

namespace ovidra::audio {

namespace {

using Steady = std::chrono::steady_clock;
constexpr double kSliceSeconds = 0.010;
constexpr auto kRefreshEvery = std::chrono::milliseconds(10);
constexpr auto kReopenEvery = std::chrono::seconds(1);
// While the stream is gone, sound late by up to this much is still handed back on its own pace.
constexpr auto kOfflineCatchUp = std::chrono::milliseconds(500);
constexpr double kTailSeconds = 2.0;  // longer than the delay of any stream
// A delay read is trusted to run down for this long; then the next read is awaited, so a stream
// that stalled (waiting to refill after an underrun) never counts as heard.
constexpr double kInterpolationSeconds = 0.020;

class StreamAudioQueue final : public AudioQueue {
 public:
  StreamAudioQueue(const PcmFormat& format, PcmSinkOpener opener, std::unique_ptr<PcmSink> sink,
                   OutputCallback callback, void* user_data)
      : format_(format),
        rate_hz_(format.sample_rate),
        opener_(std::move(opener)),
        callback_(callback),
        user_data_(user_data),
        tempo_(int(std::lround(format.sample_rate)), int(format.channels)),
        sink_(std::move(sink)),
        thread_([this] { run(); }) {}

  ~StreamAudioQueue() override {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  AudioBuffer* allocate_buffer(std::size_t capacity) override {
    std::lock_guard lock(mutex_);
    auto buffer = std::make_unique<AudioBuffer>();
    buffer->data.resize(capacity);
    owned_.push_back(std::move(buffer));
    return owned_.back().get();
  }

  void free_buffer(AudioBuffer* buffer) override {
    std::lock_guard lock(mutex_);
    std::erase(queued_, buffer);
    std::erase_if(owned_, [buffer](const std::unique_ptr<AudioBuffer>& owned) { return owned.get() == buffer; });
  }

  bool enqueue(AudioBuffer* buffer) override {
    {
      std::lock_guard lock(mutex_);
      queued_.push_back(buffer);
    }
    changed_.notify_all();
    return true;
  }

  bool start() override {
    {
      std::lock_guard lock(mutex_);
      running_ = true;
    }
    changed_.notify_all();
    return true;
  }

  void pause() override {
    {
      std::lock_guard lock(mutex_);
      running_ = false;
      interrupt_write_locked();
    }
    changed_.notify_all();
  }

  void stop() override {
    {
      std::lock_guard lock(mutex_);
      running_ = false;
      queued_.clear();
      ++generation_;
      // Silent at once: left to finish its write, the writer let the stream play on for up to a
      // slice (10-20 ms), over the first sound of a seek's new position on another stream.
      interrupt_write_locked();
    }
    changed_.notify_all();
  }

  void set_volume(float volume) override {
    std::lock_guard lock(mutex_);
    volume_ = std::clamp(volume, 0.0f, 1.0f);
  }

  void set_rate(float rate) override {
    std::lock_guard lock(mutex_);
    rate_ = rate;
  }

  double unheard_seconds() override {
    std::lock_guard lock(mutex_);
    if (!connected_) return 0.0;
    double frames = unheard_frames_;
    if (flowing_) {
      const double elapsed = std::chrono::duration<double>(Steady::now() - measured_at_).count();
      frames -= std::clamp(elapsed, 0.0, kInterpolationSeconds) * rate_hz_;
    }
    return std::max(frames, 0.0) / rate_hz_ * double(rate_);
  }

  bool connected() override {
    std::lock_guard lock(mutex_);
    return connected_;
  }

 private:
  using Lock = std::unique_lock<std::mutex>;

  // The writer may be waiting for the stream to take a slice: it stops at once instead. The sink
  // outlives this call: the writer replaces or closes it only under the lock.
  void interrupt_write_locked() {
    if (sink_) sink_->interrupt();
  }

  std::size_t channels() const { return format_.channels; }
  std::size_t replay_left() const { return (replay_.size() - replay_at_) / channels(); }
  std::size_t pending_written() const { return pending_at_ / channels(); }

  // The sound handed back and not heard: the stream's delay plus the kept sound still to be
  // written again, less the part of the buffer not yet handed back (it is in one of the two).
  void publish_unheard(bool flowing) {
    const double held = double(last_delay_) + double(replay_left()) - double(pending_written());
    unheard_frames_ = std::max(held, 0.0);
    flowing_ = flowing;
  }

  void run() {
    Lock lock(mutex_);
    std::uint64_t generation = generation_;
    while (true) {
      if (quit_) return;
      if (generation != generation_) {  // stopped: nothing written or held is played or handed back
        generation = generation_;
        discard(lock, false);
        pending_buffer_ = nullptr;
        pending_.clear();
        pending_at_ = 0;
        publish_unheard(false);
        continue;
      }
      if (!running_) {
        if (written_since_drop_ && !held_) {
          hold(lock);
          continue;
        }
        if (held_ && sink_) {
          // What the device had already taken may still play out after the hold: follow it.
          follow_held(lock);
          changed_.wait_for(lock, kRefreshEvery, [&] { return quit_ || running_ || generation != generation_; });
          continue;
        }
        changed_.wait(lock, [&] { return quit_ || running_ || generation != generation_; });
        continue;
      }
      if (held_) {
        release(lock);
        continue;
      }
      if (replay_at_ < replay_.size()) {
        const std::size_t frames = std::min(replay_left(), slice_frames());
        write_slice(lock, replay_.data() + replay_at_, frames, replay_at_, generation);
        continue;
      }
      if (pending_buffer_ != nullptr && pending_at_ < pending_.size()) {
        const std::size_t frames = std::min((pending_.size() - pending_at_) / channels(), slice_frames());
        write_slice(lock, pending_.data() + pending_at_, frames, pending_at_, generation);
        continue;
      }
      if (pending_buffer_ != nullptr) {
        AudioBuffer* done = pending_buffer_;
        pending_buffer_ = nullptr;
        pending_.clear();
        pending_at_ = 0;
        publish_unheard(flowing_);
        last_refresh_ = Steady::now();
        lock.unlock();
        callback_(user_data_, *this, done);
        lock.lock();
        continue;
      }
      if (!queued_.empty()) {
        take_next(lock);
        continue;
      }
      // Nothing to write: the stream plays out what it holds; follow it.
      if (sink_ && written_since_drop_ && !played_out_) {
        played_out_ = true;
        PcmSink* sink = sink_.get();
        lock.unlock();
        sink->play_out();
        lock.lock();
      }
      measure_delay(lock);
      refresh(lock);
      changed_.wait_for(lock, kRefreshEvery,
                        [&] { return quit_ || !running_ || generation != generation_ || !queued_.empty(); });
    }
  }

  std::size_t slice_frames() const { return std::max<std::size_t>(1, std::size_t(rate_hz_ * kSliceSeconds)); }

  void take_next(Lock& lock) {
    AudioBuffer* buffer = queued_.front();
    queued_.pop_front();
    const float volume = volume_;
    const float rate = rate_;
    lock.unlock();
    // The owner leaves an enqueued buffer alone until it comes back.
    std::vector<std::int16_t> samples(buffer->byte_size / 2);
    std::copy_n(reinterpret_cast<const std::int16_t*>(buffer->data.data()), samples.size(), samples.data());
    for (std::int16_t& sample : samples) sample = std::int16_t(std::lround(float(sample) * volume));
    tempo_.set_rate(rate);
    std::vector<std::int16_t> out = tempo_.process(samples.data(), samples.size() / channels());
    out.resize(out.size() / channels() * channels());
    lock.lock();
    pending_buffer_ = buffer;
    pending_ = std::move(out);
    pending_at_ = 0;
  }

  // Writes one slice (to the sink, or against the monotonic clock while it is gone) and moves
  // `at` past it; a slice interrupted by pause, stop or loss is written again later.
  void write_slice(Lock& lock, const std::int16_t* samples, std::size_t frames, std::size_t& at,
                   std::uint64_t generation) {
    if (!sink_) {
      write_offline(lock, frames, at, generation);
      return;
    }
    PcmSink* sink = sink_.get();
    lock.unlock();
    const std::optional<std::size_t> written = sink->write(samples, frames);
    std::optional<std::size_t> delay;
    if (written) delay = sink->delay_frames();
    lock.lock();
    if (!delay) {
      lose(lock);
      return;
    }
    // Interrupted, only a part (or none) of the slice went out; the rest is written later.
    tail_.insert(tail_.end(), samples, samples + *written * channels());
    const auto keep = std::size_t(kTailSeconds * rate_hz_) * channels();
    if (tail_.size() > keep) tail_.erase(tail_.begin(), tail_.begin() + std::ptrdiff_t(tail_.size() - keep));
    at += *written * channels();
    if (*written > 0) {
      written_since_drop_ = true;
      played_out_ = false;
    }
    last_delay_ = *delay;
    measured_at_ = Steady::now();
    publish_unheard(true);
    refresh(lock);
  }

  void write_offline(Lock& lock, std::size_t frames, std::size_t& at, std::uint64_t generation) {
    const Steady::time_point now = Steady::now();
    if (now >= next_reopen_) {
      next_reopen_ = now + kReopenEvery;
      lock.unlock();
      std::unique_ptr<PcmSink> sink = opener_(format_);
      lock.lock();
      if (sink) {
        std::cerr << "[ovidra] 声音输出已恢复\n";
        sink_ = std::move(sink);
        connected_ = true;
        return;
      }
    }
    const auto length =
        std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(double(frames) / rate_hz_));
    // Paced from where the last slice ended, so time spent elsewhere (a reopen that failed, taking
    // the next buffer) is not lost: leaving it out ran the clock 2 % slow while the server was gone.
    // After a pause or a long stall the pace starts again from now.
    const Steady::time_point from = now - offline_end_ > kOfflineCatchUp ? now : offline_end_;
    const Steady::time_point end = from + length;
    if (changed_.wait_until(lock, end, [&] { return quit_ || !running_ || generation != generation_; })) {
      offline_end_ = {};
      return;
    }
    offline_end_ = end;
    at += frames * channels();
    refresh(lock);
  }

  // Runs `step` on the sink off the lock (a sound server may take its time to answer); the
  // delay it reads, or nothing once the stream is lost for want of one.
  template <class Step>
  std::optional<std::size_t> delay_off_lock(Lock& lock, Step&& step) {
    PcmSink* sink = sink_.get();
    lock.unlock();
    const std::optional<std::size_t> delay = step(*sink);
    lock.lock();
    if (!delay) lose(lock);
    return delay;
  }

  void measure_delay(Lock& lock) {
    if (!sink_ || !written_since_drop_) return;
    const std::optional<std::size_t> delay = delay_off_lock(lock, [](PcmSink& sink) { return sink.delay_frames(); });
    if (!delay) return;
    last_delay_ = *delay;
    measured_at_ = Steady::now();
    publish_unheard(*delay > 0);
  }

  // Pauses the stream where it stands: held by the stream itself, or else dropped and kept.
  void hold(Lock& lock) {
    PcmSink* sink = sink_.get();
    lock.unlock();
    const bool held = sink->hold(true);
    const std::optional<std::size_t> delay = held ? sink->delay_frames() : std::nullopt;
    lock.lock();
    if (!held) {
      discard(lock, true);
      return;
    }
    if (!delay) {
      lose(lock);
      return;
    }
    held_ = true;
    last_delay_ = *delay;
    publish_unheard(false);
  }

  void follow_held(Lock& lock) {
    const std::optional<std::size_t> delay = delay_off_lock(lock, [](PcmSink& sink) { return sink.delay_frames(); });
    if (!delay) return;
    if (*delay == last_delay_) return;
    last_delay_ = *delay;
    publish_unheard(false);
    lock.unlock();
    callback_(user_data_, *this, nullptr);
    lock.lock();
  }

  void release(Lock& lock) {
    held_ = false;
    if (!sink_) return;
    const std::optional<std::size_t> delay =
        delay_off_lock(lock, [](PcmSink& sink) { return sink.hold(false) ? sink.delay_frames() : std::nullopt; });
    if (!delay) return;
    last_delay_ = *delay;
    measured_at_ = Steady::now();
    publish_unheard(written_since_drop_);
  }

  // Silences the stream; with `keep`, what it had not played yet is written again first on start.
  void discard(Lock& lock, bool keep) {
    if (sink_ && written_since_drop_) {
      const std::optional<std::size_t> delay = delay_off_lock(lock, [](PcmSink& sink) {
        const std::optional<std::size_t> unheard = sink.delay_frames();
        sink.drop();
        return unheard;
      });
      if (!delay) return;
      std::vector<std::int16_t> unheard;
      if (keep) {
        const std::size_t frames = std::min(*delay, tail_.size() / channels());
        unheard.assign(tail_.end() - std::ptrdiff_t(frames * channels()), tail_.end());
        unheard.insert(unheard.end(), replay_.begin() + std::ptrdiff_t(replay_at_), replay_.end());
      }
      replay_ = std::move(unheard);
      replay_at_ = 0;
    } else if (!keep) {
      replay_.clear();
      replay_at_ = 0;
    }
    tail_.clear();
    written_since_drop_ = false;
    last_delay_ = 0;
    publish_unheard(false);
  }

  // The stream is gone: play on against the monotonic clock, reopen it now and then.
  void lose(Lock& lock) {
    // The sound the stream held when it went would have been heard first: the slices paced from
    // here follow it, so the time heard is not ahead of real time for longer than that sound.
    const Steady::time_point now = Steady::now();
    double held = connected_ ? unheard_frames_ / rate_hz_ : 0.0;
    if (flowing_) held -= std::chrono::duration<double>(now - measured_at_).count();
    const auto held_for =
        std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(std::max(held, 0.0)));
    std::unique_ptr<PcmSink> gone = std::move(sink_);
    if (connected_) std::cerr << "[ovidra] 声音输出已断开，正在尝试重新连接\n";
    connected_ = false;
    held_ = false;
    tail_.clear();
    replay_.clear();
    replay_at_ = 0;
    written_since_drop_ = false;
    last_delay_ = 0;
    publish_unheard(false);
    offline_end_ = now + held_for;
    next_reopen_ = now + kReopenEvery;
    lock.unlock();
    gone.reset();
    lock.lock();
  }

  // The owner follows the sound heard between buffers.
  void refresh(Lock& lock) {
    const Steady::time_point now = Steady::now();
    if (now - last_refresh_ < kRefreshEvery) return;
    last_refresh_ = now;
    lock.unlock();
    callback_(user_data_, *this, nullptr);
    lock.lock();
  }

  const PcmFormat format_;
  const double rate_hz_;
  const PcmSinkOpener opener_;
  const OutputCallback callback_;
  void* const user_data_;
  TempoFilter tempo_;  // writer thread only

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<AudioBuffer>> owned_;
  std::deque<AudioBuffer*> queued_;
  bool running_ = false;
  bool quit_ = false;
  std::uint64_t generation_ = 0;
  float volume_ = 1.0f;
  float rate_ = 1.0f;
  bool connected_ = true;
  double unheard_frames_ = 0.0;
  bool flowing_ = false;  // the stream plays: the delay runs down from `measured_at_`
  Steady::time_point measured_at_;

  // The writer thread's own, read by it with or without the lock (sink_ also by pause,
  // under the lock: the writer replaces it only under the lock).
  std::unique_ptr<PcmSink> sink_;
  AudioBuffer* pending_buffer_ = nullptr;  // taken from the queue, not yet handed back
  std::vector<std::int16_t> pending_;      // its samples as written
  std::size_t pending_at_ = 0;             // samples of it written
  std::vector<std::int16_t> replay_;       // sound discarded by a pause, written again on start
  std::size_t replay_at_ = 0;
  std::deque<std::int16_t> tail_;  // the latest samples written since the stream was last silenced
  bool written_since_drop_ = false;
  bool held_ = false;        // the stream holds its sound paused
  bool played_out_ = false;  // told to play what it holds since the last write
  std::size_t last_delay_ = 0;
  Steady::time_point last_refresh_;
  Steady::time_point offline_end_;
  Steady::time_point next_reopen_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<AudioQueue> new_stream_queue(const PcmFormat& format, PcmSinkOpener opener,
                                             std::unique_ptr<PcmSink> sink, OutputCallback callback, void* user_data) {
  if (!sink || format.channels == 0 || format.sample_rate <= 0.0) return nullptr;
  return std::make_unique<StreamAudioQueue>(format, std::move(opener), std::move(sink), callback, user_data);
}

}  // namespace ovidra::audio
