#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "app/playback_window_media.h"
#include "app/tests/shell_harness.h"
#include "common/json/strict_reader.h"

namespace ovidra::app {
namespace {

using testing::Answer;
using testing::ShellHarness;

// Binds bodies that read typed arguments to real command names of other subsystems.
testing::Registration typed_argument_bodies(int* media_reads) {
  return [media_reads](command::CommandBodies& bodies, RuntimeState&) {
    bodies.bind("select_playback_core_subtitle_track", [](const command::CommandCall& call) -> command::CommandOutcome {
      return json::Value(call.args.required<std::int32_t>("index"));
    });
    bodies.bind("music_reorder", [](const command::CommandCall& call) -> command::CommandOutcome {
      return json::Value(call.args.optional<std::string>("beforeId").value_or("(absent)"));
    });
    bodies.bind("set_115_files_star", [](const command::CommandCall& call) -> command::CommandOutcome {
      return json::Value(call.args.required<std::vector<std::string>>("fileIds"));
    });
    bodies.bind("music_update_duration", [](const command::CommandCall& call) -> command::CommandOutcome {
      return json::Value(call.args.required<std::uint64_t>("durationMs"));
    });
    bodies.bind("open_playback_window", [media_reads](const command::CommandCall& call) -> command::CommandOutcome {
      const PlaybackWindowMedia media = call.args.required<PlaybackWindowMedia>("media");
      ++*media_reads;
      return json::Value{{"label", media.title}};
    });
  };
}

std::string parse_message(std::string_view payload) {
  json::ParseError error;
  EXPECT_FALSE(json::parse_strict(payload, &error));
  return error.message + "，位置 " + std::to_string(error.offset);
}

TEST(CommandArguments, UnreadableArgumentsRejectWithTheBridgeText) {
  struct Case {
    std::string_view command;
    std::string payload;
    std::string text;
  };
  const Case cases[] = {
      {"greet", "{}", "invalid args `name` for command `greet`: missing field `name`"},
      {"greet", R"({"name":5})",
       "invalid args `name` for command `greet`: invalid type: integer `5`, expected a string"},
      {"greet", R"({"name":null})", "invalid args `name` for command `greet`: invalid type: null, expected a string"},
      {"greet", R"({"name":["x"]})",
       "invalid args `name` for command `greet`: invalid type: sequence, expected a string"},
      {"greet", "[]", "invalid args `name` for command `greet`: invalid type: sequence, expected a map"},
      {"greet", "{", "invalid args `name` for command `greet`: " + parse_message("{")},
      {"greet", R"({"name":"a","name":"b"})",
       "invalid args `name` for command `greet`: " + parse_message(R"({"name":"a","name":"b"})")},
      {"select_playback_core_subtitle_track", R"({"index":1.5})",
       "invalid args `index` for command `select_playback_core_subtitle_track`: invalid type: floating point `1.5`, "
       "expected i32"},
      {"select_playback_core_subtitle_track", R"({"index":2147483648})",
       "invalid args `index` for command `select_playback_core_subtitle_track`: invalid value: integer `2147483648`, "
       "expected i32"},
      {"select_playback_core_subtitle_track", R"({"index":true})",
       "invalid args `index` for command `select_playback_core_subtitle_track`: invalid type: boolean `true`, "
       "expected i32"},
      {"music_reorder", R"({"beforeId":3})",
       "invalid args `beforeId` for command `music_reorder`: invalid type: integer `3`, expected a string"},
      {"set_115_files_star", R"({"fileIds":["a",1]})",
       "invalid args `fileIds` for command `set_115_files_star`: invalid type: integer `1`, expected a string"},
      {"set_115_files_star", R"({"fileIds":"a"})",
       "invalid args `fileIds` for command `set_115_files_star`: invalid type: string \"a\", expected a sequence"},
      {"music_update_duration", R"({"durationMs":-1})",
       "invalid args `durationMs` for command `music_update_duration`: invalid value: integer `-1`, expected u64"},
      {"open_playback_window", R"({"media":{"title":"t"}})",
       "invalid args `media` for command `open_playback_window`: missing field `src`"},
      {"open_playback_window", R"({"media":"x"})",
       "invalid args `media` for command `open_playback_window`: invalid type: string \"x\", expected struct "
       "PlaybackWindowMedia"},
      {"open_playback_window",
       R"({"media":{"title":"t","src":"s","kind":"视频","poster":"","source":"","playlist":null}})",
       "invalid args `media` for command `open_playback_window`: invalid type: null, expected a sequence"},
  };
  int media_reads = 0;
  ShellHarness shell(typed_argument_bodies(&media_reads));
  for (const Case& c : cases) {
    const Answer answer = shell.answer(c.command, c.payload);
    const std::string* text = std::get_if<std::string>(&answer);
    ASSERT_TRUE(text) << c.command << " " << c.payload;
    EXPECT_EQ(*text, c.text);
  }
  EXPECT_EQ(media_reads, 0);
}

TEST(CommandArguments, ReadableArgumentsReachTheBody) {
  int media_reads = 0;
  ShellHarness shell(typed_argument_bodies(&media_reads));
  EXPECT_EQ(std::get<json::Value>(shell.answer("select_playback_core_subtitle_track", R"({"index":-1})")), -1);
  EXPECT_EQ(std::get<json::Value>(shell.answer(
                "open_playback_window", R"({"media":{"title":"t","src":"s","kind":"视频","poster":"","source":""}})")),
            json::parse_strict(R"({"label":"t"})").value());
  EXPECT_EQ(media_reads, 1);
  EXPECT_EQ(std::get<json::Value>(shell.answer("music_reorder", "{}")), "(absent)");
  EXPECT_EQ(std::get<json::Value>(shell.answer("music_reorder", R"({"beforeId":null})")), "(absent)");
  EXPECT_EQ(std::get<json::Value>(shell.answer("music_reorder", R"({"beforeId":"7"})")), "7");
  EXPECT_EQ(std::get<json::Value>(shell.answer("set_115_files_star", R"({"fileIds":["a","b"]})")),
            json::parse_strict(R"(["a","b"])").value());
  EXPECT_EQ(std::get<json::Value>(shell.answer("music_update_duration", R"({"durationMs":18446744073709551615})")),
            18446744073709551615u);
}

TEST(CommandDispatch, ABodyThatEndsAbnormallyRejectsWithItsOwnersWorkerFailure) {
  command::CommandBodies bodies;
  bodies.bind("scan_library",
              [](const command::CommandCall&) -> command::CommandOutcome { throw std::runtime_error("boom"); });
  bodies.bind("music_count_tracks",
              [](const command::CommandCall&) -> command::CommandOutcome { throw std::runtime_error("boom"); });
  ShellHarness shell(std::move(bodies));
  EXPECT_EQ(std::get<CommandError>(shell.answer("scan_library")).code, "library_worker_failed");
  EXPECT_EQ(std::get<CommandError>(shell.answer("music_count_tracks")).code, "music_worker_failed");
}

TEST(CommandDispatch, BytesAreAnsweredAsBinary) {
  command::CommandBodies bodies;
  bodies.bind("get_playback_core_video_frame_binary", [](const command::CommandCall&) -> command::CommandOutcome {
    return command::BinaryAnswer{{1, 2, 3}, "application/x-frame"};
  });
  ShellHarness shell(std::move(bodies));
  const auto binary = std::get<testing::BinaryReply>(shell.answer("get_playback_core_video_frame_binary"));
  EXPECT_EQ(binary.bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(binary.content_type, "application/x-frame");
}

TEST(CommandDispatch, TheCallingWindowReachesTheBody) {
  command::CommandBodies bodies;
  bodies.bind("get_playback_window_media", [](const command::CommandCall& call) -> command::CommandOutcome {
    return json::Value(call.window_label);
  });
  ShellHarness shell(std::move(bodies));
  EXPECT_EQ(std::get<json::Value>(shell.answer("get_playback_window_media", "{}", "player-2")), "player-2");
}

TEST(CommandDispatch, TwoCallsOfATaskCommandRunAtOnce) {
  std::mutex mutex;
  std::condition_variable arrived;
  int running = 0;
  command::CommandBodies bodies;
  bodies.bind("get_115_session", [&](const command::CommandCall&) -> command::CommandOutcome {
    std::unique_lock lock(mutex);
    ++running;
    arrived.notify_all();
    const bool both = arrived.wait_for(lock, std::chrono::seconds(10), [&] { return running >= 2; });
    return json::Value(both);
  });
  ShellHarness shell(std::move(bodies));
  const auto first = shell.call("get_115_session");
  const auto second = shell.call("get_115_session");
  EXPECT_EQ(std::get<json::Value>(first->wait().value()), true);
  EXPECT_EQ(std::get<json::Value>(second->wait().value()), true);
}

TEST(CommandBodies, BindingAnUnknownNameOrTwiceIsRefused) {
  command::CommandBodies bodies;
  const command::CommandBody body = [](const command::CommandCall&) -> command::CommandOutcome {
    return json::Value();
  };
  EXPECT_THROW(bodies.bind("no_such_command", body), std::logic_error);
  bodies.bind("greet", body);
  EXPECT_THROW(bodies.bind("greet", body), std::logic_error);
}

}  // namespace
}  // namespace ovidra::app
