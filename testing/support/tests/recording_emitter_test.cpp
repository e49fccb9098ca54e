/*
 * Checks that a RecordingEmitter keeps events in the order they were emitted and that its waiting
 * calls work across threads. The first test reads a finished record, the second waits while
 * another thread emits, and the third lets the waits run out.
 */
#include "testing/support/recording_emitter.h"

#include <gtest/gtest.h>

#include <thread>

namespace ovidra::testing {
namespace {

using namespace std::chrono_literals;

TEST(RecordingEmitter, RecordsTargetNameAndPayloadInOrder) {
  RecordingEmitter emitter;
  emitter.emit_all("local:scan-progress", {{"done", 1}});
  emitter.emit_to("player-1", "playback-state", {{"state", "playing"}});
  emitter.emit_all("local:scan-progress", {{"done", 2}});

  const auto events = emitter.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].target, std::nullopt);
  EXPECT_EQ(events[0].name, "local:scan-progress");
  EXPECT_EQ(events[1].target, "player-1");
  EXPECT_EQ(events[1].payload["state"], "playing");

  const auto progress = emitter.events_named("local:scan-progress");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[1].payload["done"], 2);

  emitter.clear();
  EXPECT_TRUE(emitter.events().empty());
}

TEST(RecordingEmitter, WaitsForEventsFromOtherThreads) {
  RecordingEmitter emitter;
  std::thread sender([&] {
    for (int i = 1; i <= 3; ++i) emitter.emit_all("progress", {{"step", i}});
    emitter.emit_to("main", "done", {{"ok", true}});
  });

  const auto done = emitter.wait_for("done", 10s);
  EXPECT_TRUE(emitter.wait_for_count("progress", 3, 10s));
  // The "done" payload has no "step", so value() falls back to 0 there and only the third progress
  // event matches.
  const auto third = emitter.wait_until([](const RecordedEvent& e) { return e.payload.value("step", 0) == 3; }, 10s);
  // Joining comes before the ASSERT, which returns on failure: destroying a thread that is still
  // joinable would terminate the test program.
  sender.join();

  ASSERT_TRUE(done && third);
  EXPECT_EQ(done->target, "main");
  EXPECT_EQ(third->name, "progress");
}

TEST(RecordingEmitter, WaitGivesNothingWhenNoEventArrives) {
  RecordingEmitter emitter;
  emitter.emit_all("other", nullptr);
  EXPECT_EQ(emitter.wait_for("missing", 20ms), std::nullopt);
  // One "other" event is recorded and two are asked for, so the wait has to time out.
  EXPECT_FALSE(emitter.wait_for_count("other", 2, 20ms));
}

}  // namespace
}  // namespace ovidra::testing
