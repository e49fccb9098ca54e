/*
 * Drives commands through the dispatcher by name and JSON payload and checks what comes back.
 * Bodies are bound first, then handed to a ShellHarness, which makes the calls; an answer is a
 * variant holding a JSON value, a CommandError, a plain text for unreadable arguments, or bytes.
 * The tests cover argument reading, failing bodies, the calling window, and the thread a body runs
 * on. Objects that bodies capture by reference or pointer are declared before the harness, so they
 * are destroyed after it.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "app/playback_window_media.h"
#include "app/tests/shell_harness.h"
#include "common/command/command_table.h"
#include "common/json/strict_reader.h"

namespace ovidra::app {
namespace {

using testing::Answer;
using testing::ShellHarness;

// Binds bodies that read typed arguments to real command names of other subsystems.
testing::Registration typed_argument_bodies(int* media_reads) {
  // The lambda keeps the pointer, not the number, so the caller's counter must live as long as the
  // bound bodies.
  return [media_reads](command::CommandBodies& bodies, RuntimeState&) {
    bodies.bind("select_playback_core_subtitle_track", [](const command::CommandCall& call) -> command::CommandOutcome {
      // Reading as int32 sets the limits the cases probe: 2147483647 is the largest value that
      // fits, so 2147483648 is refused as an invalid value, while 1.5 and true are refused as
      // invalid types.
      return json::Value(call.args.required<std::int32_t>("index"));
    });
    bodies.bind("music_reorder", [](const command::CommandCall& call) -> command::CommandOutcome {
      // Both a missing key and an explicit null count as absent here, but a value of another type,
      // such as 3, is still refused.
      return json::Value(call.args.optional<std::string>("beforeId").value_or("(absent)"));
    });
    bodies.bind("set_115_files_star", [](const command::CommandCall& call) -> command::CommandOutcome {
      // Elements are checked one by one: ["a",1] is refused for the integer 1, although the
      // argument itself is a list.
      return json::Value(call.args.required<std::vector<std::string>>("fileIds"));
    });
    bodies.bind("music_update_duration", [](const command::CommandCall& call) -> command::CommandOutcome {
      return json::Value(call.args.required<std::uint64_t>("durationMs"));
    });
    bodies.bind("open_playback_window", [media_reads](const command::CommandCall& call) -> command::CommandOutcome {
      // The argument is read before the count goes up, so the counter tells how many calls got a
      // complete media record.
      const PlaybackWindowMedia media = call.args.required<PlaybackWindowMedia>("media");
      ++*media_reads;
      return json::Value{{"label", media.title}};
    });
  };
}

// Takes the expected text from the parser itself, so the cases below check that the dispatcher
// passes on the parser's message and offset without fixing their wording here. It is meant for
// payloads that do not parse; one that does fails the expectation.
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
  // The texts separate three failures: a missing field, a value of the wrong JSON type, and an
  // integer of the right type but out of range, such as -1 for u64. A payload that does not parse,
  // or is not an object, is reported under the argument the body asked for. A repeated key counts
  // as a parse failure, so neither "a" nor "b" is taken.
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
    // An argument refusal arrives as plain text, not as a CommandError with a code, so a different
    // kind of answer ends the test here.
    const std::string* text = std::get_if<std::string>(&answer);
    ASSERT_TRUE(text) << c.command << " " << c.payload;
    EXPECT_EQ(*text, c.text);
  }
  // The three open_playback_window cases fail on a missing `src`, on a string in place of the
  // record and on a null playlist; in none of them may the body get past its read.
  EXPECT_EQ(media_reads, 0);
}

// The accepted side of the limits above, with the same bodies, so a reader that refused too much
// would fail here.
TEST(CommandArguments, ReadableArgumentsReachTheBody) {
  int media_reads = 0;
  ShellHarness shell(typed_argument_bodies(&media_reads));
  EXPECT_EQ(std::get<json::Value>(shell.answer("select_playback_core_subtitle_track", R"({"index":-1})")), -1);
  // The playlist is left out, which is accepted, whereas the null playlist in the cases above is
  // refused: for this field, absent and null are not the same.
  EXPECT_EQ(std::get<json::Value>(shell.answer(
                "open_playback_window", R"({"media":{"title":"t","src":"s","kind":"视频","poster":"","source":""}})")),
            json::parse_strict(R"({"label":"t"})").value());
  // One complete record was read, so the counter stands at one; the other calls use bodies that do
  // not touch it.
  EXPECT_EQ(media_reads, 1);
  // The three calls show the whole range of an optional argument: no key, a null, and a string
  // that is handed through unchanged.
  EXPECT_EQ(std::get<json::Value>(shell.answer("music_reorder", "{}")), "(absent)");
  EXPECT_EQ(std::get<json::Value>(shell.answer("music_reorder", R"({"beforeId":null})")), "(absent)");
  EXPECT_EQ(std::get<json::Value>(shell.answer("music_reorder", R"({"beforeId":"7"})")), "7");
  EXPECT_EQ(std::get<json::Value>(shell.answer("set_115_files_star", R"({"fileIds":["a","b"]})")),
            json::parse_strict(R"(["a","b"])").value());
  // This is 2^64 - 1, the largest u64. It must come back exact; a detour through a double would
  // round it to 2^64.
  EXPECT_EQ(std::get<json::Value>(shell.answer("music_update_duration", R"({"durationMs":18446744073709551615})")),
            18446744073709551615u);
}

// An exception from a body must become an answer, or the page would wait for good. The two
// commands cover both ways of running: scan_library is a task, music_count_tracks runs on the
// dispatching thread. The code depends on the command and not on the exception, which is the same
// in both.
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
  // The body returns bytes with a content type in place of JSON. Both must arrive unchanged, and
  // std::get throws if the answer came as another kind.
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
    // Echoes the label, so the test sees what the dispatcher put into the call. The payload is an
    // empty object, so the label can come from the window alone.
    return json::Value(call.window_label);
  });
  ShellHarness shell(std::move(bodies));
  EXPECT_EQ(std::get<json::Value>(shell.answer("get_playback_window_media", "{}", "player-2")), "player-2");
}

// Each body waits until both are running, so the test passes only if the two calls overlap. Were
// the second held back until the first had finished, the first would wait its ten seconds with
// `running` at 1 and answer false.
TEST(CommandDispatch, TwoCallsOfATaskCommandRunAtOnce) {
  std::mutex mutex;
  std::condition_variable arrived;
  int running = 0;
  command::CommandBodies bodies;
  // The captured mutex, condition and counter are shared by both runs of this one body.
  bodies.bind("get_115_session", [&](const command::CommandCall&) -> command::CommandOutcome {
    std::unique_lock lock(mutex);
    ++running;
    arrived.notify_all();
    // Waiting releases the mutex, which lets the other body in to raise the counter. The result is
    // the condition's value at the end, so a timeout gives false instead of hanging the test.
    const bool both = arrived.wait_for(lock, std::chrono::seconds(10), [&] { return running >= 2; });
    return json::Value(both);
  });
  ShellHarness shell(std::move(bodies));
  // Both calls go out before either is waited for; waiting in between would make the first run
  // alone.
  const auto first = shell.call("get_115_session");
  const auto second = shell.call("get_115_session");
  EXPECT_EQ(std::get<json::Value>(first->wait().value()), true);
  EXPECT_EQ(std::get<json::Value>(second->wait().value()), true);
}

// Which commands answer on the dispatching thread and which run as tasks, name by name: every
// command is bound to a body that tells whether it ran on the thread that dispatched it. Eight
// entries differ from a plain reading of the command list: the secret-store readers and writers
// (get_ai_subtitle_capability, get_library_snapshot, save_tmdb_api_key and the subtitle provider
// keys) wait on the Secret Service, and initialize_native_video, set_native_video_frame and
// seek_playback_core_chapter wait on the player window or the core, so they must not hold the main
// thread: they run as tasks.
TEST(CommandDispatch, EachCommandRunsSynchronouslyOrAsATaskByName) {
  // Commands that must have answered by the time dispatch returns. The list is written out by hand
  // and not derived from the table, so moving a command to the other way of running has to be done
  // in both places.
  const std::set<std::string_view> synchronous = {
      "add_cloud_library_source",
      "add_local_library_source",
      "add_local_source",
      "cache_poster_data",
      "cancel_ai_subtitle",
      "cancel_scrape_library",
      "clear_cache_category",
      "clear_library_artwork",
      "clear_media_cache",
      "configure_playback_window",
      "exit_application",
      "export_library_nfo",
      "get_115_hidden_content_capability",
      "get_cache_info",
      "get_hardware_acceleration_enabled",
      "get_local_catalog",
      "get_migration_status",
      "get_native_video_available",
      "get_playback_core_audio_spectrum",
      "get_playback_core_media_info",
      "get_playback_core_projection",
      "get_playback_core_status",
      "get_playback_core_subtitle",
      "get_playback_core_video_frame",
      "get_playback_core_video_frame_binary",
      "get_playback_window_media",
      "greet",
      "is_local_playback_media_available",
      "list_library_rename_history",
      "list_local_media_siblings",
      "load_ai_subtitle_cache",
      "load_playback_core_external_subtitle",
      "music_add_folder",
      "music_add_local_folder",
      "music_album_tracks",
      "music_apply_lyric",
      "music_artist_albums",
      "music_artist_tracks",
      "music_cancel_job",
      "music_cancel_scan",
      "music_count_tracks",
      "music_get_featured",
      "music_get_library",
      "music_get_snapshot",
      "music_import_lyric",
      "music_list_albums",
      "music_list_artists",
      "music_list_tracks",
      "music_list_unmatched",
      "music_remove_folder",
      "music_remove_track",
      "music_reorder",
      "music_report_play",
      "music_set_album_cover",
      "music_set_artist_image",
      "music_set_featured_album",
      "music_set_featured_track",
      "music_set_track_cover",
      "music_tracks_by_ids",
      "music_update_duration",
      "music_update_track",
      "pause_playback_core",
      "play_playback_core",
      "preview_library_file_name",
      "read_client_state",
      "refresh_library_index",
      "remove_library_entries",
      "remove_library_source",
      "remove_local_entry",
      "remove_local_source",
      "remove_local_sources",
      "replace_playback_window_media",
      "save_library_group_order",
      "select_playback_core_audio_track",
      "select_playback_core_subtitle_track",
      "set_hardware_acceleration_enabled",
      "set_library_artwork",
      "set_native_video_color_adjustments",
      "set_native_video_gravity",
      "set_native_video_visible",
      "set_playback_core_audio_processing",
      "set_playback_core_equalizer",
      "set_playback_core_rate",
      "set_playback_core_volume",
      "set_playback_window_controls_visible",
      "take_open_arguments",
      "update_library_metadata",
      "upsert_recent_history",
      "write_client_state",
  };
  // Commands whose bodies must run away from the dispatching thread. A new command goes into
  // exactly one of the two lists, or the checks below fail.
  const std::set<std::string_view> tasks = {
      "begin_115_login",
      "capture_native_video_frame",
      "clear_ai_subtitles",
      "close_playback_core",
      "copy_115_files",
      "create_115_folder",
      "create_115_share",
      "delete_115_files",
      "download_assrt",
      "download_opensubtitles",
      "generate_ai_subtitle_window",
      "get_115_media_thumbnail",
      "get_115_playback_history",
      "get_115_session",
      "get_115_video_qualities",
      "get_ai_subtitle_capability",
      "get_cached_image_color",
      "get_library_snapshot",
      "get_local_media_core_frame",
      "get_local_media_poster",
      "get_local_media_thumbnail",
      "get_playback_core_thumbnail",
      "initialize_native_video",
      "list_115_files",
      "logout_115",
      "move_115_files",
      "music_artist_image_candidates",
      "music_artist_image_candidates_by_name",
      "music_auto_album_cover",
      "music_auto_artist_image",
      "music_auto_track_cover",
      "music_cover_accent",
      "music_cover_candidates",
      "music_cover_candidates_by_name",
      "music_enrich_covers",
      "music_fetch_lyric",
      "music_lyric_candidates",
      "music_rename_album",
      "music_rename_track",
      "music_scan",
      "music_scan_source",
      "music_stream_url",
      "music_track_cover_candidates_by_name",
      "open_playback_core_cloud_media",
      "open_playback_core_media",
      "open_playback_core_music",
      "open_playback_window",
      "poll_115_login",
      "prepare_115_matching_subtitles",
      "read_subtitle_provider_keys",
      "rematch_library_entry",
      "rename_115_file",
      "report_115_playback_history",
      "resolve_115_file_url",
      "restore_115_session",
      "rollback_library_rename",
      "save_tmdb_api_key",
      "scan_library",
      "scan_library_source",
      "scan_local_source",
      "scrape_library",
      "scrape_library_source",
      "search_115_files",
      "search_115_files_advanced",
      "search_assrt",
      "search_library_match_candidates",
      "search_opensubtitles",
      "seek_playback_core",
      "seek_playback_core_chapter",
      "set_115_file_star",
      "set_115_files_star",
      "set_115_hidden_visibility",
      "set_native_video_frame",
      "stop_playback_core",
      "test_tmdb_api_key",
      "write_subtitle_provider_keys",
  };
  command::CommandBodies bodies;
  // Taken on the test's own thread, which is also the one that calls the harness below, and copied
  // into each body for comparison.
  const std::thread::id dispatching = std::this_thread::get_id();
  for (const command::CommandEntry& entry : command::command_table()) {
    // exit_application gets this answering body as well, so the loop can wait for it like the
    // rest.
    bodies.bind(std::string(entry.name), [dispatching](const command::CommandCall&) -> command::CommandOutcome {
      return json::Value(std::this_thread::get_id() == dispatching);
    });
  }
  ShellHarness shell(std::move(bodies));
  // Together with the check on each entry below, this keeps the lists free of stale names: an
  // entry must be in exactly one list, so a name left over from a removed command would make the
  // sum too large.
  EXPECT_EQ(synchronous.size() + tasks.size(), command::kCommandCount);
  for (const command::CommandEntry& entry : command::command_table()) {
    SCOPED_TRACE(std::string(entry.name));
    const bool listed_synchronous = synchronous.count(entry.name) == 1;
    // Two booleans that must differ: a name in both lists fails, and so does a name in neither.
    EXPECT_NE(listed_synchronous, tasks.count(entry.name) == 1);
    const auto slot = shell.call(entry.name);
    ASSERT_NE(slot, nullptr);
    // A synchronous command has answered before dispatch returned, on this thread.
    if (listed_synchronous) {
      // A task gets no opposite check, because it may have finished already by the time the slot
      // is looked at.
      EXPECT_TRUE(slot->now().has_value());
    }
    // The body answers true when it ran on the dispatching thread, so the answer must equal the
    // command's place in the synchronous list. This also catches a task that was run in place and
    // a synchronous command handed to another thread and waited for.
    EXPECT_EQ(std::get<json::Value>(slot->wait().value()), listed_synchronous);
  }
}

// Binding checks the name against the command table and against what is already bound, so a
// misspelt or doubled registration fails when the bodies are set up and not at the first call.
TEST(CommandBodies, BindingAnUnknownNameOrTwiceIsRefused) {
  command::CommandBodies bodies;
  const command::CommandBody body = [](const command::CommandCall&) -> command::CommandOutcome {
    return json::Value();
  };
  EXPECT_THROW(bodies.bind("no_such_command", body), std::logic_error);
  // This first binding must succeed; it stands outside EXPECT_THROW, so an exception here fails
  // the test.
  bodies.bind("greet", body);
  // Even the same body is refused a second time: the name decides, and a later binding does not
  // replace an earlier one.
  EXPECT_THROW(bodies.bind("greet", body), std::logic_error);
}

}  // namespace
}  // namespace ovidra::app
