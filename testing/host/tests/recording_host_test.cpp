/*
 * Drives a RecordingHost the way the core would, by calling its C callbacks with hand-built
 * frames, packets and events, and then checks the snapshot it recorded and the calls its feedback
 * received. The tests cover copying of borrowed data, actions run from inside callbacks, waits
 * with timeouts, the gate that holds frame callbacks, and destruction during a callback. Where a
 * callback may block, or its thread matters, a std::thread plays the part of the core. Such
 * threads are joined before the data they wrote is read.
 */
#include "testing/host/recording_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "testing/host/tests/fake_feedback.h"

namespace ovidra::testing {
namespace {

using namespace std::chrono_literals;

// A handle with no object behind it; it only has to come back unchanged in the actions and
// handlers.
OvraPlayer* const kRecordedPlayer = reinterpret_cast<OvraPlayer*>(uintptr_t{0x10});

// Immediate mode makes the audio reports part of the callback itself, so the expected call lists
// need no waiting for a play-out.
RecordingHost::Options immediate_audio(bool present_video = true, bool checksum = false) {
  RecordingHost::Options options;
  options.audio.mode = AudioClockMode::kImmediate;
  options.present_video = present_video;
  options.checksum_video = checksum;
  return options;
}

class RecordingHostTest : public ::testing::Test {
 protected:
  // Passes user_data back as the core does; the callbacks are plain function pointers and have no
  // other way to reach their host.
  void state(int32_t s) { cb().on_state(kRecordedPlayer, s, cb().user_data); }
  const FfiCoreCallbacks& cb() { return host.callbacks(); }

  // Must stay declared before host: members are destroyed in reverse order, so the feedback
  // outlives the host that was given its address.
  FakeFeedback feedback;
  RecordingHost host{immediate_audio(), &feedback};
};

TEST_F(RecordingHostTest, RecordsCopiesOfEveryRecordKind) {
  state(OVRA_STATE_OPENING);
  state(OVRA_STATE_READY);

  // 1024 stereo samples of 16 bits: 2048 values, 4096 bytes. The record must divide by channels
  // and sample width to get back to 1024, which at 48000 Hz lasts about 21.3 ms.
  std::vector<int16_t> samples(1024 * 2);
  FfiAudioFrame audio{};
  audio.samples = samples.data();
  audio.size_bytes = int32_t(samples.size() * 2);
  audio.sample_rate = 48000;
  audio.channels = 2;
  audio.sample_format = 1;
  audio.pts = 1.5;
  audio.track_index = 1;
  cb().on_audio_frame(kRecordedPlayer, &audio, cb().user_data);

  std::string text = "你好";
  FfiSubtitleEvent text_event{};
  text_event.start = 1.0;
  text_event.end = 3.0;
  text_event.text = text.c_str();
  text_event.track_index = 0;
  cb().on_subtitle_event(kRecordedPlayer, &text_event, cb().user_data);
  // Changes the buffer the event pointed to. A record that had kept the pointer would now fail the
  // text check below.
  text.assign("overwritten");
  FfiSubtitleEvent clear_event{};
  // The text pointer stays null, which must be recorded as no text at all and not as an empty
  // string.
  clear_event.start = clear_event.end = 4.0;
  cb().on_subtitle_event(kRecordedPlayer, &clear_event, cb().user_data);

  std::string key = "reason";
  FfiDiagnosticField fields[2]{};
  fields[0].key = key.c_str();
  fields[0].kind = OVRA_DIAG_TEXT;
  fields[0].text_value = "accepted";
  fields[1].key = "read_bytes";
  fields[1].kind = OVRA_DIAG_INT;
  fields[1].int_value = 4096;
  cb().on_diagnostic(kRecordedPlayer, "ovra_network_payload_throughput", fields, 2, cb().user_data);
  // Same test for the field key: looking up "reason" works later only if the key was copied during
  // the callback.
  key.assign("gone");
  cb().on_error(kRecordedPlayer, -7, "Too many IO errors, giving up", cb().user_data);

  const Recording r = host.snapshot();
  EXPECT_EQ(r.states, (std::vector<int32_t>{OVRA_STATE_OPENING, OVRA_STATE_READY}));
  ASSERT_EQ(r.audio_frames.size(), 1u);
  EXPECT_EQ(r.audio_frames[0].sample_count, 1024);
  EXPECT_DOUBLE_EQ(r.audio_frames[0].duration(), 1024.0 / 48000);
  EXPECT_EQ(r.audio_frames[0].track_index, 1);
  ASSERT_EQ(r.subtitles.size(), 2u);
  EXPECT_EQ(r.subtitles[0].text, "你好");
  EXPECT_FALSE(r.subtitles[1].text.has_value());
  ASSERT_EQ(r.diagnostics.size(), 1u);
  ASSERT_NE(r.diagnostics[0].field("reason"), nullptr);
  EXPECT_EQ(r.diagnostics[0].field("reason")->text_value, "accepted");
  EXPECT_EQ(r.diagnostics[0].field("read_bytes")->int_value, 4096);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].code, -7);
  EXPECT_EQ(r.errors[0].message, "Too many IO errors, giving up");
}

TEST_F(RecordingHostTest, PresentsVideoOnArrivalAndChecksumsTheLumaRows) {
  FakeFeedback local;
  // The fixture's host has checksums turned off, so this test builds its own host and feedback.
  RecordingHost checksummed(immediate_audio(true, true), &local);
  // Two 4x2 frames whose luma differs only outside the visible width (stride 8).
  std::vector<uint8_t> a(16, 7), b(16, 7);
  // Byte 6 lies in the padding of row 0, whose visible bytes are 0 to 3; row 1 starts at byte 8.
  // Hashing by stride instead of width would make the two sums differ.
  b[6] = 99;
  for (auto* plane : {&a, &b}) {
    FfiVideoFrame frame{};
    frame.planes[0] = plane->data();
    frame.linesizes[0] = 8;
    frame.width = 4;
    frame.height = 2;
    frame.pixel_format = OVRA_PIX_FMT_YUV420P;
    frame.pts = 0.04;
    frame.seek_generation = 3;
    checksummed.callbacks().on_video_frame(kRecordedPlayer, &frame, checksummed.callbacks().user_data);
  }
  // A hardware surface has no plane to read here, so the frame is recorded without a checksum.
  FfiVideoFrame hardware{};
  hardware.pixel_format = OVRA_PIX_FMT_HW_SURFACE;
  checksummed.callbacks().on_video_frame(kRecordedPlayer, &hardware, checksummed.callbacks().user_data);

  const Recording r = checksummed.snapshot();
  ASSERT_EQ(r.video_frames.size(), 3u);
  ASSERT_TRUE(r.video_frames[0].checksum.has_value());
  EXPECT_EQ(r.video_frames[0].checksum, r.video_frames[1].checksum);
  EXPECT_FALSE(r.video_frames[2].checksum.has_value());
  EXPECT_EQ(local.calls()[0], "presented");
  EXPECT_EQ(local.calls()[1], "frontier 3 0.040");
}

// Actions are one-shot. The state action sees 2 states (READY and the first PLAYING) and the
// second PLAYING does not run it again. The frame action waits for frame 2 and logs 100 + 2, the
// offset telling the two kinds apart.
TEST_F(RecordingHostTest, ActionRunsOnceFromInsideItsCallbackAfterTheRecord) {
  std::vector<std::size_t> seen;
  std::thread::id action_thread;
  host.call_on_state(OVRA_STATE_PLAYING, [&](OvraPlayer* player) {
    EXPECT_EQ(player, kRecordedPlayer);
    action_thread = std::this_thread::get_id();
    // Calls back into the host from within its callback, so the host may not hold a lock here that
    // snapshot() needs.
    seen.push_back(host.snapshot().states.size());
  });
  host.call_on_video_frame(2, [&](OvraPlayer*) { seen.push_back(100 + host.snapshot().video_frames.size()); });

  std::thread core([&] {
    state(OVRA_STATE_READY);
    state(OVRA_STATE_PLAYING);
    state(OVRA_STATE_PAUSED);
    state(OVRA_STATE_PLAYING);
    FfiVideoFrame frame{};
    for (int i = 0; i < 3; ++i) cb().on_video_frame(kRecordedPlayer, &frame, cb().user_data);
  });
  // Must be read before join(), after which the thread object no longer has this id.
  const std::thread::id core_thread = core.get_id();
  core.join();

  EXPECT_EQ(seen, (std::vector<std::size_t>{2, 102}));
  EXPECT_EQ(action_thread, core_thread);
}

// Unlike the one-shot actions, this handler stays in place until it is replaced by nullptr. It
// runs on the calling thread, after the packet was recorded, and gets the caller's own packet
// rather than the copy.
TEST_F(RecordingHostTest, RecordsCompressedPacketsAndLaneActionsAndAnswersInsideSlot12) {
  const uint8_t au[] = {0, 0, 0, 2, 0x26, 0x01};
  const uint8_t hvcc[] = {1, 2, 3};
  uint8_t dvcc[24] = {1, 0, 0x0a, 0x0d};
  FfiCompressedVideoPacket packet{};
  packet.data = au;
  packet.size = sizeof au;
  packet.pts = 0.08;
  packet.dts = -0.04;
  packet.duration = 0.04;
  packet.keyframe = 1;
  packet.presentation_class = 2;
  packet.seek_generation = 1;
  packet.hvcc = hvcc;
  packet.hvcc_size = sizeof hvcc;
  packet.dvcc = dvcc;
  packet.dvcc_size = sizeof dvcc;
  packet.coded_width = 320;
  packet.coded_height = 180;
  packet.config_generation = 1;

  std::vector<std::pair<std::size_t, double>> answered;  // records seen from inside, pts
  std::thread::id answer_thread;
  host.on_each_compressed_packet([&](OvraPlayer* player, const FfiCompressedVideoPacket& p) {
    EXPECT_EQ(player, kRecordedPlayer);
    EXPECT_EQ(&p, &packet) << "the core's packet itself, valid during the call";
    answer_thread = std::this_thread::get_id();
    answered.emplace_back(host.snapshot().compressed_packets.size(), p.pts);
  });
  std::thread core([&] {
    cb().on_compressed_video_packet(kRecordedPlayer, &packet, cb().user_data);
    // A null packet must neither be recorded nor reach the handler: answered ends with one entry,
    // and the recording holds just the two real packets.
    cb().on_compressed_video_packet(kRecordedPlayer, nullptr, cb().user_data);
    cb().on_compressed_dv_lane_action(kRecordedPlayer, 2, "typed_dv_physical_failure", cb().user_data);
    cb().on_compressed_dv_lane_action(kRecordedPlayer, 1, nullptr, cb().user_data);
  });
  const std::thread::id core_thread = core.get_id();
  core.join();
  host.on_each_compressed_packet(nullptr);
  // Sent after the handler was removed, so it is recorded but not answered. Only the pts changes,
  // which shows that the checksum covers the data bytes and not the timing.
  packet.pts = 0.12;
  cb().on_compressed_video_packet(kRecordedPlayer, &packet, cb().user_data);

  EXPECT_EQ(answered, (std::vector<std::pair<std::size_t, double>>{{1, 0.08}}));
  EXPECT_EQ(answer_thread, core_thread);
  const Recording r = host.snapshot();
  ASSERT_EQ(r.compressed_packets.size(), 2u);
  const CompressedPacketRecord& c = r.compressed_packets[0];
  EXPECT_EQ(c.size, 6);
  EXPECT_EQ(c.checksum, r.compressed_packets[1].checksum) << "same bytes";
  EXPECT_EQ(c.pts, 0.08);
  EXPECT_EQ(c.dts, -0.04);
  EXPECT_EQ(c.duration, 0.04);
  EXPECT_EQ(c.keyframe, 1);
  EXPECT_EQ(c.presentation_class, 2);
  EXPECT_EQ(c.seek_generation, 1);
  EXPECT_EQ(c.hvcc, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(c.dvcc, std::vector<uint8_t>(dvcc, dvcc + 24));
  EXPECT_EQ(c.coded_width, 320);
  EXPECT_EQ(c.coded_height, 180);
  EXPECT_EQ(c.config_generation, 1u);
  ASSERT_EQ(r.lane_actions.size(), 2u);
  EXPECT_EQ(r.lane_actions[0].action, 2);
  EXPECT_EQ(r.lane_actions[0].reason, "typed_dv_physical_failure");
  EXPECT_FALSE(r.lane_actions[1].reason.has_value());
  EXPECT_EQ(feedback.calls()[0], "presented");
  EXPECT_EQ(feedback.calls()[1], "frontier 1 0.080");
}

TEST_F(RecordingHostTest, WaitsEndWhenTheRecordArrivesOrTheTimeoutPasses) {
  // Nothing has been sent yet, so this wait has to run into its timeout.
  EXPECT_FALSE(host.wait_for_state(OVRA_STATE_READY, 20ms));

  std::thread core([&] {
    std::this_thread::sleep_for(30ms);
    state(OVRA_STATE_READY);
    state(OVRA_STATE_ERROR);
  });
  EXPECT_TRUE(host.wait_for_state(OVRA_STATE_READY, 5s));
  // COMPLETED never comes. The wait must return false because of the ERROR state, not by using up
  // its five seconds.
  EXPECT_FALSE(host.wait_for_completion(5s)) << "an Error ends the wait for completion at once";
  core.join();
  EXPECT_FALSE(host.wait_for_video_frames(1, 10ms));
}

// The timeout counts from the latest record, not from the start of the wait. Fifteen positions 100
// ms apart take 1.5 s, longer than the 1 s timeout, yet no pause between records comes near that
// limit.
TEST_F(RecordingHostTest, WaitsMeasureHowLongTheRecordingStandsStill) {
  // Records keep coming every 100 ms for well over the 1 s timeout: the wait goes on while they
  // do and ends with the one it waits for.
  std::atomic<bool> stop{false};
  std::thread core([&] {
    // The stop flag cuts the loop short when the wait has failed early, so join() does not sit
    // through the remaining positions.
    for (int i = 0; i < 15 && !stop.load(); ++i) {
      std::this_thread::sleep_for(100ms);
      cb().on_position(kRecordedPlayer, i, 10.0, cb().user_data);
    }
    state(OVRA_STATE_COMPLETED);
  });
  EXPECT_TRUE(host.wait_for_completion(1s));
  stop.store(true);
  core.join();
}

// Each held callback blocks its caller, so video and audio need a thread each.
// wait_until_output_held() turns true only when both are stuck at the gate.
TEST_F(RecordingHostTest, ClosedOutputGateHoldsFrameCallbacksUntilItOpens) {
  host.close_output_gate();
  std::vector<uint8_t> luma(16 * 16);
  FfiVideoFrame video{};
  video.planes[0] = luma.data();
  video.linesizes[0] = 16;
  video.width = video.height = 16;
  video.pixel_format = OVRA_PIX_FMT_YUV420P;
  std::vector<int16_t> samples(2 * 480);
  FfiAudioFrame audio{};
  audio.samples = samples.data();
  audio.size_bytes = int32_t(samples.size() * 2);
  audio.sample_rate = 48000;
  audio.channels = 2;
  audio.sample_format = 1;
  std::thread video_thread([&] { cb().on_video_frame(kRecordedPlayer, &video, cb().user_data); });
  EXPECT_FALSE(host.wait_until_output_held(50ms)) << "only the video callback is held so far";
  std::thread audio_thread([&] { cb().on_audio_frame(kRecordedPlayer, &audio, cb().user_data); });
  ASSERT_TRUE(host.wait_until_output_held(5s));
  // Called on the test thread itself, which would hang here if state callbacks were gated too.
  state(OVRA_STATE_PLAYING);  // other callbacks pass
  // A held frame is not in the recording yet; it is added only once the gate lets its callback go
  // on.
  EXPECT_TRUE(host.snapshot().video_frames.empty());
  EXPECT_TRUE(host.snapshot().audio_frames.empty());

  host.open_output_gate();
  video_thread.join();
  audio_thread.join();
  EXPECT_EQ(host.snapshot().video_frames.size(), 1u);
  EXPECT_EQ(host.snapshot().audio_frames.size(), 1u);
  EXPECT_EQ(host.snapshot().states, std::vector<int32_t>{OVRA_STATE_PLAYING});
}

TEST_F(RecordingHostTest, AudioOutputFollowsThePlayerState) {
  FfiAudioFrame audio{};
  std::vector<int16_t> samples(480);
  audio.samples = samples.data();
  // 480 mono samples of two bytes. At 48000 Hz they last 10 ms, which is where the expected "clock
  // 0.010" comes from.
  audio.size_bytes = 960;
  audio.sample_rate = 48000;
  audio.channels = 1;
  audio.sample_format = 1;
  audio.pts = 0.0;
  state(OVRA_STATE_PLAYING);
  cb().on_audio_frame(kRecordedPlayer, &audio, cb().user_data);
  state(OVRA_STATE_STOPPED);

  // The last two lines come from STOPPED, which ends the output and also clears the clock checked
  // below.
  EXPECT_EQ(feedback.calls(), (std::vector<std::string>{"external 1", "active 1", "clock 0.010", "realign 0.010",
                                                        "first audible", "active 0", "external 0"}));
  EXPECT_FALSE(host.audio().clock().has_value());
}

// Owns the host through a pointer instead of the fixture, so the test can choose the moment of
// destruction.
TEST(RecordingHostLifetime, DestructorWaitsForAnActionStillRunningInACallback) {
  FakeFeedback feedback;
  std::atomic<bool> finished{false};
  auto host = std::make_unique<RecordingHost>(immediate_audio(), &feedback);
  host->call_on_state(OVRA_STATE_STOPPED, [&](OvraPlayer*) {
    std::this_thread::sleep_for(100ms);
    finished = true;
  });
  // A copy, so the core thread does not read the callback table out of a host that is being
  // destroyed.
  const FfiCoreCallbacks cb = host->callbacks();
  std::thread core([&] { cb.on_state(kRecordedPlayer, OVRA_STATE_STOPPED, cb.user_data); });

  // The state is recorded before its action runs, so this returns while the action is still asleep
  // and proves that the callback has been entered.
  ASSERT_TRUE(host->wait_for_state(OVRA_STATE_STOPPED, 5s));
  host.reset();
  // Checked before join(), which would itself wait for the action and hide a destructor that
  // returned too early.
  EXPECT_TRUE(finished) << "the host went away while its action still ran";
  core.join();
}

}  // namespace
}  // namespace ovidra::testing
