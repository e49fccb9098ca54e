// A native view over manual queues, a manual clock and the headless presenter, with a fake player
// core behind the clock and callbacks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "common/runtime/clock.h"
#include "platform/video/native_video_view.h"
#include "platform/video/tests/test_frames.h"

namespace ovidra::video::testing {

struct FakeCore {
  double time = 0;
  int presented = 0;
  int invalidated = 0;
  std::vector<std::pair<std::int64_t, double>> frontier;

  static double clock(void* core) { return static_cast<FakeCore*>(core)->time; }
  static void note_presented(void* core) { ++static_cast<FakeCore*>(core)->presented; }
  static void note_invalidated(void* core) { ++static_cast<FakeCore*>(core)->invalidated; }
  static void note_frontier(void* core, std::int64_t generation, double pts) {
    static_cast<FakeCore*>(core)->frontier.emplace_back(generation, pts);
  }
};

class ViewFixture : public ::testing::Test {
 protected:
  ViewFixture()
      : view(NativeVideoView::make({render, main, &clock, presenter}, nullptr, &FakeCore::note_invalidated)) {}
  ~ViewFixture() override {
    view->shutdown();
    render->run_until_idle();
    main->run_until_idle();
  }

  void attach(FakeCore& core) {
    view->attach_clock(&FakeCore::clock, &core, &FakeCore::note_presented, &FakeCore::note_frontier, nullptr, nullptr);
    render->run_until_idle();
  }
  // One 16 ms period of both clocks.
  void tick(int count = 1) {
    for (int i = 0; i < count; ++i) {
      clock.advance(std::chrono::milliseconds(16));
      render->advance(std::chrono::milliseconds(16));
    }
  }
  int32_t accept(FakeCore& core, double pts, std::int64_t generation, std::uint8_t luma = 100) {
    TestFrame t = TestFrame::yuv420p(4, 4, luma, 128, 128);
    t.at(pts, generation);
    return view->accept_frame(&t.frame, &core);
  }
  ovra_native_video_stats stats() const {
    ovra_native_video_stats s{};
    view->copy_stats(&s);
    return s;
  }
  // Timebase at `time`, stopped (resume sets the time, hold stops it).
  void hold_at(double time) {
    view->resume_presentation_at(time);
    view->hold_presentation();
    render->run_until_idle();
  }
  // Running at `time`: with a clock attached, as once the clock moved on after the resume.
  void run_at(double time) {
    view->resume_presentation_at(time);
    render->run_until_idle();
    if (view->timebase_for_testing().rate() == 0) view->timebase_for_testing().set_rate(1.0);
  }

  runtime::ManualClock clock;
  std::shared_ptr<ManualQueue> render = std::make_shared<ManualQueue>();
  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
  std::shared_ptr<HeadlessPresenter> presenter = std::make_shared<HeadlessPresenter>();
  std::shared_ptr<NativeVideoView> view;
};

}  // namespace ovidra::video::testing
