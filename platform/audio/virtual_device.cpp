/*
 * Simulates audio output: a buffer waits in its queue until its play time is over, is added to the
 * device's record and goes back to the client through the callback. At the real-time pace a thread
 * per queue waits that time out; at the manual pace advance() pays for it from a time credit. The
 * device and each queue have their own mutex. Where both are held the device's is taken first, so
 * queue code releases its own before calling into the device. Callbacks run with neither held, so
 * they can enqueue again. A queue refers to its device and must be destroyed before it.
 */
#include "platform/audio/virtual_device.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/audio/playout_timeline.h"

namespace ovidra::audio {

namespace {

// Play time at rate 1: 19200 bytes of 48 kHz 16-bit stereo are 4800 frames, so 0.1 s. The early
// return keeps a zero rate or channel count out of the divisions.
double buffer_seconds(const AudioBuffer& buffer, const PcmFormat& format) {
  if (format.sample_rate <= 0.0 || format.channels == 0) return 0.0;
  return double(buffer.byte_size / format.bytes_per_frame()) / format.sample_rate;
}

}  // namespace

class VirtualAudioDevice::VirtualAudioQueue final : public AudioQueue {
 public:
  VirtualAudioQueue(VirtualAudioDevice& device, const PcmFormat& format, OutputCallback callback, void* user_data)
      : device_(device), format_(format), callback_(callback), user_data_(user_data) {
    device_.register_queue(this);
    if (device_.options_.pace == Pace::kRealTime) thread_ = std::thread([this] { play_in_real_time(); });
  }

  ~VirtualAudioQueue() override {
    {
      std::lock_guard lock(mutex_);
      // Set under the lock, so the thread cannot miss it between testing its condition and going
      // to sleep. Because of the join below, a real-time queue must not be destroyed from its own
      // callback.
      quit_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    device_.unregister_queue(this);
  }

  AudioBuffer* allocate_buffer(std::size_t capacity) override {
    const VirtualFaults faults = device_.faults();
    std::lock_guard lock(mutex_);
    // The limit is held against the buffers owned now: with a limit of 2 the third is refused, and
    // freeing one makes room again.
    if (faults.fail_allocation_after && owned_.size() >= *faults.fail_allocation_after) return nullptr;
    auto buffer = std::make_unique<AudioBuffer>();
    buffer->data.resize(capacity);
    owned_.push_back(std::move(buffer));
    return owned_.back().get();
  }

  void free_buffer(AudioBuffer* buffer) override {
    std::lock_guard lock(mutex_);
    std::erase_if(queued_, [buffer](const Queued& queued) { return queued.buffer == buffer; });
    std::erase_if(owned_, [buffer](const std::unique_ptr<AudioBuffer>& owned) { return owned.get() == buffer; });
  }

  bool enqueue(AudioBuffer* buffer) override {
    if (device_.faults().fail_enqueue) return false;
    {
      std::lock_guard lock(mutex_);
      queued_.push_back({buffer, std::chrono::steady_clock::now()});
    }
    changed_.notify_all();
    return true;
  }

  bool start() override {
    if (device_.faults().fail_start) return false;
    {
      std::lock_guard lock(mutex_);
      if (!running_) {
        started_at_ = std::chrono::steady_clock::now();
        // The sound the pause held plays first.
        heard_end_ = started_at_ + held_;
        held_ = {};
        resume_ = true;
      }
      running_ = true;
    }
    {
      std::lock_guard lock(device_.mutex_);
      ++device_.played_.starts;
    }
    changed_.notify_all();
    return true;
  }

  void pause() override {
    {
      std::lock_guard lock(mutex_);
      // Example: with a latency of 0.2 s, sound ending at 10.2 s and a pause at 10.05 s, 0.15 s is
      // held, and a start at 20 s moves its end to 20.15 s. A second pause must leave `held_`
      // alone, hence the test of `running_`.
      if (running_) held_ = std::max(heard_end_ - std::chrono::steady_clock::now(), Steady::duration{});
      running_ = false;
    }
    {
      std::lock_guard lock(device_.mutex_);
      ++device_.played_.pauses;
    }
    changed_.notify_all();
  }

  void stop() override {
    {
      std::lock_guard lock(mutex_);
      running_ = false;
      queued_.clear();
      // If start() follows before the play-out thread wakes, `running_` is true again; only the
      // changed generation then tells the thread that the buffer it waits for was dropped.
      ++generation_;
      held_ = {};
      heard_end_ = {};
    }
    changed_.notify_all();
  }

  bool connected() override { return !device_.faults().disconnected; }

  double unheard_seconds() override {
    std::lock_guard lock(mutex_);
    const Steady::duration left = running_ ? heard_end_ - Steady::now() : held_;
    // Clock time times rate gives media time: 0.1 s left at rate 2 is 0.2 s of media.
    return std::max(std::chrono::duration<double>(left).count(), 0.0) * double(rate_);
  }

  void set_volume(float volume) override {
    std::lock_guard lock(device_.mutex_);
    device_.played_.last_volume = volume;
  }

  void set_rate(float rate) override {
    {
      std::lock_guard lock(mutex_);
      // The play-out thread is not woken: it has already worked out the length of the buffer it is
      // waiting on, so that wait runs on at the old rate.
      rate_ = rate;
    }
    std::lock_guard lock(device_.mutex_);
    device_.played_.last_rate = rate;
  }

  std::size_t queued_count() {
    std::lock_guard lock(mutex_);
    return queued_.size();
  }

  // Manual time: the play time of the next buffer, when one would play now.
  std::optional<double> next_play_time() {
    std::lock_guard lock(mutex_);
    if (!running_ || queued_.empty()) return std::nullopt;
    return buffer_seconds(*queued_.front().buffer, format_) / double(rate_);
  }

  void play_front() {
    AudioBuffer* buffer = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (queued_.empty()) return;
      buffer = queued_.front().buffer;
      queued_.pop_front();
    }
    hand_back(buffer, 0.0);
  }

 private:
  // Call without `mutex_` held, as the callback may call back into the queue. The buffer is
  // recorded first because the callback may refill or free it.
  void hand_back(AudioBuffer* buffer, double dry_seconds) {
    device_.record_played(*buffer, format_, dry_seconds);
    callback_(user_data_, *this, buffer);
  }

  void play_in_real_time() {
    PlayoutTimeline timeline;
    const auto latency =
        std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(device_.options_.latency));
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return quit_ || (running_ && !queued_.empty()); });
      if (quit_) return;
      if (resume_) {
        resume_ = false;
        if (heard_end_ > started_at_) timeline.played(heard_end_);
      }
      const Queued next = queued_.front();
      const std::uint64_t generation = generation_;
      const auto length = std::chrono::duration_cast<Steady::duration>(
          std::chrono::duration<double>(buffer_seconds(*next.buffer, format_) / double(rate_)));
      // A buffer queued at 1 s in a queue started at 3 s is ready at 3 s, so waiting for the start
      // does not count as play time.
      const auto ready_at = std::max(next.queued_at, started_at_);
      const auto end = timeline.end_of_next(ready_at, length);
      // An end that has already passed makes this return at once, which is how buffers due during
      // a slow callback are caught up with.
      const bool interrupted =
          changed_.wait_until(lock, end - latency, [&] { return quit_ || !running_ || generation != generation_; });
      // free_buffer() does not wake the wait, so the front is compared too before the buffer is
      // touched.
      if (interrupted || queued_.empty() || queued_.front().buffer != next.buffer) {
        timeline.restart();
        continue;
      }
      const double dry = std::chrono::duration<double>(timeline.dry_before(ready_at)).count();
      timeline.played(end);
      heard_end_ = end;
      queued_.pop_front();
      lock.unlock();
      hand_back(next.buffer, dry);
      lock.lock();
    }
  }

  VirtualAudioDevice& device_;
  const PcmFormat format_;
  const OutputCallback callback_;
  void* const user_data_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Buffers live here until freed or until the queue goes; `queued_` only points at them, so those
  // dropped by stop() can be enqueued again.
  std::vector<std::unique_ptr<AudioBuffer>> owned_;
  struct Queued {
    AudioBuffer* buffer;
    std::chrono::steady_clock::time_point queued_at;
  };
  std::deque<Queued> queued_;
  bool running_ = false;
  using Steady = PlayoutTimeline::Steady;
  Steady::time_point started_at_;  // the last start from a held or stopped queue
  Steady::time_point heard_end_;   // when the sound handed back ends
  Steady::duration held_{};        // the sound handed back and not heard when paused
  bool resume_ = false;            // started again: the timeline goes on from `heard_end_`
  bool quit_ = false;
  float rate_ = 1.0f;
  std::uint64_t generation_ = 0;
  std::thread thread_;
};

VirtualAudioDevice::VirtualAudioDevice(Options options) : options_(options) {}

VirtualAudioDevice::~VirtualAudioDevice() = default;

std::unique_ptr<AudioQueue> VirtualAudioDevice::new_output(const PcmFormat& format, OutputCallback callback,
                                                           void* user_data) {
  if (faults().fail_new_output || format.channels == 0 || format.sample_rate <= 0.0) return nullptr;
  {
    std::lock_guard lock(mutex_);
    ++played_.queues_created;
    played_.last_channels = format.channels;
  }
  return std::make_unique<VirtualAudioQueue>(*this, format, callback, user_data);
}

void VirtualAudioDevice::set_faults(const VirtualFaults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
}

VirtualFaults VirtualAudioDevice::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

PlayedAudio VirtualAudioDevice::played() const {
  std::lock_guard lock(mutex_);
  return played_;
}

std::size_t VirtualAudioDevice::queued_buffers() const {
  std::vector<VirtualAudioQueue*> queues;
  {
    std::lock_guard lock(mutex_);
    queues = queues_;
  }
  std::size_t count = 0;
  for (VirtualAudioQueue* queue : queues) count += queue->queued_count();
  return count;
}

double VirtualAudioDevice::unheard_seconds() const {
  std::vector<VirtualAudioQueue*> queues;
  {
    std::lock_guard lock(mutex_);
    queues = queues_;
  }
  double seconds = 0.0;
  for (VirtualAudioQueue* queue : queues) seconds += queue->unheard_seconds();
  return seconds;
}

std::size_t VirtualAudioDevice::advance(double seconds) {
  std::lock_guard advancing(advance_mutex_);
  manual_credit_ += seconds;
  std::size_t played = 0;
  while (true) {
    VirtualAudioQueue* next = nullptr;
    double play_time = 0.0;
    {
      std::lock_guard lock(mutex_);
      // Queues share one credit and are asked in order of registration, so the first that can play
      // goes first. They are asked afresh each round, so buffers enqueued by a callback can play
      // in the same call.
      for (VirtualAudioQueue* queue : queues_) {
        if (const std::optional<double> time = queue->next_play_time()) {
          next = queue;
          play_time = *time;
          break;
        }
      }
    }
    if (next == nullptr) {
      manual_credit_ = 0.0;  // an idle device does not bank time
      return played;
    }
    // The tolerance absorbs rounding: in doubles 0.15 - 0.1 + 0.05 comes out just under 0.1, and a
    // 0.1 s buffer must still play.
    if (play_time > manual_credit_ + 1e-12) return played;
    manual_credit_ -= play_time;
    next->play_front();
    ++played;
  }
}

void VirtualAudioDevice::record_played(const AudioBuffer& buffer, const PcmFormat& format, double dry_seconds) {
  std::lock_guard lock(mutex_);
  played_.dry_seconds += dry_seconds;
  ++played_.buffers;
  played_.frames += buffer.byte_size / format.bytes_per_frame();
  played_.seconds += buffer_seconds(buffer, format);
  if (!options_.keep_samples) return;
  const auto* samples = reinterpret_cast<const std::int16_t*>(buffer.data.data());
  played_.samples.insert(played_.samples.end(), samples, samples + buffer.byte_size / 2);
}

void VirtualAudioDevice::register_queue(VirtualAudioQueue* queue) {
  std::lock_guard lock(mutex_);
  queues_.push_back(queue);
}

void VirtualAudioDevice::unregister_queue(VirtualAudioQueue* queue) {
  // advance() holds this mutex through its callbacks, so a queue cannot vanish while advance() is
  // using it. For the same reason a callback run by advance() must not destroy a queue.
  std::lock_guard advancing(advance_mutex_);
  std::lock_guard lock(mutex_);
  std::erase(queues_, queue);
}

}  // namespace ovidra::audio
