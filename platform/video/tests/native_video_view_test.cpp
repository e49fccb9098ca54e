#include "platform/video/native_video_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <thread>

#include "platform/video/tests/view_fixture.h"

namespace ovidra::video {
namespace {

using testing::FakeCore;
using testing::ViewFixture;
using namespace std::chrono_literals;

class NativeVideoViewTest : public ViewFixture {
 protected:
  // Fills the view with 8 frames far ahead of the timebase.
  void fill(FakeCore& core, std::int64_t generation = 0) {
    for (int i = 0; i < 8; ++i) ASSERT_EQ(accept(core, 100 + i * 0.04, generation), 1);
    render->run_until_idle();
    ASSERT_EQ(stats().queued_frames, 8u);
  }
  // The ninth frame, on a producer thread of its own.
  std::future<int32_t> ninth(FakeCore& core, std::int64_t generation = 0) {
    return std::async(std::launch::async, [this, &core, generation] { return accept(core, 101, generation); });
  }
  // True once the producer waits for room inside the view (and has not returned).
  bool still_waiting(std::future<int32_t>& f) {
    for (int i = 0; i < 1000 && view->waiting_producers_for_testing() == 0; ++i) {
      if (f.wait_for(10ms) == std::future_status::ready) return false;
    }
    return view->waiting_producers_for_testing() == 1;
  }
};

TEST_F(NativeVideoViewTest, NinthFrameWaitsUntilAFrameIsPresented) {
  FakeCore core;
  attach(core);
  fill(core);
  std::future<int32_t> producer = ninth(core);
  EXPECT_TRUE(still_waiting(producer));

  hold_at(100.0);
  tick();  // the frame at 100.0 is presented, which makes room
  EXPECT_EQ(producer.get(), 1);
  EXPECT_EQ(stats().accepted_frames, 9u);
  EXPECT_EQ(core.presented, 1);
}

TEST_F(NativeVideoViewTest, ShutdownWakesTheWaitingProducerWithFailure) {
  FakeCore core;
  attach(core);
  fill(core);
  std::future<int32_t> producer = ninth(core);
  EXPECT_TRUE(still_waiting(producer));
  view->shutdown();
  EXPECT_EQ(producer.get(), -1);
  EXPECT_EQ(accept(core, 102, 0), 0);
}

// The core admits a seek only once the frame callback in flight returned; a held view (paused)
// makes no room, so a waiting producer would hold the seek until playback resumed.
TEST_F(NativeVideoViewTest, ASeekAdmissionReleasesTheWaitingProducerAndNoneWaitsUntilItEnds) {
  FakeCore core;
  attach(core);
  hold_at(99.0);
  fill(core);
  std::future<int32_t> producer = ninth(core);
  ASSERT_TRUE(still_waiting(producer));
  view->begin_seek_admission();
  EXPECT_EQ(producer.wait_for(10s), std::future_status::ready) << "the producer still waits";
  EXPECT_EQ(producer.get(), 1) << "its frame of the old position is dropped";
  EXPECT_EQ(accept(core, 102, 0), 1) << "during the admission a full view drops at once";
  EXPECT_EQ(stats().dropped_frames, 2u);
  EXPECT_EQ(stats().queued_frames, 8u);

  view->end_seek_admission();
  std::future<int32_t> after = ninth(core);
  EXPECT_TRUE(still_waiting(after)) << "afterwards a full view makes the producer wait again";
  view->shutdown();
  EXPECT_EQ(after.get(), -1);
}

TEST_F(NativeVideoViewTest, WithoutAClockAFullQueueDropsInsteadOfBlocking) {
  FakeCore core;
  fill(core);
  EXPECT_EQ(accept(core, 101, 0), 1);
  EXPECT_EQ(stats().dropped_frames, 1u);
  EXPECT_EQ(stats().queued_frames, 8u);
}

TEST_F(NativeVideoViewTest, GenerationGate) {
  FakeCore core;
  attach(core);
  EXPECT_EQ(accept(core, 1.0, 3), 1);
  EXPECT_EQ(accept(core, 1.1, 2), 1);  // stale: dropped by policy
  ovra_native_video_stats s = stats();
  EXPECT_EQ(s.accepted_frames, 1u);
  EXPECT_EQ(s.dropped_frames, 1u);

  EXPECT_TRUE(view->prepare_for_producer_seek_generation(3));
  EXPECT_EQ(stats().queued_frames, 1u);  // the same generation keeps its frames
  EXPECT_TRUE(view->prepare_for_producer_seek_generation(4));
  EXPECT_EQ(stats().queued_frames, 0u);  // a new one clears them
  EXPECT_FALSE(view->prepare_for_producer_seek_generation(3));
  EXPECT_EQ(view->timebase_for_testing().rate(), 0);
}

// The first frame of a generation is shown at once, and the picture moves on with the clock: not
// before the clock moves (the sound is heard again), and from the clock's time.
TEST_F(NativeVideoViewTest, FirstFrameOfAGenerationRestartsTheTimebaseAtItsTimeAndStartsItWithTheClock) {
  FakeCore core;
  attach(core);
  core.time = 42.5;
  ASSERT_EQ(accept(core, 42.5, 0), 1);
  render->run_until_idle();
  EXPECT_DOUBLE_EQ(view->timebase_for_testing().time(), 42.5);
  EXPECT_EQ(view->timebase_for_testing().rate(), 0.0);
  tick(2);
  EXPECT_EQ(view->timebase_for_testing().rate(), 0.0) << "the clock stands: the sound is not heard yet";
  core.time = 42.51;
  tick();
  EXPECT_DOUBLE_EQ(view->timebase_for_testing().time(), 42.51);
  EXPECT_EQ(view->timebase_for_testing().rate(), 1.0);
}

// After a seek while playing, the landing picture comes with the sound (the clock moving on), not
// the moment it is decoded; paused, it is shown at once; and a clock that never moves shows it
// after about half a second.
TEST_F(NativeVideoViewTest, ASeeksLandingPictureWaitsForTheSoundWhilePlaying) {
  enum class Case { kPlaying, kPaused, kClockStill };
  for (const Case c : {Case::kPlaying, Case::kPaused, Case::kClockStill}) {
    SCOPED_TRACE(int(c));
    FakeCore core;
    attach(core);
    const std::size_t before = presenter->record().shown.size();
    core.time = 30.0;
    if (c == Case::kPaused) {
      hold_at(30.0);
    } else {
      run_at(30.0);
    }
    ASSERT_EQ(accept(core, 30.0, 1 + int(c)), 1);  // a generation after a seek
    render->run_until_idle();
    tick(2);
    const std::size_t shown = presenter->record().shown.size() - before;
    if (c == Case::kPaused) {
      EXPECT_EQ(shown, 1u) << "paused: the landing picture is shown at once";
      continue;
    }
    EXPECT_EQ(shown, 0u) << "playing: it waits for the sound";
    if (c == Case::kPlaying) {
      core.time = 30.01;
    }
    tick(c == Case::kPlaying ? 2 : 30);
    EXPECT_EQ(presenter->record().shown.size() - before, 1u);
  }
}

// Whatever the phase of the clock's move against the 16 ms ticks, the landing picture of a seek is
// shown, and a resumed picture moves on, within a couple of milliseconds of the clock moving.
TEST_F(NativeVideoViewTest, TheLandingAndTheResumeFollowTheClockMovingBetweenTicks) {
  for (const bool landing : {true, false}) {
    for (int phase_ms = 1; phase_ms < 16; phase_ms += 2) {
      SCOPED_TRACE(::testing::Message() << (landing ? "landing " : "resume ") << phase_ms);
      FakeCore core;
      attach(core);
      const std::size_t before = presenter->record().shown.size();
      core.time = 30.0;
      if (landing) {
        run_at(30.0);
        ASSERT_EQ(accept(core, 30.0, 1 + phase_ms), 1);  // a generation after a seek
      } else {
        hold_at(30.0);
        view->resume_presentation_at(30.0);
      }
      render->run_until_idle();
      tick(2);
      ASSERT_EQ(presenter->record().shown.size() - before, 0u);
      ASSERT_EQ(view->timebase_for_testing().rate(), 0.0);
      auto step = [this] {
        clock.advance(1ms);
        render->advance(1ms);
      };
      for (int i = 0; i < phase_ms; ++i) step();
      core.time = 30.01;  // the sound is heard from now on
      int waited_ms = 0;
      auto started = [&] {
        return landing ? presenter->record().shown.size() - before == 1 : view->timebase_for_testing().rate() > 0;
      };
      while (!started() && waited_ms < 40) {
        step();
        ++waited_ms;
      }
      EXPECT_LE(waited_ms, 2);
    }
  }
}

// A seek's sound may be heard before its landing picture reaches the view: a clock already past
// the picture's time shows it at once, without waiting for the clock's next step. A clock at the
// picture's time or before it (the seek's target ahead of the first picture kept) has not heard
// it yet: the picture waits.
TEST_F(NativeVideoViewTest, ALandingPictureWhoseSoundCameFirstIsShownAtOnce) {
  struct Case {
    double clock;
    bool at_once;
  };
  std::int64_t generation = 0;
  for (const Case c : {Case{30.012, true}, Case{30.0, false}, Case{29.98, false}}) {
    SCOPED_TRACE(c.clock);
    FakeCore core;
    attach(core);
    core.time = 30.0;
    run_at(30.0);
    const std::size_t before = presenter->record().shown.size();
    core.time = c.clock;
    ASSERT_EQ(accept(core, 30.0, ++generation), 1);  // each a new seek
    render->run_until_idle();
    for (int i = 0; i < 2; ++i) {
      clock.advance(1ms);
      render->advance(1ms);
    }
    EXPECT_EQ(presenter->record().shown.size() - before, c.at_once ? 1u : 0u);
  }
}

TEST_F(NativeVideoViewTest, WithoutAClockTheFirstFrameOfAGenerationStartsTheTimebase) {
  FakeCore core;
  ASSERT_EQ(accept(core, 42.5, 0), 1);
  render->run_until_idle();
  EXPECT_DOUBLE_EQ(view->timebase_for_testing().time(), 42.5);
  EXPECT_EQ(view->timebase_for_testing().rate(), 1.0);
}

TEST_F(NativeVideoViewTest, AResumedPictureMovesOnOnlyWithTheClock) {
  FakeCore core;
  attach(core);
  core.time = 7.0;
  view->resume_presentation_at(7.0);
  render->run_until_idle();
  tick(2);
  EXPECT_EQ(view->timebase_for_testing().rate(), 0.0);
  EXPECT_DOUBLE_EQ(view->timebase_for_testing().time(), 7.0);
  core.time = 7.02;
  tick();
  EXPECT_DOUBLE_EQ(view->timebase_for_testing().time(), 7.02);
  EXPECT_EQ(view->timebase_for_testing().rate(), 1.0);
}

// The clock the picture starts from after a resume may be up to one audio buffer old (it moves in
// steps of one): whatever the phase of its steps against the ticks, once the ticks have filled its
// readings the picture stands within 10 ms of the sound heard (the nominal band and what the
// readings leave), not up to a step behind it.
TEST_F(NativeVideoViewTest, AfterAResumeThePictureSettlesOnTheSoundHeard) {
  constexpr double kAudioBuffer = 1024.0 / 48000.0;
  for (int phase_ms = 0; phase_ms < 21; phase_ms += 3) {
    SCOPED_TRACE(phase_ms);
    FakeCore core;
    attach(core);
    core.time = 7.0;
    hold_at(7.0);
    view->resume_presentation_at(7.0);
    render->run_until_idle();
    double worst = 0;
    for (int tick_index = 1; tick_index <= 60; ++tick_index) {
      const double heard = std::max(tick_index * 0.016 - 0.001 * phase_ms, 0.0);  // the sound from then on
      core.time = 7.0 + std::floor(heard / kAudioBuffer) * kAudioBuffer;
      tick();
      if (tick_index > 12) worst = std::max(worst, std::fabs(7.0 + heard - view->timebase_for_testing().time()));
    }
    EXPECT_LE(worst, 0.010);
  }
}

TEST_F(NativeVideoViewTest, FramesWithinTwoMillisecondsOfTheTimebaseArePresented) {
  FakeCore core;
  attach(core);
  ASSERT_EQ(accept(core, 10.0015, 0, 1), 1);
  ASSERT_EQ(accept(core, 10.003, 0, 2), 1);
  render->run_until_idle();
  hold_at(10.0);
  core.time = 10.0;
  tick();
  EXPECT_EQ(stats().presented_frames, 1u);
  EXPECT_EQ(stats().queued_frames, 1u);
  ASSERT_EQ(core.frontier.size(), 1u);
  EXPECT_EQ(core.frontier[0], std::make_pair(std::int64_t{0}, 10.0015));
}

TEST_F(NativeVideoViewTest, PresentedFrameRateIsTheAverageSinceTheWindowBegan) {
  FakeCore core;
  attach(core);
  core.time = 1.0;
  double pts = 1.0;
  for (int period = 0; period < 30; ++period) {  // a frame every 32 ms, for 0.96 s
    ASSERT_EQ(accept(core, pts, 0), 1);
    tick(2);
    pts += 0.032;
    core.time += 0.032;
  }
  const ovra_native_video_stats s = stats();
  EXPECT_GE(s.presented_frames, 28u);
  ASSERT_EQ(s.has_presented_fps, 1);
  EXPECT_NEAR(s.presented_fps, 31.25, 1.5);
}

TEST_F(NativeVideoViewTest, MediaTransitionRemovesThePictureAndRearmsTheFirstFrameLines) {
  FakeCore core;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(accept(core, 0.0, 0), 1);
  render->run_until_idle();
  tick();
  ASSERT_TRUE(presenter->record().on_screen);
  view->prepare_for_media_transition();
  EXPECT_FALSE(presenter->record().on_screen);
  EXPECT_EQ(view->timebase_for_testing().time(), 0.0);
  ASSERT_EQ(accept(core, 0.0, 0), 1);
  render->run_until_idle();
  const std::string log = ::testing::internal::GetCapturedStderr();
  std::size_t accepted_lines = 0;
  for (std::size_t at = log.find("first frame accepted"); at != std::string::npos;
       at = log.find("first frame accepted", at + 1)) {
    ++accepted_lines;
  }
  EXPECT_EQ(accepted_lines, 2u);
}

TEST_F(NativeVideoViewTest, TimebaseSteering) {
  struct Case {
    const char* name;
    bool running;
    double core_time;  // against a timebase set to 10.0, read one 16 ms tick later
    double time;
    double rate;
  };
  const Case cases[] = {
      {"running, 0.3 s behind: snapped", true, 10.316, 10.316, 1.0},
      {"running, 2 s behind: only sped up 1.2 %", true, 12.016, 10.016, 1.012},
      {"running, 2 s ahead: slowed 1.2 %", true, 8.016, 10.016, 0.988},
      {"running, 20 ms behind: nudged", true, 10.036, 10.016, 1.0016},
      {"running, 10 ms behind: left alone", true, 10.026, 10.016, 1.0},
      {"stopped, 0.3 s apart: snaps and starts", false, 10.3, 10.3, 1.0},
      {"stopped, 1 s apart: starts from where it stands", false, 11.0, 10.0, 1.0},
  };
  for (const Case& c : cases) {
    FakeCore core;
    attach(core);
    if (c.running) {
      run_at(10.0);
    } else {
      hold_at(10.0);
    }
    core.time = c.core_time;
    tick();
    EXPECT_NEAR(view->timebase_for_testing().time(), c.time, 1e-9) << c.name;
    EXPECT_NEAR(view->timebase_for_testing().rate(), c.rate, 1e-9) << c.name;
  }
}

// The core's clock follows the audio device, whose pace is not the host clock's, and moves in
// steps of one audio buffer, so a reading may be a step old. Over ten minutes, once settled, the
// picture stays within one 60 Hz refresh of the sound heard, and on average within 4 ms of it.
TEST_F(NativeVideoViewTest, TimebaseFollowsACoreClockOfAnotherPace) {
  constexpr double kAudioBuffer = 1024.0 / 48000.0;
  for (const double pace : {0.995, 1.0, 1.003}) {
    FakeCore core;
    attach(core);
    run_at(10.0);
    double worst = 0;
    double sum = 0;
    int settled = 0;
    for (int tick_index = 1; tick_index <= 600 * 1000 / 16; ++tick_index) {
      const double played = tick_index * 0.016 * pace;
      core.time = 10.0 + std::floor(played / kAudioBuffer) * kAudioBuffer;
      tick();
      if (tick_index * 0.016 <= 30) continue;
      const double behind = 10.0 + played - view->timebase_for_testing().time();
      worst = std::max(worst, std::fabs(behind));
      sum += behind;
      ++settled;
    }
    EXPECT_LE(worst, 1.0 / 60) << "core clock at " << pace << " of the host's";
    EXPECT_LE(std::fabs(sum / settled), 0.004) << "core clock at " << pace << " of the host's";
  }
}

// The clock moves only when the sound output reports (every 10-20 ms, in its own steps), at a
// pace a little off the host's. However the two fall against the ticks, once the pace is known the
// picture keeps one offset to the sound heard: it does not swing around it (the offset-learnt rate
// swung it by 20-45 ms over tens of seconds).
TEST_F(NativeVideoViewTest, ASteppedClockOfAnotherPaceDoesNotMakeThePictureSwing) {
  struct Case {
    double pace;
    double report_every;  // seconds between the output's reports
    double step;          // what the clock moves by is a whole number of these
  };
  const Case cases[] = {{1.0001, 0.020, 0.005},
                        {0.9999, 0.020, 0.005},
                        {1.0011, 0.010, 0.005},
                        {0.997, 0.020, 0.005},
                        {1.0, 1024.0 / 48000, 1024.0 / 48000},
                        {1.003, 0.0107, 0.0025}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pace " << c.pace << ", reports every " << c.report_every << " s");
    FakeCore core;
    attach(core);
    core.time = 10.0;
    hold_at(10.0);
    view->resume_presentation_at(10.0);
    render->run_until_idle();
    double low = 1;
    double high = -1;
    for (int tick_index = 1; tick_index <= 300 * 1000 / 16; ++tick_index) {
      const double now = tick_index * 0.016;
      const double reported_at = std::floor(now / c.report_every + 1e-9) * c.report_every;
      core.time = 10.0 + std::floor(reported_at * c.pace / c.step + 1e-9) * c.step;
      tick();
      if (now < 30) continue;
      const double behind = 10.0 + now * c.pace - view->timebase_for_testing().time();
      low = std::min(low, behind);
      high = std::max(high, behind);
    }
    EXPECT_LE(high - low, 0.005) << "offset to the sound from " << low << " to " << high << " s";
    EXPECT_LE(std::fabs(high), 1.0 / 60);
    EXPECT_LE(std::fabs(low), 1.0 / 60);
  }
}

// A sound server that came back: its new stream has a delay again, so the sound heard stands still
// for that long (here two ticks, or long enough to freeze the picture) and goes on from a line
// that much behind the one before. While the server was gone the clock may have run off the
// host's pace (here 2 % slow, beyond what a nudge follows). Within a second the picture is within
// one 60 Hz refresh of the sound and stays there.
TEST_F(NativeVideoViewTest, PictureIsBackInStepSoonAfterTheSoundReturns) {
  struct Case {
    double lost_pace;
    double delay;
  };
  for (const Case c : {Case{1.0, 0.02}, Case{1.0, 0.1}, Case{0.98, 0.02}, Case{0.98, 0.1}}) {
    FakeCore core;
    attach(core);
    run_at(10.0);
    double heard = 10.0;
    for (int i = 0; i < 12 * 1000 / 16; ++i) {  // 12 s with the server gone
      heard += 0.016 * c.lost_pace;
      core.time = heard;
      tick();
    }
    double stood = 0;
    double worst_after_a_second = 0;
    for (int i = 1; i <= 20 * 1000 / 16; ++i) {
      if (stood < c.delay) {
        stood += 0.016;  // the new stream's delay runs down before anything is heard
      } else {
        heard += 0.016;
      }
      core.time = heard;
      tick();
      if (i * 0.016 < 1.0) continue;
      worst_after_a_second = std::max(worst_after_a_second, std::fabs(heard - view->timebase_for_testing().time()));
    }
    EXPECT_LE(worst_after_a_second, 1.0 / 60) << "pace " << c.lost_pace << ", delay " << c.delay;
  }
}

TEST_F(NativeVideoViewTest, StalledClockFreezesTheTimebaseOnTheThirdTick) {
  FakeCore core;
  attach(core);
  run_at(10.0);
  core.time = 10.0;
  tick(2);
  EXPECT_EQ(view->timebase_for_testing().rate(), 1.0);
  tick();
  EXPECT_EQ(view->timebase_for_testing().rate(), 0.0);
  EXPECT_DOUBLE_EQ(view->timebase_for_testing().time(), 10.0);

  core.time = 10.2;  // moves again: within 0.5 s, so it snaps and restarts
  tick();
  EXPECT_DOUBLE_EQ(view->timebase_for_testing().time(), 10.2);
  EXPECT_EQ(view->timebase_for_testing().rate(), 1.0);
}

TEST_F(NativeVideoViewTest, PlaybackRateIsClampedAndTakenUpAtTheNextStart) {
  const std::pair<double, double> cases[] = {{8, 4}, {0.1, 0.5}, {NAN, 1}, {2, 2}};
  for (auto [asked, applied] : cases) {
    view->set_playback_rate(asked);
    hold_at(5.0);
    EXPECT_EQ(view->timebase_for_testing().rate(), 0.0);
    run_at(5.0);
    EXPECT_EQ(view->timebase_for_testing().rate(), applied) << asked;
  }
}

TEST_F(NativeVideoViewTest, PrepareForSeekEmptiesTheQueuesAndInvalidatesThePlayer) {
  FakeCore core;
  attach(core);
  ASSERT_EQ(accept(core, 1.0, 0), 1);
  view->prepare_for_seek();
  EXPECT_EQ(stats().queued_frames, 0u);
  EXPECT_EQ(core.invalidated, 1);
  EXPECT_EQ(view->timebase_for_testing().rate(), 0.0);
}

// Regression: a frame of a detached player that was waiting for room, or that comes later, is
// neither shown nor reported; and the next medium, starting again at generation 0 after the old
// one reached generation 5, is shown.
TEST_F(NativeVideoViewTest, AfterDetachTheOldPlayerIsNeverShownAndTheNextMediumIs) {
  FakeCore old_core;
  attach(old_core);
  fill(old_core, 5);
  std::future<int32_t> producer = ninth(old_core, 5);
  EXPECT_TRUE(still_waiting(producer));
  view->prepare_for_media_transition();
  view->detach_clock();
  EXPECT_EQ(producer.get(), 1);  // dropped, not queued
  EXPECT_EQ(accept(old_core, 102, 5, 50), 1);
  EXPECT_EQ(stats().queued_frames, 0u);

  FakeCore next;
  attach(next);
  const std::size_t shown_before = presenter->record().shown.size();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(accept(next, 0.5 + i * 0.04, 0, 200), 1);
  render->run_until_idle();
  next.time = 0.5;
  for (int i = 0; i < 12; ++i) {
    tick();
    next.time += 0.016;
  }
  EXPECT_EQ(stats().presented_frames, 3u);
  EXPECT_EQ(old_core.presented, 0);
  EXPECT_GT(next.presented, 0);
  const auto shown = presenter->record().shown;
  ASSERT_GT(shown.size(), shown_before);
  for (std::size_t i = shown_before; i < shown.size(); ++i) EXPECT_EQ(shown[i]->base_address(0)[0], 200);
}

TEST_F(NativeVideoViewTest, FramesOfAnotherPlayerAreRefusedWhileAClockIsAttached) {
  FakeCore attached;
  FakeCore stranger;
  attach(attached);
  EXPECT_EQ(accept(stranger, 1.0, 0), 1);
  EXPECT_EQ(stats().accepted_frames, 0u);
  EXPECT_EQ(stats().dropped_frames, 1u);
}

TEST_F(NativeVideoViewTest, FailedRendererIsFlushedCountedAndFedAgain) {
  FakeCore core;
  attach(core);
  ASSERT_EQ(accept(core, 1.0, 0), 1);
  render->run_until_idle();
  view->renderer_for_testing().fail_for_testing("decode error");
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(accept(core, 1.04, 0), 1);
  render->run_until_idle();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("renderer status=2 requiresFlush=yes error=decode error"), std::string::npos) << log;
  EXPECT_EQ(stats().renderer_failures, 1u);
  EXPECT_EQ(stats().queued_frames, 1u);  // the failed one's waiting frame went; the new one is queued
  EXPECT_EQ(view->renderer_for_testing().status(), RendererStatus::kRendering);
}

TEST_F(NativeVideoViewTest, BadFramesAreAnsweredByTheirCodes) {
  FakeCore core;
  testing::TestFrame t = testing::TestFrame::yuv420p(2, 2, 16, 128, 128);
  EXPECT_EQ(view->accept_frame(nullptr, &core), 0);
  EXPECT_EQ(view->accept_frame(&t.frame, nullptr), 0);
  t.frame.pts = -1;
  EXPECT_EQ(view->accept_frame(&t.frame, &core), -1);
  t.frame.pts = -0.0;
  EXPECT_EQ(view->accept_frame(&t.frame, &core), 1);
  t.frame.pixel_format = 164;
  EXPECT_EQ(view->accept_frame(&t.frame, &core), 0);
}

}  // namespace
}  // namespace ovidra::video
