// The stream queue while its sound server is gone: the sound is handed back at the pace it would
// have been heard, however long the attempts to reopen the stream take; and a stop that silences
// the stream without waiting for it to take more.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/audio/stream_queue.h"

namespace ovidra::audio {
namespace {

using Steady = std::chrono::steady_clock;

// A stream that is gone from the start.
class GoneSink final : public PcmSink {
 public:
  std::optional<std::size_t> write(const std::int16_t*, std::size_t) override { return std::nullopt; }
  void interrupt() override {}
  std::optional<std::size_t> delay_frames() override { return std::nullopt; }
  void drop() override {}
};

constexpr double kRate = 48000;
constexpr std::size_t kBufferFrames = 1024;

struct HandedBack {
  std::atomic<std::size_t> frames{0};
  static void back(void* self, AudioQueue& queue, AudioBuffer* buffer) {
    if (buffer == nullptr) return;
    static_cast<HandedBack*>(self)->frames += buffer->byte_size / 4;
    queue.enqueue(buffer);  // keep the queue fed
  }
};

TEST(StreamQueueTest, WhileTheServerIsGoneSoundIsHandedBackAtThePaceItWouldHaveBeenHeard) {
  // How long an attempt to reach the server takes before it fails.
  for (const auto attempt : {std::chrono::milliseconds(0), std::chrono::milliseconds(300)}) {
    HandedBack returned;
    const PcmFormat format{kRate, 2};
    auto queue = new_stream_queue(
        format,
        [attempt](const PcmFormat&) -> std::unique_ptr<PcmSink> {
          std::this_thread::sleep_for(attempt);
          return nullptr;
        },
        std::make_unique<GoneSink>(), &HandedBack::back, &returned);
    ASSERT_NE(queue, nullptr);
    for (int i = 0; i < 4; ++i) {
      AudioBuffer* buffer = queue->allocate_buffer(kBufferFrames * 4);
      buffer->byte_size = kBufferFrames * 4;
      ASSERT_TRUE(queue->enqueue(buffer));
    }
    const Steady::time_point began = Steady::now();
    ASSERT_TRUE(queue->start());
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // three reopen attempts
    const double heard = double(returned.frames.load()) / kRate;
    const double elapsed = std::chrono::duration<double>(Steady::now() - began).count();
    queue->stop();
    queue.reset();
    const auto count = attempt.count();
    // Never ahead of the time that passed; behind it by no more than a buffer or two (dropping
    // the attempts' time left it 0.9 s behind).
    EXPECT_LE(heard, elapsed + 0.05) << "attempts of " << count << " ms";
    EXPECT_GE(heard, elapsed - 0.3) << "attempts of " << count << " ms";
  }
}

// A stream that takes the first slice and then has no room: a write waits until interrupted.
struct FullStream {
  std::mutex mutex;
  std::condition_variable changed;
  int writes = 0;
  bool waiting = false;
  bool interrupted = false;
  bool released = false;  // the end of the test: every write returns
  int drops = 0;

  template <class Predicate>
  bool wait_for(Predicate done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), done);
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

class FullSink final : public PcmSink {
 public:
  explicit FullSink(FullStream& stream) : stream_(stream) {}
  std::optional<std::size_t> write(const std::int16_t*, std::size_t frames) override {
    std::unique_lock lock(stream_.mutex);
    if (++stream_.writes == 1) return frames;
    stream_.waiting = true;
    stream_.changed.notify_all();
    stream_.changed.wait(lock, [&] { return stream_.interrupted || stream_.released; });
    stream_.waiting = false;
    const bool interrupted = std::exchange(stream_.interrupted, false);
    return interrupted && !stream_.released ? 0 : frames;
  }
  void interrupt() override {
    std::lock_guard lock(stream_.mutex);
    stream_.interrupted = true;
    stream_.changed.notify_all();
  }
  std::optional<std::size_t> delay_frames() override { return 480; }
  void drop() override {
    std::lock_guard lock(stream_.mutex);
    ++stream_.drops;
    stream_.changed.notify_all();
  }

 private:
  FullStream& stream_;
};

// A seek's reset stops the old position's queue while its writer waits for the stream to take
// the next slice: the stream is silenced at once, not once the server next wants more (on a
// sound server another slice of the old sound played over the new position's first sound).
TEST(StreamQueueTest, StopSilencesTheStreamWithoutWaitingForItToTakeMore) {
  FullStream stream;
  auto ignore = [](void*, AudioQueue&, AudioBuffer*) {};
  auto queue = new_stream_queue(
      PcmFormat{kRate, 2}, [](const PcmFormat&) { return std::unique_ptr<PcmSink>(); },
      std::make_unique<FullSink>(stream), ignore, nullptr);
  ASSERT_NE(queue, nullptr);
  AudioBuffer* buffer = queue->allocate_buffer(kBufferFrames * 4);
  buffer->byte_size = kBufferFrames * 4;
  ASSERT_TRUE(queue->enqueue(buffer));
  ASSERT_TRUE(queue->start());
  ASSERT_TRUE(stream.wait_for([&] { return stream.waiting; })) << "the second slice waits for room";
  queue->stop();
  EXPECT_TRUE(stream.wait_for([&] { return stream.drops > 0; })) << "silenced while the stream is still full";
  stream.release();
  queue.reset();
}

}  // namespace
}  // namespace ovidra::audio
