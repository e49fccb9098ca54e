// The stream queue while its sound server is gone: the sound is handed back at the pace it would
// have been heard, however long the attempts to reopen the stream take.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

}  // namespace
}  // namespace ovidra::audio
