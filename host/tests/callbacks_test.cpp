/*
 * Calls the core's callbacks by hand with a null player and checks what they leave behind in the
 * callback context: progress, buffering times, error text, download speed and subtitle cues. Time
 * comes from a manual clock, so durations are exact and those tests never sleep. The cue queue is
 * also tested directly, where generations, bounds and lookup times can be set precisely. The last
 * test takes the whole route instead: the fake core delivers a cue, the callback queues it and a
 * playback command looks it up, so it has to poll for the answer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "common/hash/base64.h"
#include "host/core_callbacks.h"
#include "host/tests/fake_core_install.h"

namespace ovidra::coreovra {
namespace {

using testing::fake_core;
using testing::PlaybackHarness;

// The context is built from the device and the clock, so they are declared first: they are
// constructed before it and destroyed after it. Each accessor returns a copy, and its lock is
// released when the return statement ends, so a test can go straight on to the next callback.
struct ContextFixture {
  runtime::ManualClock clock;
  audio::VirtualAudioDevice device{{audio::VirtualAudioDevice::Pace::kManual}};
  CoreCallbackContext context{device, clock};

  CoreStatus status() { return *context.status.lock(); }
  CoreTiming timing() { return *context.timing.lock(); }
  std::optional<std::string> last_event() { return *context.last_event.lock(); }
};

// All rows share one context, so their order matters: the non-finite ones run while no progress
// has been stored yet. Infinity is dropped like NaN, not clamped to 1. The stage is stored even
// when the progress beside it is dropped.
TEST(CoreCallbacks, ProgressValuesAreClampedAndNonFiniteOnesDropped) {
  ContextFixture f;
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float reported;
    std::optional<float> stored;
  } cases[] = {{NAN, std::nullopt}, {inf, std::nullopt}, {-inf, std::nullopt},
               {1.7f, 1.0f},        {-0.2f, 0.0f},       {0.4f, 0.4f}};
  for (const auto& c : cases) {
    on_buffering(nullptr, c.reported, &f.context);
    EXPECT_EQ(f.status().buffering_progress, c.stored);
    on_prepare_progress(nullptr, 3, c.reported, &f.context);
    EXPECT_EQ(f.status().prepare_progress, c.stored);
    EXPECT_EQ(f.status().prepare_stage, 3);
  }
  // The last row left a buffering progress of 0.4, so there is a value here for the state change
  // to remove.
  on_state_changed(nullptr, OVRA_STATE_PLAYING, &f.context);
  EXPECT_FALSE(f.status().buffering_progress) << "buffering progress lives only while buffering";
}

// The second BUFFERING report falls inside the same period: it must neither count again nor
// restart the timing. The duration is therefore 100 + 150 = 250 ms, not 150, and it stays 0 until
// another state ends the period.
TEST(CoreCallbacks, BufferingPeriodsAreCountedOnceAndTimedWhenTheyEnd) {
  ContextFixture f;
  on_state_changed(nullptr, OVRA_STATE_BUFFERING, &f.context);
  f.clock.advance(std::chrono::milliseconds(100));
  on_state_changed(nullptr, OVRA_STATE_BUFFERING, &f.context);
  f.clock.advance(std::chrono::milliseconds(150));
  EXPECT_EQ(f.timing().buffering_count, 1u);
  EXPECT_EQ(f.timing().buffering_duration_ms, 0u);
  on_state_changed(nullptr, OVRA_STATE_PLAYING, &f.context);
  EXPECT_EQ(f.timing().buffering_duration_ms, 250u);
  EXPECT_FALSE(f.timing().buffering_started_at);
}

// A null or blank message gives the short form. Any other message is appended untrimmed, as the
// two trailing spaces show, but a byte that is not valid UTF-8 becomes U+FFFD, the bytes ef bf bd.
TEST(CoreCallbacks, ErrorsAreWrittenInTheShortOrTheLongForm) {
  ContextFixture f;
  const struct {
    const char* message;
    const char* text;
  } cases[] = {{nullptr, "Ovidra Core 错误 -5"},
               {" \t\n", "Ovidra Core 错误 -5"},
               {"read failed  ", "Ovidra Core 错误 -5: read failed  "},
               {"bad \xff byte", "Ovidra Core 错误 -5: bad \xef\xbf\xbd byte"}};
  for (const auto& c : cases) {
    on_error(nullptr, -5, c.message, &f.context);
    EXPECT_EQ(f.status().last_error, c.text);
  }
}

// The field keeps the key pointer, not a copy, so the key must outlive the callback; the string
// literals used here do.
FfiDiagnosticField int_field(const char* key, std::int64_t value) {
  FfiDiagnosticField field{};
  field.key = key;
  field.kind = OVRA_DIAG_INT;
  field.int_value = value;
  return field;
}

TEST(CoreCallbacks, DiagnosticsRecordTheEventAndSmoothTheDownloadSpeed) {
  ContextFixture f;
  // 1,000,000 bytes in 0.5 s is 2,000,000 bytes per second. The first sample is taken as it is,
  // and averaging in an equal one leaves the figure unchanged.
  const FfiDiagnosticField half_second[] = {int_field("fetched_bytes", 1'000'000), int_field("interval_us", 500'000)};
  on_diagnostic(nullptr, "ovra_read_progress", half_second, 2, &f.context);
  EXPECT_EQ(f.status().download_speed_bps, 2'000'000.0);
  on_diagnostic(nullptr, "ovra_read_progress", half_second, 2, &f.context);
  EXPECT_EQ(f.status().download_speed_bps, 2'000'000.0);

  // Taken literally, 100,000 bytes in 10 ms would be 10,000,000 bytes per second and would pull
  // the average up. The expected result is what an interval counted as 50 ms gives: 100,000 / 0.05
  // = 2,000,000, the same as the average so far.
  const FfiDiagnosticField short_interval[] = {int_field("bytes_read", 100'000), int_field("interval_us", 10'000)};
  on_diagnostic(nullptr, "ovra_read_progress", short_interval, 2, &f.context);
  EXPECT_DOUBLE_EQ(*f.status().download_speed_bps, 2'000'000.0 * 0.35 + 2'000'000.0 * 0.65);

  // The text field still carries the integer 5 set by int_field, which must not be read as a byte
  // count. Neither it nor the zero count may move the speed, yet the event's name is recorded.
  FfiDiagnosticField text_field = int_field("read_bytes", 5);
  text_field.kind = OVRA_DIAG_TEXT;
  const FfiDiagnosticField nothing[] = {int_field("read_bytes", 0), text_field};
  on_diagnostic(nullptr, "ovra_other", nothing, 2, &f.context);
  EXPECT_EQ(f.last_event(), "ovra_other");
  EXPECT_DOUBLE_EQ(*f.status().download_speed_bps, 2'000'000.0);

  on_compressed_dolby_vision_lane_action(nullptr, 1, nullptr, &f.context);
  EXPECT_EQ(f.last_event(), "compressed_dolby_vision_lane_action: action=1 reason=unknown");
}

std::atomic<int> ended_bursts{0};

// Starting an open or a seek arms the signal and the next picture fires it once, so later pictures
// add nothing: 1 after the open, 3 after two seeks, 4 after the next open. The handler is set only
// once, so the last step also shows that reset_for_open keeps it.
TEST(CoreCallbacks, TheFirstPictureOfAnOpenAndOfEachSeekEndsABurst) {
  ContextFixture f;
  f.context.allocation_burst_ended = [] { ++ended_bursts; };
  ended_bursts = 0;
  f.context.mark_open_started(f.clock.monotonic_now(), std::nullopt);
  for (int frame = 0; frame < 3; ++frame) f.context.mark_first_video_frame();
  EXPECT_EQ(ended_bursts, 1) << "only the open's first picture";
  for (int seek = 0; seek < 2; ++seek) {
    f.context.mark_seek_started();
    f.context.mark_first_video_frame();
    f.context.mark_first_video_frame();
  }
  EXPECT_EQ(ended_bursts, 3) << "one for each seek";
  f.context.reset_for_open();
  f.context.mark_open_started(f.clock.monotonic_now(), std::nullopt);
  f.context.mark_first_video_frame();
  EXPECT_EQ(ended_bursts, 4) << "the next open's first picture";
}

// The seek generation stays 0 and there is no bitmap; tests that need another generation set it
// afterwards.
CoreSubtitleEvent cue(double start, double end, std::string text, std::int32_t track = 0) {
  CoreSubtitleEvent event;
  event.start_pts = start;
  event.end_pts = end;
  event.text = std::move(text);
  event.track_index = track;
  return event;
}

TEST(SubtitleCues, OnlyTheNewestCueIsComparedForDuplicates) {
  SubtitleCueQueue queue;
  queue.push(cue(10.0, 12.0, "你好"));
  // 10.00005 is 0.05 ms after 10.0, inside the 0.1 ms within which two starts count as equal.
  queue.push(cue(10.00005, 13.0, "你好"));  // end time and a tiny start difference do not count
  EXPECT_EQ(queue.size(), 1u);
  queue.push(cue(14.0, 15.0, "再见"));
  queue.push(cue(10.0, 12.0, "你好"));  // equal to an older cue, not the newest
  EXPECT_EQ(queue.size(), 3u);
  CoreSubtitleEvent other_generation = cue(10.0, 12.0, "你好");
  other_generation.seek_generation = 1;
  queue.push(other_generation);
  EXPECT_EQ(queue.size(), 4u);
}

// The core can deliver the cue covering a seek's target before the host drops the old position's
// cues: that cue must survive, and an old cue that arrives late must not come back.
TEST(SubtitleCues, ASeekDropsOlderGenerationsAndKeepsItsOwnEarlyCue) {
  // Each cue lasts 20 s, so the target's cue runs from 90 to 110 and is active at the clock of 100
  // used below.
  auto of_generation = [](std::int64_t generation, double start, std::string text) {
    CoreSubtitleEvent event = cue(start, start + 20.0, std::move(text));
    event.seek_generation = generation;
    return event;
  };
  SubtitleCueQueue queue;
  queue.push(of_generation(0, 10.0, "旧位置"));
  queue.push(of_generation(1, 90.0, "目标位置"));  // arrived before the host heard of seek 1
  queue.drop_generations_before(1);
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue.active_cue(0, 100.0, 0.0)->text, "目标位置");
  queue.push(of_generation(0, 30.0, "迟到的旧字幕"));
  EXPECT_EQ(queue.size(), 1u);
  // Bytes are counted in UTF-8, 12 for these four characters. The total shows that the dropped
  // cue's bytes were subtracted and the refused cue's never added.
  EXPECT_EQ(queue.bytes(), std::string("目标位置").size());
  queue.drop_generations_before(0);  // the floor never moves back
  queue.push(of_generation(0, 30.0, "迟到的旧字幕"));
  EXPECT_EQ(queue.size(), 1u);
  queue.clear();  // a new open counts generations from 0 again
  queue.push(of_generation(0, 1.0, "新文件"));
  EXPECT_EQ(queue.size(), 1u);
}

// An external file's cues arrive once, all together: held, they outlive seeks and pruning.
TEST(SubtitleCues, HeldCuesOutliveSeeksAndPruningUntilTheQueueIsCleared) {
  SubtitleCueQueue queue;
  queue.push(cue(1.0, 2.0, "外挂一", 3));
  queue.push(cue(50.0, 52.0, "外挂二", 3));
  queue.push(cue(5.0, 6.0, "内嵌", 0));
  queue.hold_track(3);
  EXPECT_EQ(queue.size(), 1u) << "the other track stays streamed";
  EXPECT_EQ(queue.bytes(), std::string("内嵌").size());
  // Each of the next three calls would remove the held cues if it reached them: both ended more
  // than 2 s before 100, and both are of generation 0, below the new floor of 4.
  queue.prune(100.0, 0.0);
  queue.drop_generations_before(4);
  // This also resets the generation floor to 0. Without that, the generation 0 cue pushed further
  // down would be refused.
  queue.clear_streamed();
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(queue.active_cue(3, 51.0, 0.0)->text, "外挂二");
  EXPECT_EQ(queue.active_cue(3, 1.5, 0.0)->text, "外挂一") << "back before the pruned position";
  EXPECT_FALSE(queue.active_cue(3, 10.0, 0.0));
  queue.push(cue(50.5, 51.5, "同一时刻的流字幕", 3));
  EXPECT_EQ(queue.active_cue(3, 51.0, 0.0)->text, "同一时刻的流字幕") << "a streamed cue goes first";
  queue.clear();
  EXPECT_FALSE(queue.active_cue(3, 51.0, 0.0)) << "a new selection or open drops them";
}

TEST(SubtitleCues, TheQueueIsBoundedByCountAndByBytes) {
  SubtitleCueQueue by_count;
  // The loop includes its upper limit, so it pushes one cue more than the queue may hold.
  for (int i = 0; i <= int(SubtitleCueQueue::kMaxCues); ++i) by_count.push(cue(double(i), double(i) + 1, "x"));
  EXPECT_EQ(by_count.size(), SubtitleCueQueue::kMaxCues);
  EXPECT_EQ(by_count.cues().front().start_pts, 1.0) << "the 100,001st cue removed the oldest";

  SubtitleCueQueue by_bytes;
  const std::string large(4 * 1024 * 1024, 'a');
  // Sixteen texts of 4 MiB would fill the 64 MiB exactly, but the number appended to each takes
  // them over, so at most 15 cues fit.
  for (int i = 0; i < 40; ++i) by_bytes.push(cue(double(i), double(i) + 1, large + std::to_string(i)));
  EXPECT_LE(by_bytes.bytes(), SubtitleCueQueue::kMaxBytes);
  EXPECT_EQ(by_bytes.cues().back().start_pts, 39.0);
  EXPECT_LT(by_bytes.size(), 40u);
}

TEST(SubtitleCues, LookupAndPruneFollowTheClock) {
  struct Case {
    double clock;
    double offset;
    bool found;
  };
  // A cue is active from 0.05 s before its start to 0.05 s after its end, both moved by the
  // offset. For 10 to 12 that is 9.95 to 12.05, and with an offset of 0.5 it is 10.45 to 12.55.
  const Case cases[] = {{9.94, 0.0, false},  {9.95, 0.0, true},  {12.05, 0.0, true}, {12.06, 0.0, false},
                        {10.44, 0.5, false}, {10.46, 0.5, true}, {12.54, 0.5, true}, {12.56, 0.5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    SubtitleCueQueue queue;
    queue.push(cue(10.0, 12.0, "第一句"));
    EXPECT_EQ(queue.active_cue(0, c.clock, c.offset).has_value(), c.found);
    EXPECT_FALSE(queue.active_cue(1, c.clock, c.offset)) << "another track";
  }
  SubtitleCueQueue queue;
  queue.push(cue(10.0, 12.0, "第一句"));
  // The cue ended exactly 2 s before this clock, and only a cue that ended more than 2 s ago goes;
  // 14.01 is just past that.
  queue.prune(14.0, 0.0);
  EXPECT_EQ(queue.size(), 1u);
  queue.prune(14.01, 0.0);
  EXPECT_EQ(queue.size(), 0u);

  // An end no later than the start means the cue has no known end, so it is still active at 50.
  // Pruning works from the front and stops at the first cue it must keep, which is why the ended
  // cue behind it stays too.
  queue.push(cue(1.0, 1.0, "open-ended"));
  queue.push(cue(2.0, 3.0, "later"));
  queue.prune(100.0, 0.0);
  EXPECT_EQ(queue.size(), 2u) << "an open-ended cue stops the pruning at its place";
  EXPECT_EQ(queue.active_cue(0, 50.0, 0.0)->text, "open-ended");
  // The open-ended cue from 1.0 is still active at 61, but the lookup takes the newest active cue
  // and does not fall back to an older one when that is empty.
  queue.push(cue(60.0, 60.0, ""));
  EXPECT_FALSE(queue.active_cue(0, 61.0, 0.0)) << "an empty newest cue clears the line";
}

TEST(SubtitleCues, TheCallbackCopiesTextAndEncodesBitmaps) {
  ContextFixture f;
  // Two pixels by one at four bytes each. The negative start and the NaN end below must both be
  // stored as 0.
  std::vector<std::uint8_t> pixels(2 * 1 * 4, 0xff);
  FfiSubtitleEvent event{};
  event.start = -1.0;
  event.end = NAN;
  event.text = "  字幕  ";
  event.track_index = 2;
  event.seek_generation = 3;
  event.bitmap = pixels.data();
  event.bitmap_width = 2;
  event.bitmap_height = 1;
  on_subtitle_event(nullptr, &event, &f.context);
  // The lock is held to the end of the test because `stored` refers to a cue inside the queue.
  auto cues = f.context.subtitle_events.lock();
  ASSERT_EQ(cues->size(), 1u);
  const CoreSubtitleEvent& stored = cues->cues().front();
  EXPECT_EQ(stored.text, "字幕");
  EXPECT_EQ(stored.start_pts, 0.0);
  EXPECT_EQ(stored.end_pts, 0.0);
  EXPECT_EQ(stored.seek_generation, 3);
  ASSERT_TRUE(stored.bitmap_data_url);
  ASSERT_TRUE(stored.bitmap_data_url->starts_with("data:image/png;base64,"));
  // 22 is the length of the data URL prefix checked above; what follows it must decode to bytes
  // that open with the PNG signature.
  const std::optional<std::string> png = hash::base64_decode(stored.bitmap_data_url->substr(22));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(SubtitleCues, BitmapsOutsideTheLimitsAreDropped) {
  ContextFixture f;
  // Large enough for every row: 4097 x 10 x 4 is 163,880 bytes, and the kept 10 x 4096 bitmap
  // needs 163,840.
  std::vector<std::uint8_t> pixels(4097 * 10 * 4, 0x80);
  const struct {
    std::int32_t width, height;
    bool kept;
  } cases[] = {{4097, 10, false}, {0, 10, false}, {-1, 10, false}, {10, 4096, true}};
  for (const auto& c : cases) {
    // Without this, front() would still be the first row's cue. A refused bitmap costs only the
    // picture: the cue itself is queued, so front() is valid in every row.
    f.context.clear_subtitle_events();
    FfiSubtitleEvent event{};
    event.bitmap = pixels.data();
    event.bitmap_width = c.width;
    event.bitmap_height = c.height;
    on_subtitle_event(nullptr, &event, &f.context);
    EXPECT_EQ(f.context.subtitle_events.lock()->cues().front().bitmap_data_url.has_value(), c.kept);
  }
  f.context.shutdown.store(true);
  on_subtitle_event(nullptr, nullptr, &f.context);
  FfiSubtitleEvent late{};
  late.text = "late";
  // Removes the cue left by the last row, so a size of 0 afterwards can only mean that the late
  // cue was refused.
  f.context.clear_subtitle_events();
  on_subtitle_event(nullptr, &late, &f.context);
  EXPECT_EQ(f.context.subtitle_events.lock()->size(), 0u) << "a shut-down session takes no cues";
}

// The lambda captures the text as a pointer, so the text must live until the delivery has run;
// callers pass string literals. The event itself lasts only for the callback.
void deliver_cue(double start, double end, const char* text) {
  fake_core().deliver(fake_core().newest_player(), [=](OvraPlayer* p, const FfiCoreCallbacks& callbacks) {
    FfiSubtitleEvent event{};
    event.start = start;
    event.end = end;
    event.text = text;
    event.track_index = 0;
    callbacks.on_subtitle_event(p, &event, callbacks.user_data);
  });
}

// Asks up to 500 times, 10 ms apart, so a cue has about 5 s to arrive. A null result means it
// never did, which callers must check before reading fields.
json::Value wait_for_cue(PlaybackHarness& playback, const char* payload) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    json::Value active = playback.json_of("get_playback_core_subtitle", payload);
    if (!active.is_null()) return active;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

TEST(SubtitleCues, TheCommandAnswersTheActiveCueOfTheSelectedTrack) {
  PlaybackHarness playback;
  playback.json_of("open_playback_core_media", R"({"path":"/film.mkv"})");
  fake_core().script.current_time = 11.0;
  fake_core().script.media_info->subtitleSelectedIndex = 0;
  deliver_cue(10.0, 12.0, "你好，世界");
  const json::Value active = wait_for_cue(playback, "{}");
  ASSERT_FALSE(active.is_null());
  EXPECT_EQ(active["text"], "你好，世界");
  EXPECT_EQ(active["startPts"], 10.0);
  // The cue is still queued and the clock is still at 11, so only the missing track selection can
  // make the answer null. The selection is then put back so that the next null has to come from
  // the emptied queue.
  fake_core().script.media_info->subtitleSelectedIndex = -1;
  EXPECT_TRUE(playback.json_of("get_playback_core_subtitle").is_null()) << "no subtitle track selected";
  fake_core().script.media_info->subtitleSelectedIndex = 0;

  playback.json_of("select_playback_core_subtitle_track", R"({"index":0})");
  EXPECT_TRUE(playback.json_of("get_playback_core_subtitle").is_null()) << "selecting a track empties the queue";

  // An offset of 5 s acts as 1 s: the cue shows from 10 + 1 - 0.05 s on.
  deliver_cue(10.0, 12.0, "第二次");
  // The clock is still 11, inside the shifted window of 10.95 to 13.05. With the full 5 s the cue
  // would not start until 14.95 and the wait would run out.
  const json::Value shifted = wait_for_cue(playback, R"({"offsetSeconds":5})");
  ASSERT_FALSE(shifted.is_null());
  EXPECT_EQ(shifted["text"], "第二次");
  EXPECT_EQ(shifted["startPts"], 10.0) << "the cue's own times, without the offset";
  playback.json_of("close_playback_core");
}

}  // namespace
}  // namespace ovidra::coreovra
