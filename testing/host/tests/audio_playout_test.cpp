/*
 * Checks what an AudioPlayout reports to the core, and when, under each clock mode used here. A
 * test feeds it through accept() or note_video() and compares the text lines that a FakeFeedback
 * logged. In the immediate, follow-video and none modes the log is read straight after the calls,
 * so the reports must be made before those calls return. In real-time mode playing takes wall time
 * and a full queue blocks the producer, hence the sleeps, the waits and the second thread.
 */
#include "testing/host/audio_playout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/host/tests/fake_feedback.h"

namespace ovidra::testing {
namespace {

using namespace std::chrono_literals;

// No object lives at this address. The fake ignores the pointer, so it works as a non-null handle
// as long as nobody dereferences it.
OvraPlayer* const kPlayer = reinterpret_cast<OvraPlayer*>(uintptr_t{0x10});

// Keeps the clock values alone, in call order. Matching at position 0 leaves out "realign 0.020",
// so {"external 1", "clock 0.020", "realign 0.020"} gives {"0.020"}.
std::vector<std::string> clocks_of(const std::vector<std::string>& calls) {
  std::vector<std::string> clocks;
  for (const auto& c : calls) {
    if (c.rfind("clock ", 0) == 0) clocks.push_back(c.substr(6));
  }
  return clocks;
}

TEST(AudioPlayoutClock, SnapsToBufferEndsWithinToleranceAndOtherwiseAdvancesByDuration) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> frames;  // pts, duration
    std::vector<std::string> clocks;
  };
  // After a first buffer of 20 ms the clock stands at 0.020. A next pts of 0.025 is near enough to
  // snap to, giving 0.025 + 0.02 = 0.045; a pts of 5.0 is not, so only the duration is added:
  // 0.020 + 0.02 = 0.040.
  const Case cases[] = {
      {"contiguous", {{0.0, 0.02}, {0.02, 0.02}, {0.04, 0.02}}, {"0.020", "0.040", "0.060"}},
      {"small gap snaps", {{0.0, 0.02}, {0.025, 0.02}}, {"0.020", "0.045"}},
      {"jump is ignored", {{0.0, 0.02}, {5.0, 0.02}}, {"0.020", "0.040"}},
      {"first buffer sets the clock", {{7.5, 0.1}}, {"7.600"}},
  };
  for (const Case& c : cases) {
    FakeFeedback feedback;
    AudioPlayout playout(feedback, {AudioClockMode::kImmediate});
    for (auto [pts, duration] : c.frames) playout.accept(kPlayer, pts, duration);
    EXPECT_EQ(clocks_of(feedback.calls()), c.clocks) << c.name;
  }
}

TEST(AudioPlayoutClock, StartsOnceAndNotesTheFirstAudibleOutputOnce) {
  FakeFeedback feedback;
  AudioPlayout playout(feedback, {AudioClockMode::kImmediate});
  playout.accept(kPlayer, 0.0, 0.5);
  playout.accept(kPlayer, 0.5, 0.5);
  // Comparing the whole log also pins the order: the output is declared before the first clock
  // value, and each clock is followed by its realign.
  EXPECT_EQ(feedback.calls(), (std::vector<std::string>{"external 1", "active 1", "clock 0.500", "realign 0.500",
                                                        "first audible", "clock 1.000", "realign 1.000"}));
}

TEST(AudioPlayoutClock, FollowVideoMovesTheClockToEachNewerShownFrameAndIgnoresAudio) {
  FakeFeedback feedback;
  AudioPlayout playout(feedback, {AudioClockMode::kFollowVideo});
  playout.accept(kPlayer, 0.0, 0.5);
  // 0.06 arrives after 0.08 and must leave no clock line, as the clock may not step back.
  for (double pts : {0.04, 0.08, 0.06, 0.12}) playout.note_video(kPlayer, pts);
  EXPECT_EQ(feedback.calls()[0], "external 1");
  EXPECT_EQ(feedback.calls()[1], "active 1");
  EXPECT_EQ(clocks_of(feedback.calls()), (std::vector<std::string>{"0.040", "0.080", "0.120"}));
}

// Before the first picture the core's own decode clock must be held where it is, or the audio
// decoder carries it ahead of every picture.
TEST(AudioPlayoutClock, FollowVideoStartsTheOutputAtTheFirstSoundWithoutMovingTheClock) {
  FakeFeedback feedback;
  AudioPlayout playout(feedback, {AudioClockMode::kFollowVideo});
  playout.accept(kPlayer, 0.0, 0.5);
  playout.accept(kPlayer, 0.5, 0.5);
  EXPECT_EQ(feedback.calls(), (std::vector<std::string>{"external 1", "active 1"}));
  EXPECT_FALSE(playout.clock().has_value());
}

TEST(AudioPlayoutClock, NoneModeNeverCallsTheCore) {
  FakeFeedback feedback;
  AudioPlayout playout(feedback, {AudioClockMode::kNone});
  playout.accept(kPlayer, 0.0, 0.5);
  playout.reset();
  EXPECT_TRUE(feedback.calls().empty());
}

TEST(AudioPlayoutRealTime, PlaysOnlyWhileRunningAtTheGivenSpeed) {
  FakeFeedback feedback;
  AudioPlayout playout(feedback, {AudioClockMode::kRealTime, 10.0, 1.0});
  // Nothing drains the queue yet, so both frames must fit in it or this thread would block here.
  playout.accept(kPlayer, 0.0, 0.2);
  playout.accept(kPlayer, 0.2, 0.2);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(playout.clock().has_value()) << "nothing plays before the player runs";

  const auto start = std::chrono::steady_clock::now();
  playout.set_running(true);
  ASSERT_TRUE(feedback.wait_for_call("clock 0.400", 5s));
  const auto wall = std::chrono::steady_clock::now() - start;
  // The bound is 10 ms below the computed time to leave room for timer slack.
  EXPECT_GE(wall, 30ms) << "0.4 s of audio at 10x takes 40 ms";
  EXPECT_EQ(clocks_of(feedback.calls()), (std::vector<std::string>{"0.200", "0.400"}));
}

TEST(AudioPlayoutRealTime, HeldProducerIsLetGoByResetAndTheCoreToldTheOutputStopped) {
  FakeFeedback feedback;
  AudioPlayout playout(feedback, {AudioClockMode::kRealTime, 1.0, 0.3});
  playout.accept(kPlayer, 0.0, 0.5);  // fills the queue; not running, so nothing drains it

  // Needs its own thread: with the queue full, accept() blocks until something lets it go.
  std::thread producer([&] { playout.accept(kPlayer, 0.5, 0.5); });
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  playout.reset();
  producer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  // No clock line appears because no audio was played before the reset.
  EXPECT_EQ(feedback.calls(), (std::vector<std::string>{"external 1", "active 1", "active 0", "external 0"}));

  playout.set_running(true);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(playout.clock().has_value()) << "the frame of the held producer was dropped";
}

TEST(AudioPlayoutRealTime, ShutdownEndsPlayOutAndLaterCallsReachNothing) {
  FakeFeedback feedback;
  AudioPlayout playout(feedback, {AudioClockMode::kRealTime, 1.0, 0.3});
  playout.set_running(true);
  playout.accept(kPlayer, 0.0, 10.0);
  playout.shutdown();
  playout.accept(kPlayer, 10.0, 0.1);
  playout.reset();
  // Ten seconds at normal speed cannot finish before shutdown(), so no clock is logged; the later
  // reset() must not add "active 0" either.
  EXPECT_EQ(feedback.calls(), (std::vector<std::string>{"external 1", "active 1"}));
}

}  // namespace
}  // namespace ovidra::testing
