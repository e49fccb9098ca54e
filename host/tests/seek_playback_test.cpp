// Seeking from the page against the fake core: the admission and landing receipts the core may
// hand back and the code each one answers, the target and tolerance asked for, and the seeks of
// one window that a close, a newer seek or a chapter seek meet while one waits.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "host/seek_playback.h"
#include "host/tests/fake_core_install.h"

namespace ovidra::coreovra {
namespace {

using ovidra::testing::FakeCoreScript;
using ovidra::testing::FakeSeekSettlement;
using testing::fake_core;
using testing::PlaybackHarness;

// An answer that timed out or that holds a JSON value comes back as the placeholder code "(no
// error)", so a test expecting a failure stops on a readable comparison instead of dereferencing
// an empty optional.
CommandError error_in(const std::optional<app::testing::Answer>& answer) {
  const auto* error = answer ? std::get_if<CommandError>(&*answer) : nullptr;
  return error != nullptr ? *error : CommandError{"(no error)", "", false};
}

// Changes the script with the fake's mutex held, since commands running on other threads may be
// reading it. The edit runs inside that lock, so it should not call helpers that take it again,
// such as admissions().
template <class Edit>
void script(Edit edit) {
  std::lock_guard lock(fake_core().mutex);
  edit(fake_core().script);
}

// A window playing a seekable medium on the fake core.
class SeekPlayback : public ::testing::Test {
 protected:
  // The path is a local one, for which a seek is exact. That is why the admissions expected in
  // these tests end in ",0)" unless a test opens something else.
  SeekPlayback() { open("/media/film.mp4"); }

  void open(const std::string& path) {
    // Sets this one field and leaves the rest of the matrix alone, so a test can script a
    // container and seek model first and then call open(). It has to happen before the open
    // command is sent.
    script([](FakeCoreScript& s) { s.capability_matrix.canSeek = 1; });
    playback.json_of("open_playback_core_media", json::Value{{"path", path}}.dump());
  }
  // The body runs before the harness member is destroyed, so the session is closed while the
  // harness still exists. One test has closed the window itself by then, which makes this a second
  // close.
  ~SeekPlayback() override { playback.answer("close_playback_core"); }

  // Returns the slot without waiting for the answer, so that a test can settle, close or send
  // another command while this seek is still under way.
  std::shared_ptr<app::testing::AnswerSlot> seek(double position) {
    return playback.harness.call("seek_playback_core", json::Value{{"position", position}}.dump(), "player-1");
  }
  // Hands back a copy made under the lock, so a test can index into it while the fake goes on
  // recording admissions.
  std::vector<FfiSeekAdmissionReceiptV1> admissions() {
    std::lock_guard lock(fake_core().mutex);
    return fake_core().admissions;
  }
  // The predicate already runs under the fake's lock, so it reads the list directly instead of
  // calling admissions(), which would lock again. It accepts more than the count asked for,
  // because later seeks may be admitted before the waiting thread looks.
  bool admitted(std::size_t count) {
    return fake_core().wait_for([&] { return fake_core().admissions.size() >= count; });
  }
  // Each seek request raises this counter by one when it takes its id. The tests watch it to learn
  // that a command has its place in the order, even though it has not reached the core yet.
  std::uint64_t seek_counter() {
    return playback.harness.state.playback_cores.for_window("player-1").seek_counter->load();
  }

  PlaybackHarness playback;
};

TEST_F(SeekPlayback, ALandedSeekAnswersTheSnapshotAfterResettingTheHostsOutput) {
  // The script's settlement is left as it stands, which lands the seek without help from the test.
  // The 2.0 s asked for must reach the core as 2000000 microseconds.
  const json::Value snapshot = playback.json_of("seek_playback_core", R"({"position":2.0})");
  EXPECT_EQ(snapshot["currentTime"], 2.0);
  EXPECT_EQ(fake_core().calls_named("ovra_admit_seek_v1"), std::vector<std::string>{"ovra_admit_seek_v1(2000000,0)"});
  EXPECT_GE(fake_core().count_calls("ovra_note_video_output_invalidated"), 1u);
  // The ids are chosen by the fake, so the expected event text is built from the receipt it
  // recorded rather than from fixed numbers.
  const FfiSeekAdmissionReceiptV1 receipt = admissions().at(0);
  EXPECT_EQ(snapshot["projection"]["diagnostics"]["lastEvent"],
            "host_seek_admitted: transaction=" + std::to_string(receipt.seek_transaction_id) +
                " operation=" + std::to_string(receipt.operation_id) +
                " generation=" + std::to_string(receipt.seek_generation) + " tolerance_us=0");
}

// Runs one seek to 3.5 s per case on the same session. A refused or badly echoed admission may be
// retried, while a malformed landing receipt may not, since asking again would not mend the
// protocol.
TEST_F(SeekPlayback, EachReceiptTheCoreHandsBackAnswersItsCode) {
  struct Case {
    const char* name;
    std::function<void(FakeCoreScript&)> edit;
    const char* code;
    const char* message;
    bool retryable;
  };
  // Starts from a settlement that lands properly and lets the case spoil one field of its receipt,
  // so the answer can be put down to that field alone.
  const auto landing = [](std::function<void(FfiSeekLandingTerminalReceiptV1&)> edit) {
    FakeSeekSettlement settlement;
    settlement.edit = std::move(edit);
    return settlement;
  };
  // The host compares the echoed target and tolerance with what it asked. For 3.5 s it asks
  // 3500000 with tolerance 0, so an echo of 3500001 or a tolerance of 5 is refused. The message
  // then carries code 0, because the call itself succeeded and only its receipt was wrong.
  const std::vector<Case> cases = {
      {"admission refused", [](FakeCoreScript& s) { s.admission_result = OVRA_ERR_INVALID; }, "playback_seek_failed",
       "Ovidra Core 定位失败，错误码 -1", true},
      {"echo mismatch", [](FakeCoreScript& s) { s.edit_admission = [](auto& r) { r.target_us += 1; }; },
       "playback_seek_failed", "Ovidra Core 定位失败，错误码 0", true},
      {"tolerance echo mismatch", [](FakeCoreScript& s) { s.edit_admission = [](auto& r) { r.tolerance_us = 5; }; },
       "playback_seek_failed", "Ovidra Core 定位失败，错误码 0", true},
      {"disposition 3", [](FakeCoreScript& s) { s.edit_admission = [](auto& r) { r.disposition = 3; }; },
       "playback_seek_failed", "Ovidra Core 定位失败，错误码 0", true},
      {"landed with an error", [&](FakeCoreScript& s) { s.settlement = landing([](auto& r) { r.error_code = -7; }); },
       "playback_seek_terminal_protocol_error", "Ovidra Core 返回了无效 seek 终态回执", false},
      {"kind 5", [&](FakeCoreScript& s) { s.settlement = landing([](auto& r) { r.terminal_kind = 5; }); },
       "playback_seek_terminal_protocol_error", "Ovidra Core 返回了无效 seek 终态回执", false},
      {"duplicate",
       [](FakeCoreScript& s) {
         // The repeat is asked for before the admission returns, so it meets a seek that is still
         // open. A further receipt for a seek that has ended fails nothing, as a later test shows.
         s.settlement->twice = true;
         s.settlement->before_return = true;
       },
       "playback_seek_terminal_protocol_error", "Ovidra Core 重复返回同一 seek 终态回执", false},
      {"null", [](FakeCoreScript& s) { s.settlement->null_receipt = true; }, "playback_seek_terminal_protocol_error",
       "Ovidra Core 返回了空 seek 终态回执", false},
      {"landing for another target",
       [&](FakeCoreScript& s) { s.settlement = landing([](auto& r) { r.target_us = 1; }); },
       "playback_seek_terminal_mismatch", "Ovidra Core seek 终态目标与接收回执不一致", false},
      {"failed",
       [](FakeCoreScript& s) {
         // The code -7 is proper beside a failed terminal and is passed on in the message. Beside
         // a landed one, as in the case above, the same code contradicts the receipt and counts as
         // a protocol error.
         s.settlement = FakeSeekSettlement{OVRA_SEEK_FAILED, OVRA_ERR_FAILED};
       },
       "playback_seek_failed", "Ovidra Core seek 未落地，终态 2，错误码 -7", false},
      {"superseded",
       [](FakeCoreScript& s) {
         // Superseded and cancelled seeks may be retried, unlike a failed one: the position was
         // not at fault, something else took its place.
         s.settlement = FakeSeekSettlement{OVRA_SEEK_SUPERSEDED, OVRA_ERR_STALE};
       },
       "playback_seek_superseded", "Ovidra Core seek 未落地，终态 3，错误码 -11", true},
      {"cancelled",
       [](FakeCoreScript& s) {
         s.settlement = FakeSeekSettlement{OVRA_SEEK_CANCELLED, OVRA_ERR_FAILED};
       },
       "playback_seek_cancelled", "Ovidra Core seek 未落地，终态 4，错误码 -7", true},
      {"not seekable", [](FakeCoreScript& s) { s.capability_matrix.canSeek = 0; }, "playback_seek_unsupported",
       "当前媒体不支持定位播放", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script([&](FakeCoreScript& s) {
      // Puts back each field a case can touch before applying the next edit. The fresh settlement
      // matters twice: it clears flags set in place, such as twice and null_receipt, and it makes
      // sure the optional holds a value for the edits that write through it.
      s.admission_result = 0;
      s.edit_admission = nullptr;
      s.settlement = FakeSeekSettlement{};
      s.capability_matrix.canSeek = 1;
      c.edit(s);
    });
    const CommandError error = playback.error_of("seek_playback_core", R"({"position":3.5})");
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.retryable, c.retryable);
  }
  // The last case left canSeek at 0. The admission fields need no reset here, because the loop
  // restored them before that case and it did not change them.
  script([](FakeCoreScript& s) {
    s.settlement = FakeSeekSettlement{};
    s.capability_matrix.canSeek = 1;
  });
  EXPECT_EQ(playback.json_of("seek_playback_core", R"({"position":1.0})")["currentTime"], 1.0)
      << "no failure above leaves anything behind that fails the next seek";
}

TEST_F(SeekPlayback, PositionsAreCheckedAndTargetsStayInsideTheMicrosecondRange) {
  // The second payload is a single microsecond below zero, so the check leaves no slack for small
  // negative values.
  for (const char* payload : {R"({"position":-1})", R"({"position":-0.000001})"}) {
    const CommandError error = playback.error_of("seek_playback_core", payload);
    EXPECT_EQ(error.code, "playback_seek_invalid");
    EXPECT_EQ(error.message, "seek 位置无效");
    EXPECT_FALSE(error.retryable);
  }
  EXPECT_TRUE(fake_core().calls_named("ovra_admit_seek_v1").empty()) << "refused before anything else happens";
  // Negative zero is not less than zero, so it passes and asks for 0. The next position overflows
  // a 64-bit microsecond count and is held at the largest value, and half a microsecond rounds up
  // to 1.
  playback.json_of("seek_playback_core", R"({"position":-0.0})");
  playback.json_of("seek_playback_core", R"({"position":1e300})");
  playback.json_of("seek_playback_core", R"({"position":0.0000005})");
  EXPECT_EQ(fake_core().calls_named("ovra_admit_seek_v1"),
            (std::vector<std::string>{"ovra_admit_seek_v1(0,0)", "ovra_admit_seek_v1(9223372036854775807,0)",
                                      "ovra_admit_seek_v1(1,0)"}));

  // JSON has no way to write a NaN or an infinity, so these are tried on the function directly.
  // Converting either to an integer is undefined in C++, so they must be dealt with before the
  // cast.
  EXPECT_EQ(seek_target_us(std::nan("")), 0);
  // A double cannot hold the largest 64-bit integer exactly; the nearest one is 2^63, just outside
  // the range. The target therefore has to be limited before it is converted, not after.
  EXPECT_EQ(seek_target_us(9223372036854.775807), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(seek_target_us(std::numeric_limits<double>::infinity()), std::numeric_limits<std::int64_t>::max());
  // 2.5 microseconds tells the rounding rule apart: halves go away from zero and give 3, where
  // rounding to even would give 2.
  EXPECT_EQ(seek_target_us(2.5e-6), 3);
}

TEST_F(SeekPlayback, ARemoteTransportStreamSeeksWithAToleranceAndALocalOneExactly) {
  FfiPlaybackCapabilityMatrix matrix{};
  // With this container class and seek model the remote flag decides between 350 ms and an exact
  // seek. Changing the seek model to 1 makes even a remote seek exact.
  matrix.containerClass = 2;
  matrix.seekModel = 2;
  EXPECT_EQ(seek_tolerance_us(matrix, true), 350'000);
  EXPECT_EQ(seek_tolerance_us(matrix, false), 0);
  matrix.seekModel = 1;
  EXPECT_EQ(seek_tolerance_us(matrix, true), 0);

  // Scripted before the open, so the new session starts with this matrix. Fields not listed become
  // zero, and open() then turns canSeek back on without touching the others.
  script([&](FakeCoreScript& s) { s.capability_matrix = FfiPlaybackCapabilityMatrix{0, 2, 2, 2}; });
  open("http://127.0.0.1:1/live.ts");
  script([](FakeCoreScript& s) { s.capability_matrix.canSeek = 1; });
  playback.json_of("seek_playback_core", R"({"position":4.0})");
  EXPECT_EQ(fake_core().calls_named("ovra_admit_seek_v1").back(), "ovra_admit_seek_v1(4000000,350000)");
}

TEST_F(SeekPlayback, AStaleReceiptsProtocolErrorFailsOnlyItsOwnSeek) {
  // Without a settlement the fake admits a seek and leaves it waiting, so the test decides when
  // the receipt comes.
  script([](FakeCoreScript& s) { s.settlement.reset(); });
  auto first = seek(1.0);
  ASSERT_TRUE(admitted(1));
  const FfiSeekAdmissionReceiptV1 receipt = admissions().at(0);
  fake_core().settle_seek(fake_core().newest_player(), receipt, OVRA_SEEK_LANDED, 0);
  ASSERT_TRUE(std::holds_alternative<json::Value>(first->wait().value()));
  // The same seek's receipt again, broken, after its seek ended: it names only that seek. It is
  // delivered before the next seek starts (the fake moves its clock to a landed receipt's target).
  FfiSeekLandingTerminalReceiptV1 late = fake_core().landing_for(receipt, OVRA_SEEK_LANDED, OVRA_ERR_FAILED);
  // Landed together with a failure code is the contradiction that answers a protocol error for a
  // waiting seek. This one names a seek already answered, so the host must not keep the error for
  // whichever seek comes next.
  fake_core().deliver_landing_here(fake_core().newest_player(), late);

  // Lets the fake land seeks by itself again; otherwise the command below would wait for a receipt
  // nobody sends.
  script([](FakeCoreScript& s) { s.settlement = FakeSeekSettlement{}; });
  EXPECT_EQ(playback.json_of("seek_playback_core", R"({"position":2.0})")["currentTime"], 2.0);
}

TEST_F(SeekPlayback, ClosingTheWindowWhileASeekWaitsCancelsIt) {
  script([](FakeCoreScript& s) { s.settlement.reset(); });
  auto waiting = seek(5.0);
  // The close is held back until the core has admitted the seek, so it meets a seek waiting for
  // its landing and not one that has yet to start.
  ASSERT_TRUE(admitted(1));
  playback.answer("close_playback_core");
  const CommandError error = error_in(waiting->wait(std::chrono::seconds(5)));
  EXPECT_EQ(error.code, "playback_seek_cancelled");
  EXPECT_EQ(error.message, "播放窗口已关闭或媒体已切换，seek 已取消");
  EXPECT_TRUE(error.retryable);
}

TEST_F(SeekPlayback, AThirdSeekWhileTheSecondWaitsAnswersTheSecondWithTheSnapshot) {
  script([](FakeCoreScript& s) { s.settlement.reset(); });
  // Read before the first seek, so the first takes this value plus one, the second plus two and
  // the third plus three.
  const std::uint64_t before = seek_counter();
  auto first = seek(1.0);
  ASSERT_TRUE(admitted(1));
  // Each later request takes its id in its command's task; the third is sent only once the
  // second has its id, so the third is the newer one whatever order the pool runs them in.
  const auto wait_for_counter = [&](std::uint64_t value) {
    while (seek_counter() != value) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  auto second = seek(2.0);
  wait_for_counter(before + 2);
  auto third = seek(3.0);
  wait_for_counter(before + 3);
  // Ends the seek that holds the window. Of the two still waiting, the newer one goes to the core,
  // so the admission at index 1 belongs to the third seek.
  fake_core().settle_seek(fake_core().newest_player(), admissions().at(0), OVRA_SEEK_LANDED, 0);
  ASSERT_TRUE(admitted(2));
  fake_core().settle_seek(fake_core().newest_player(), admissions().at(1), OVRA_SEEK_LANDED, 0);
  // The second seek gets a JSON value too, not an error: being overtaken by a newer request counts
  // as an answer, although its own target was not used.
  for (auto* slot : {&first, &second, &third}) {
    const std::optional<app::testing::Answer> answer = (*slot)->wait();
    ASSERT_TRUE(answer && std::holds_alternative<json::Value>(*answer)) << error_in(answer).code;
  }
  EXPECT_EQ(fake_core().calls_named("ovra_admit_seek_v1"),
            (std::vector<std::string>{"ovra_admit_seek_v1(1000000,0)", "ovra_admit_seek_v1(3000000,0)"}))
      << "the second seek never reached the core";
  EXPECT_EQ(std::get<json::Value>(*third->wait())["currentTime"], 3.0);
}

// The old position's sound still plays while the core seeks, and the core may land before the
// host dropped that sound. Its play-out time, reported then, would move the core's clock back to
// the old position for good at the end of the medium, where no new sound comes to move it on.
TEST_F(SeekPlayback, TheOldSoundsPlayOutTimeNeverReachesTheCoreOnceASeekIsAsked) {
  std::vector<std::int16_t> samples(4800 * 2, 100);  // 0.1 s of stereo at 48 kHz
  // The length is in bytes: 9600 samples of two bytes each make 19200.
  const FfiAudioFrame frame{samples.data(), std::int32_t(samples.size() * 2), 48000, 2, 1, 7.5, 0, 0, 0, 0};
  for (int i = 0; i < 2; ++i)
    fake_core().deliver(fake_core().newest_player(), [&](OvraPlayer* player, const FfiCoreCallbacks& callbacks) {
      callbacks.on_audio_frame(player, &frame, callbacks.user_data);
    });
  // Buffers reach the device on another thread, so the test polls for up to about ten seconds. The
  // clock must not be advanced until both are queued.
  for (int i = 0; i < 10000 && playback.device.queued_buffers() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(playback.device.queued_buffers(), 2u);
  playback.device.advance(0.1);
  ASSERT_EQ(fake_core().calls_named("ovra_update_audio_clock").size(), 1u) << "the sound reports its time";

  // The landing is made while the core still holds the admission: the second buffer plays out then.
  script([&](FakeCoreScript& s) {
    // The receipt is left unchanged; the edit serves as a hook that runs at the moment of landing,
    // while the old sound is still queued.
    s.settlement->edit = [&](FfiSeekLandingTerminalReceiptV1&) { playback.device.advance(0.1); };
  });
  EXPECT_EQ(playback.json_of("seek_playback_core", R"({"position":295.0})")["currentTime"], 295.0);
  EXPECT_EQ(fake_core().calls_named("ovra_update_audio_clock").size(), 1u) << "nothing of the old sound after the ask";
  // Shows that the second buffer really played out. Without this, the unchanged count of clock
  // updates could also mean that it was simply dropped.
  EXPECT_EQ(playback.device.played().buffers, 2u);
}

// A chapter jump is a seek like the others: one asked for before it and still waiting for the
// window's seek lock must not reach the core after it and move playback back from the chapter.
TEST_F(SeekPlayback, ASeekAskedBeforeAChapterJumpNeverRunsAfterIt) {
  script([](FakeCoreScript& s) { s.settlement.reset(); });
  // Gives up quietly after about ten seconds and leaves it to the expectations further on to
  // report what did not happen.
  const auto until = [](const std::function<bool()>& done) {
    for (int i = 0; i < 10000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const std::uint64_t before = seek_counter();
  auto first = seek(1.0);
  ASSERT_TRUE(admitted(1));
  auto older = seek(2.0);
  // The jump is sent only after the older seek has its id, which fixes their order whatever the
  // pool does.
  until([&] { return seek_counter() == before + 2; });
  auto chapter = playback.harness.call("seek_playback_core_chapter", R"({"index":1})", "player-1");
  // Either sign will do: the jump has taken the next id, or it has already reached the core.
  until([&] { return seek_counter() == before + 3 || !fake_core().calls_named("ovra_seek_to_chapter").empty(); });
  fake_core().settle_seek(fake_core().newest_player(), admissions().at(0), OVRA_SEEK_LANDED, 0);
  // Had the older seek reached the core after the jump, it would now wait for its own landing.
  until([&] { return older->now().has_value() || admissions().size() >= 2; });
  // Runs only when the older seek did reach the core. Landing it lets the waits below finish, so
  // the test fails on its expectation instead of hanging.
  if (admissions().size() >= 2)
    fake_core().settle_seek(fake_core().newest_player(), admissions().at(1), OVRA_SEEK_LANDED, 0);
  for (auto* slot : {&first, &older, &chapter}) {
    const std::optional<app::testing::Answer> answer = (*slot)->wait();
    ASSERT_TRUE(answer && std::holds_alternative<json::Value>(*answer)) << error_in(answer).code;
  }
  EXPECT_EQ(fake_core().calls_named("ovra_admit_seek_v1"), std::vector<std::string>{"ovra_admit_seek_v1(1000000,0)"})
      << "the seek asked before the jump never reached the core";
  EXPECT_EQ(fake_core().calls_named("ovra_seek_to_chapter"), std::vector<std::string>{"ovra_seek_to_chapter(1)"});
}

TEST_F(SeekPlayback, ChapterSeeksAnswerTheirCodesAndLeaveTheWindowResponsive) {
  // The list of core calls at the end of this test has no entry for -1, so a negative index is
  // turned away by the host.
  EXPECT_EQ(playback.error_of("seek_playback_core_chapter", R"({"index":-1})").code, "playback_chapter_invalid");
  script([](FakeCoreScript& s) { s.chapter_result = OVRA_ERR_INVALID; });
  const CommandError failed = playback.error_of("seek_playback_core_chapter", R"({"index":2})");
  EXPECT_EQ(failed.code, "playback_core_command_failed");
  EXPECT_EQ(failed.message, "Ovidra Core 控制命令失败，错误码 -1");
  EXPECT_TRUE(failed.retryable);

  script([](FakeCoreScript& s) {
    s.chapter_result = 0;
    s.block_chapter_seek = true;
  });
  auto chapter = playback.harness.call("seek_playback_core_chapter", R"({"index":1})", "player-1");
  // Asking for the status before the jump is held inside the core would prove nothing, so the test
  // waits until the fake reports one blocked call.
  ASSERT_TRUE(fake_core().wait_for([] { return fake_core().chapter_seeks_waiting == 1; }));
  auto status = playback.harness.call("get_playback_core_status", "{}", "player-1");
  // now() looks without waiting. The core is still blocked at this point, so an answer present
  // here cannot have waited for the jump.
  EXPECT_TRUE(status->now().has_value()) << "the status answers at once while the core seeks to the chapter";
  fake_core().release_chapter_seeks();
  EXPECT_TRUE(std::holds_alternative<json::Value>(chapter->wait().value()));
  EXPECT_EQ(fake_core().calls_named("ovra_seek_to_chapter"),
            (std::vector<std::string>{"ovra_seek_to_chapter(2)", "ovra_seek_to_chapter(1)"}));
}

// Stands outside the fixture because that one opens a medium on construction.
TEST(SeekPlaybackWithoutSession, SeeksAnswerThatNoSessionIsReady) {
  PlaybackHarness playback;
  for (const char* command : {"seek_playback_core", "seek_playback_core_chapter"}) {
    // One payload serves both commands. Its position and index are valid, so the missing session
    // is what gets reported and not a bad argument.
    const CommandError error = playback.error_of(command, R"({"position":1.0,"index":0})");
    EXPECT_EQ(error.code, "playback_core_session_unavailable") << command;
    EXPECT_TRUE(error.retryable);
  }
}

}  // namespace
}  // namespace ovidra::coreovra
