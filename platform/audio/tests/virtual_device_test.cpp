/*
 * Checks VirtualAudioDevice at both of its paces. The manual tests drive play-out with advance()
 * on the test's own thread, so their callback records returned buffers without a lock and the
 * counts are exact. In the real-time tests the callback runs on the queue's thread, so it shares a
 * mutex-guarded count with the test, which waits on a condition variable. Two of these also time
 * the last return, to show that delays in a callback do not pile up. The queue is declared after
 * the state its callback uses, so it is destroyed, and its thread joined, first.
 */
#include "platform/audio/virtual_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace ovidra::audio {
namespace {

// What a real-time play-out test's return callback records: how many buffers came back, and when
// the last did.
struct PlayoutRecord {
  std::mutex mutex;
  std::condition_variable cv;
  int returned = 0;
  std::chrono::steady_clock::time_point last;
};

// Queues `count` buffers of 10 ms of 48 kHz stereo 16-bit silence.
void queue_ten_ms_buffers(AudioQueue& queue, int count) {
  for (int i = 0; i < count; ++i) {
    AudioBuffer* buffer = queue.allocate_buffer(480 * 4);
    buffer->byte_size = 480 * 4;
    queue.enqueue(buffer);
  }
}

// Starts the queue and waits until `buffers` have come back; `took` is the time from the start to
// the last return, in seconds.
bool play_until_returned(AudioQueue& queue, PlayoutRecord& record, int buffers, double& took) {
  const auto began = std::chrono::steady_clock::now();
  queue.start();
  std::unique_lock lock(record.mutex);
  // The condition is tested before the first wait, so buffers that came back before the lock was
  // taken still count. It asks for equality, so the callback must stop requeuing in time for the
  // count to end at exactly `buffers`.
  if (!record.cv.wait_for(lock, std::chrono::seconds(30), [&] { return record.returned == buffers; })) return false;
  took = std::chrono::duration<double>(record.last - began).count();
  return true;
}

struct Returned {
  std::vector<AudioBuffer*> buffers;
};

void record_return(void* user_data, AudioQueue&, AudioBuffer* buffer) {
  static_cast<Returned*>(user_data)->buffers.push_back(buffer);
}

// 0.1 s of 48 kHz stereo.
AudioBuffer* filled_buffer(AudioQueue& queue, std::int16_t value) {
  AudioBuffer* buffer = queue.allocate_buffer(4800 * 4);
  std::vector<std::int16_t> samples(9600, value);
  std::memcpy(buffer->data.data(), samples.data(), samples.size() * 2);
  buffer->byte_size = 4800 * 4;
  return buffer;
}

TEST(VirtualAudioDevice, ManualTimePlaysWhatTheTimeCoversInOrder) {
  VirtualAudioDevice device({VirtualAudioDevice::Pace::kManual, /*keep_samples=*/true});
  Returned returned;
  auto queue = device.new_output({48000.0, 2}, record_return, &returned);
  ASSERT_TRUE(queue);
  AudioBuffer* first = filled_buffer(*queue, 1);
  AudioBuffer* second = filled_buffer(*queue, 2);
  ASSERT_TRUE(queue->enqueue(first));
  ASSERT_TRUE(queue->enqueue(second));

  EXPECT_EQ(device.advance(1.0), 0u) << "nothing plays before start";
  ASSERT_TRUE(queue->start());
  // The 1.0 s given before the start was dropped, not saved up. Of this 0.15 s the first buffer
  // takes 0.1 s, and the 0.05 s left is too short for the second.
  EXPECT_EQ(device.advance(0.15), 1u);
  EXPECT_EQ(device.advance(0.05), 1u) << "the remaining 0.05 s carried over";
  ASSERT_EQ(returned.buffers, (std::vector<AudioBuffer*>{first, second}));
  const PlayedAudio played = device.played();
  EXPECT_EQ(played.frames, 9600u);
  EXPECT_DOUBLE_EQ(played.seconds, 0.2);
  // Two buffers of 4800 stereo frames make 2 * 9600 samples; the 1 at the front and the 2 at the
  // back show the order.
  ASSERT_EQ(played.samples.size(), 19200u);
  EXPECT_EQ(played.samples.front(), 1);
  EXPECT_EQ(played.samples.back(), 2);
}

TEST(VirtualAudioDevice, PauseHoldsAndRateScalesThePlayTime) {
  VirtualAudioDevice device({VirtualAudioDevice::Pace::kManual});
  Returned returned;
  auto queue = device.new_output({48000.0, 2}, record_return, &returned);
  queue->enqueue(filled_buffer(*queue, 0));
  queue->enqueue(filled_buffer(*queue, 0));
  queue->start();
  queue->pause();
  // Time given during a pause is lost, so the 0.1 s below must pay for both buffers alone, at 0.05
  // s each.
  EXPECT_EQ(device.advance(1.0), 0u);
  queue->set_rate(2.0f);
  queue->start();
  EXPECT_EQ(device.advance(0.1), 2u) << "two 0.1 s buffers at rate 2";
  EXPECT_EQ(device.played().last_rate, 2.0f);
}

TEST(VirtualAudioDevice, StopDropsQueuedBuffersWithoutHandingThemBack) {
  VirtualAudioDevice device({VirtualAudioDevice::Pace::kManual});
  Returned returned;
  auto queue = device.new_output({48000.0, 2}, record_return, &returned);
  queue->enqueue(filled_buffer(*queue, 0));
  queue->start();
  queue->stop();
  EXPECT_EQ(device.queued_buffers(), 0u);
  // Starting again tells an emptied queue from one that was merely halted.
  queue->start();
  EXPECT_EQ(device.advance(1.0), 0u);
  EXPECT_TRUE(returned.buffers.empty());
}

TEST(VirtualAudioDevice, InjectsEachFault) {
  VirtualAudioDevice device({VirtualAudioDevice::Pace::kManual});
  Returned returned;
  device.set_faults({.fail_new_output = true});
  EXPECT_FALSE(device.new_output({48000.0, 2}, record_return, &returned));

  // set_faults() replaces the whole set, so this also lifts fail_new_output.
  device.set_faults({.fail_allocation_after = 2});
  auto queue = device.new_output({48000.0, 2}, record_return, &returned);
  ASSERT_TRUE(queue);
  EXPECT_NE(queue->allocate_buffer(16), nullptr);
  EXPECT_NE(queue->allocate_buffer(16), nullptr);
  EXPECT_EQ(queue->allocate_buffer(16), nullptr);

  // The allocation limit is gone with the old set; otherwise filled_buffer() would get null here,
  // as the queue already owns two buffers.
  device.set_faults({.fail_enqueue = true, .fail_start = true});
  AudioBuffer* buffer = filled_buffer(*queue, 0);
  EXPECT_FALSE(queue->enqueue(buffer));
  EXPECT_FALSE(queue->start());
}

TEST(VirtualAudioDevice, RealTimePlaysOnItsOwnThread) {
  VirtualAudioDevice device({VirtualAudioDevice::Pace::kRealTime});
  std::mutex mutex;
  std::condition_variable returned_cv;
  int returned = 0;
  struct Context {
    std::mutex* mutex;
    std::condition_variable* cv;
    int* count;
  } context{&mutex, &returned_cv, &returned};
  auto on_return = [](void* user_data, AudioQueue&, AudioBuffer*) {
    auto* c = static_cast<Context*>(user_data);
    std::lock_guard lock(*c->mutex);
    ++*c->count;
    c->cv->notify_all();
  };
  auto queue = device.new_output({48000.0, 2}, on_return, &context);
  queue->enqueue(filled_buffer(*queue, 0));
  queue->start();
  std::unique_lock lock(mutex);
  EXPECT_TRUE(returned_cv.wait_for(lock, std::chrono::seconds(30), [&] { return returned == 1; }));
}

// A slow callback (half of each 10 ms buffer) must not slow the play-out: buffers end on one
// timeline, so 40 buffers take 0.4 s and not the 0.6 s of play time plus callback time.
TEST(VirtualAudioDevice, RealTimeKeepsPaceWithASlowCallback) {
  static constexpr int kBuffers = 40;
  static constexpr auto kCallbackTime = std::chrono::milliseconds(5);
  VirtualAudioDevice device({VirtualAudioDevice::Pace::kRealTime});
  PlayoutRecord context;
  auto on_return = [](void* user_data, AudioQueue& queue, AudioBuffer* buffer) {
    auto* c = static_cast<PlayoutRecord*>(user_data);
    std::this_thread::sleep_for(kCallbackTime);
    std::lock_guard lock(c->mutex);
    c->last = std::chrono::steady_clock::now();
    // Three buffers circulate. Returns 1 to 37 requeue theirs and the last three do not, so the
    // count ends at 37 + 3 = 40.
    if (++c->returned <= kBuffers - 3) queue.enqueue(buffer);
    c->cv.notify_all();
  };
  auto queue = device.new_output({48000.0, 2}, on_return, &context);
  queue_ten_ms_buffers(*queue, 3);
  double took = 0;
  ASSERT_TRUE(play_until_returned(*queue, context, kBuffers, took));
  EXPECT_GE(took, 0.4);
  // The slack is 40 * 0.0045 = 0.18 s, so the limit of 0.58 s stays below the 0.6 s that added
  // callback time would give.
  EXPECT_LT(took, 0.4 + kBuffers * 0.0045) << "callback time added to the play-out";
}

// A play-out thread held up longer than 100 ms (here by one callback of 150 ms) while 0.3 s of
// sound stays queued loses nothing: the buffers that ended meanwhile go back at once, as hardware
// would have played them, and 100 buffers of 10 ms still take 1 s.
TEST(VirtualAudioDevice, RealTimeCatchesUpAfterALateWakeUp) {
  static constexpr int kQueued = 30;
  static constexpr int kBuffers = 100;
  VirtualAudioDevice device({VirtualAudioDevice::Pace::kRealTime});
  PlayoutRecord context;
  auto on_return = [](void* user_data, AudioQueue& queue, AudioBuffer* buffer) {
    auto* c = static_cast<PlayoutRecord*>(user_data);
    int returned = 0;
    {
      std::lock_guard lock(c->mutex);
      returned = ++c->returned;
    }
    // At the tenth return 29 buffers are still queued, 0.29 s of sound, which outlasts the stall.
    // The mutex is not held while sleeping.
    if (returned == 10) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Returns 1 to 70 requeue, and the 30 buffers then in circulation bring the count to 100.
    if (returned <= kBuffers - kQueued) queue.enqueue(buffer);
    std::lock_guard lock(c->mutex);
    c->last = std::chrono::steady_clock::now();
    c->cv.notify_all();
  };
  auto queue = device.new_output({48000.0, 2}, on_return, &context);
  queue_ten_ms_buffers(*queue, kQueued);
  double took = 0;
  ASSERT_TRUE(play_until_returned(*queue, context, kBuffers, took));
  EXPECT_GE(took, 1.0);
  // A stall added to the play-out would give at least 1.15 s; 1.08 s leaves 80 ms for scheduling.
  EXPECT_LT(took, 1.08) << "the late wake-up was added to the play-out";
}

}  // namespace
}  // namespace ovidra::audio
