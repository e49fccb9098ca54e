#include "platform/video/sample_renderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "common/runtime/clock.h"
#include "platform/video/sample_from_frame.h"
#include "platform/video/tests/test_frames.h"

namespace ovidra::video {
namespace {

using testing::TestFrame;

Ref<SampleBuffer> picture_at(double pts) {
  TestFrame t = TestFrame::yuv420p(4, 4, 100, 128, 128);
  t.at(pts, 0);
  return sample_from_frame(t.frame).sample;
}

// A picture is shown when the running timebase reaches its time less the display's latency, to
// the millisecond, not at the 16 ms refresh after it; one already due when the timebase is set or
// started is shown then.
TEST(QueuedSampleRenderer, APictureIsShownAtItsTimeLessTheDisplayLatencyNotAtTheNextRefresh) {
  struct Case {
    const char* name;
    double latency;
    double pts;
    bool start_after_enqueue;
    int shown_after_ms;
  };
  const Case cases[] = {
      {"between two refreshes", 0.0, 10.0045, false, 5},
      {"after the first refresh", 0.0, 10.0265, false, 27},
      {"ahead by the latency", 0.004, 10.0085, false, 5},
      {"due when the timebase starts", 0.0, 10.0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::ManualClock clock;
    auto render = std::make_shared<ManualQueue>();
    auto timebase = std::make_shared<Timebase>(clock);
    auto presenter = std::make_shared<HeadlessPresenter>(c.latency);
    auto renderer = QueuedSampleRenderer::make(render, timebase, presenter);
    timebase->set_time(MediaTime::from_seconds(10.0, kVideoTimescale));
    if (!c.start_after_enqueue) timebase->set_rate(1.0);
    renderer->enqueue(picture_at(c.pts));
    if (c.start_after_enqueue) {
      timebase->set_rate(1.0);
      renderer->timebase_changed();
    }
    int shown_after = -1;
    for (int ms = 0; ms <= 40; ++ms) {
      if (!presenter->record().shown.empty()) {
        shown_after = ms;
        break;
      }
      clock.advance(std::chrono::milliseconds(1));
      render->advance(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(shown_after, c.shown_after_ms);
    renderer->stop();
  }
}

}  // namespace
}  // namespace ovidra::video
