// The copy of a decoded 1920x1080 4:2:0 frame into a new pixel buffer, as the view's producer makes
// one per frame (sample_from_frame), under the program's heap setting and with nine buffers alive
// at a time (eight queued, one shown). The anchor, in the same run: memcpy of the same planes into
// memory allocated once, the least any copy costs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <vector>

#include "platform/video/sample_from_frame.h"
#include "platform/video/tests/test_frames.h"
#include "platform/webview/frame_memory.h"

namespace ovidra::video {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr std::size_t kAlive = 9;

void SampleFromFrame1080p(benchmark::State& state) {
  webview::keep_frame_buffers_mapped();
  testing::TestFrame t = testing::TestFrame::yuv420p(kWidth, kHeight, 81, 90, 240);
  std::deque<Ref<SampleBuffer>> alive;
  for (auto _ : state) {
    FrameSample sample = sample_from_frame(t.frame);
    if (!sample.sample) state.SkipWithError("no sample");
    alive.push_back(std::move(sample.sample));
    if (alive.size() > kAlive) alive.pop_front();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 3 / 2);
}
BENCHMARK(SampleFromFrame1080p);

void MemcpyAnchor1080p(benchmark::State& state) {
  testing::TestFrame t = testing::TestFrame::yuv420p(kWidth, kHeight, 81, 90, 240);
  std::vector<std::vector<std::uint8_t>> target;
  for (const auto& plane : t.planes) target.emplace_back(plane.size(), 0);
  for (auto _ : state) {
    for (std::size_t p = 0; p < t.planes.size(); ++p)
      std::memcpy(target[p].data(), t.planes[p].data(), t.planes[p].size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 3 / 2);
}
BENCHMARK(MemcpyAnchor1080p);

}  // namespace
}  // namespace ovidra::video

BENCHMARK_MAIN();
