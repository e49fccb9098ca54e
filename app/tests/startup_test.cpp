/*
 * Exercises what the program does at launch: clearing old AI subtitle files, answering the runtime
 * probe, and running setup on the data folder. The file cases each build their own TempDataFolder,
 * and the cleanup cases date entries against a fixed time that is also passed to the cleanup, so
 * the real clock has no part in them. Messages go to string streams and are compared as exact
 * text. The setup cases pass a RuntimeState to run_setup and then look at the folder, the streams
 * and the state it leaves.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/data_folder.h"
#include "app/open_arguments.h"
#include "testing/support/temp_data_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::app {
namespace {

namespace fs = std::filesystem;
using ovidra::testing::write_test_file;

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kDay = 86'400;

// Sets the entry's own modification time (a link's, not its target's) to kNow - age.
void age(const fs::path& entry, std::int64_t seconds) { ovidra::testing::set_test_file_time(entry, kNow - seconds); }

runtime::WallTime now() { return runtime::WallTime(std::chrono::seconds(kNow)); }

// Covers both age limits at their edges: an entry goes when its age reaches the limit exactly, and
// stays one second before. The limit is one day, or seven days for a folder holding
// diagnostic.txt.
TEST(AiTemporaryCleanup, RemovesEntriesPastTheirAgeLimitWithoutFollowingLinks) {
  ovidra::testing::TempDataFolder home;
  const fs::path folder = home.path("cache/ai-subtitles");
  const fs::path outside = home.home() / "outside";
  write_test_file(outside / "keep.bin", "outside");
  write_test_file(folder / "day-old.srt", "12345");
  write_test_file(folder / "almost-a-day.bin", "x");
  write_test_file(folder / "diagnostic.txt", "1234567");
  write_test_file(folder / "run-6-days/diagnostic.txt", "d");
  write_test_file(folder / "run-7-days/diagnostic.txt", "dd");
  write_test_file(folder / "run-7-days/part.wav", "wav");
  write_test_file(folder / "work-1-day/chunk.wav", "chunk");
  write_test_file(folder / "future.bin", "f");
  fs::create_directory_symlink(outside, folder / "link-to-outside");

  // Ages are set after all files are written, because creating a file inside a folder renews that
  // folder's modification time. The loose diagnostic.txt gets the ordinary one-day limit, as the
  // name matters only inside a folder.
  age(folder / "day-old.srt", kDay);
  age(folder / "almost-a-day.bin", kDay - 1);
  age(folder / "diagnostic.txt", kDay);
  age(folder / "run-6-days", 6 * kDay);
  age(folder / "run-7-days", 7 * kDay);
  age(folder / "work-1-day", kDay);
  // A negative age dates the file 60 s after now; it must count as new and not wrap round to a
  // huge age.
  age(folder / "future.bin", -60);
  age(folder / "link-to-outside", 2 * kDay);
  // The link's target is made old as well, so a cleanup that followed the link would find a reason
  // to delete there.
  age(outside, 30 * kDay);

  std::vector<std::pair<fs::path, std::uint64_t>> limit_calls;
  // Stands in for the size limiter: it notes each call and claims to have freed 100 bytes, which
  // the cleanup adds to its totals.
  const DiagnosticLimit limit = [&](const fs::path& path, std::uint64_t bytes) {
    limit_calls.emplace_back(path, bytes);
    return std::uint64_t{100};
  };
  std::ostringstream out;
  const CleanupTotals totals = clean_ai_temporary_files(folder, now(), limit, out);

  EXPECT_EQ(totals.removed_entries, 5u);
  // In order: day-old.srt 5, diagnostic.txt 7, run-7-days 2 + 3, work-1-day 5, and the limiter's
  // 100, together 122. The link counts as the fifth entry but adds no bytes, and the limiter's
  // share adds bytes but no entry.
  EXPECT_EQ(totals.removed_bytes, 5u + 7u + 5u + 5u + 100u);
  EXPECT_EQ(out.str(), "AI 字幕临时缓存启动清理完成: 删除 5 项，共 122 字节\n");
  // The limiter is called once, for the whole folder, with 10 x 1024 x 1024 bytes.
  EXPECT_EQ(limit_calls, (std::vector<std::pair<fs::path, std::uint64_t>>{{folder, 10'485'760}}));
  for (const char* kept : {"almost-a-day.bin", "run-6-days/diagnostic.txt", "future.bin"}) {
    EXPECT_TRUE(fs::exists(folder / kept)) << kept;
  }
  for (const char* removed : {"day-old.srt", "diagnostic.txt", "run-7-days", "work-1-day", "link-to-outside"}) {
    // symlink_status examines the link itself; a plain exists follows it and would report a
    // leftover link with a lost target as removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / removed))) << removed;
  }
  EXPECT_TRUE(fs::exists(outside / "keep.bin"));
}

// A run killed in the middle of a request leaves its WAV, SRT and HLS working files; they go at the
// next start whatever their age, while a window kept for diagnosis stays its seven days.
TEST(AiTemporaryCleanup, WorkingFilesOfAKilledRunGoAtTheNextStart) {
  ovidra::testing::TempDataFolder home;
  const fs::path folder = home.path("cache/ai-subtitles");
  write_test_file(folder / "req-1.wav", "wave");
  write_test_file(folder / "req-1-original.srt", "1\n");
  write_test_file(folder / "req-1.srt", "2\n");
  write_test_file(folder / "req-1-hls/window.m3u8", "#EXTM3U");
  write_test_file(folder / "req-2-hls/diagnostic.txt", "kept");
  write_test_file(folder / "notes.txt", "n");
  // One minute is far below either age limit, so whatever goes here goes because of its name and
  // contents.
  for (const char* entry : {"req-1.wav", "req-1-original.srt", "req-1.srt", "req-1-hls", "req-2-hls", "notes.txt"}) {
    age(folder / entry, 60);
  }
  std::ostringstream out;
  const CleanupTotals totals = clean_ai_temporary_files(folder, now(), {}, out);
  // Three loose files and the folder req-1-hls make four entries, and 4 + 2 + 2 + 7 makes 15
  // bytes. The cleanup also has to work without a limiter, passed here as {}.
  EXPECT_EQ(totals.removed_entries, 4u);
  EXPECT_EQ(totals.removed_bytes, 4u + 2u + 2u + 7u);
  for (const char* removed : {"req-1.wav", "req-1-original.srt", "req-1.srt", "req-1-hls"}) {
    EXPECT_FALSE(fs::exists(folder / removed)) << removed;
  }
  EXPECT_TRUE(fs::exists(folder / "req-2-hls/diagnostic.txt"));
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
}

TEST(AiTemporaryCleanup, PrintsNothingWhenNothingWasRemoved) {
  ovidra::testing::TempDataFolder home;
  const fs::path folder = home.path("cache/ai-subtitles");
  write_test_file(folder / "fresh.bin", "x");
  age(folder / "fresh.bin", 10);
  std::ostringstream out;
  EXPECT_EQ(clean_ai_temporary_files(
                folder, now(), [](const fs::path&, std::uint64_t) { return 0u; }, out)
                .removed_entries,
            0u);
  // A folder that does not exist counts as nothing to clean, without a message or an error.
  EXPECT_EQ(clean_ai_temporary_files(home.path("missing"), now(), {}, out).removed_entries, 0u);
  EXPECT_EQ(out.str(), "");
}

TEST(RuntimeProbe, TheSwitchCountsOnlyAsAWholeArgument) {
  struct Case {
    std::vector<std::string> args;
    bool probe;
  };
  // The switch counts at each position, even the first, but its case must match and a value
  // attached with "=" makes it a different argument.
  const Case cases[] = {
      {{"/usr/bin/ovidra", "--probe-ai-runtime"}, true},
      {{"--probe-ai-runtime", "/films/a.mkv"}, true},
      {{"/usr/bin/ovidra", "/films/a.mkv", "--probe-ai-runtime"}, true},
      {{"/usr/bin/ovidra", "--Probe-AI-Runtime"}, false},
      {{"/usr/bin/ovidra", "--probe-ai-runtime=1"}, false},
      {{"/usr/bin/ovidra"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(wants_runtime_probe(c.args), c.probe) << c.args.back();
}

TEST(RuntimeProbe, PrintsOneCapabilityLine) {
  struct Case {
    StartupServices services;
    std::string line;
    int status;
  };
  // A probe that yields no text and a probe that was never set must print the same
  // "available":false line, and the status stays 0 in all three cases.
  StartupServices available, unwritable;
  available.probe_ai_runtime = [] { return std::optional<std::string>(R"({"available":true})"); };
  unwritable.probe_ai_runtime = [] { return std::optional<std::string>(); };
  const Case cases[] = {
      {available, "OVIDRA_AI_RUNTIME_CAPABILITY={\"available\":true}\n", 0},
      {unwritable, "OVIDRA_AI_RUNTIME_CAPABILITY={\"available\":false}\n", 0},
      {StartupServices{}, "OVIDRA_AI_RUNTIME_CAPABILITY={\"available\":false}\n", 0},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(run_runtime_probe(c.services, out), c.status);
    EXPECT_EQ(out.str(), c.line);
  }
}

// These set the process-wide data-folder cell; CTest runs each case in a process of its own.
TEST(Setup, MigratesOnceShowsTheMainWindowAndQueuesTheLaunchArguments) {
  ovidra::testing::TempDataFolder home;
  const fs::path legacy = home.data_home() / "Lumivo";
  // The file names its own old folder, which gives the migration one path to rewrite; with the
  // poster beside it, two files are copied.
  write_test_file(legacy / "library.json", R"({"poster":")" + legacy.string() + R"(/posters/p.jpg"})");
  write_test_file(legacy / "posters/p.jpg", "jpg");
  const fs::path data = resolve_data_folder().value();
  // Stops the test here if the data folder is not the temporary one, since run_setup below writes
  // to whatever folder it is given.
  ASSERT_EQ(data, home.app_data_dir());

  SubsystemStates subsystems;
  RuntimeState state{subsystems};
  int shown = 0;
  std::ostringstream out, err;
  run_setup(
      state, data, {"/usr/bin/ovidra", "/films/a.mkv"}, {}, [&] { ++shown; }, out, err);

  EXPECT_EQ(app_data_dir(), data);
  EXPECT_EQ(err.str(), "[ovidra] app_data_dir: " + data.string() + "\n");
  EXPECT_EQ(out.str(), "影库存储迁移完成: " + legacy.string() + " -> " + data.string() +
                           ", 复制 2 个文件，恢复 1 个媒体资源，重写 1 个路径\n");
  EXPECT_EQ(home.read_file("library.json"), "{\n  \"poster\": \"" + data.string() + "/posters/p.jpg\"\n}");
  EXPECT_EQ(shown, 1);
  // Taking the arguments also empties the list, so the check after the second run sees only what
  // that run queued.
  EXPECT_EQ(take_open_arguments(state), std::vector<std::string>{"/films/a.mkv"});

  // The legacy folder still has this poster, so a second migration would bring it back. Its
  // absence after the next run, along with the empty output, shows that the migration ran once.
  fs::remove(data / "posters/p.jpg");
  std::ostringstream out_again, err_again;
  run_setup(
      state, data, {"/usr/bin/ovidra"}, {}, [] {}, out_again, err_again);
  EXPECT_EQ(out_again.str(), "");
  EXPECT_FALSE(fs::exists(data / "posters/p.jpg"));
  EXPECT_TRUE(take_open_arguments(state).empty());
}

// What a killed run left: temporaries of its data-file writes (in the data folder and one level
// below) and a local source still "running". Other names that merely look alike stay.
TEST(Setup, SettlesWhatAnInterruptedRunLeft) {
  ovidra::testing::TempDataFolder home;
  const fs::path data = home.app_data_dir();
  home.write_file("music-featured.json", "{}");
  // The two temporaries that must go end in ".tmp." and eight lower-case letters or digits;
  // TOOLONG123 has ten characters in upper case and must stay.
  home.write_file("music-featured.json.tmp.a1b2c3d4", "{");
  home.write_file("library-scan-checkpoints/0123456789abcdef.json.tmp.zz99zz99", "{");
  home.write_file("notes.tmp.txt", "mine");
  home.write_file("music-featured.json.tmp.TOOLONG123", "other");
  home.write_file("local-sources.json", R"([{"id":"local-source:1","name":"a","root":"/films","addedAt":1,)"
                                        R"("scanState":"running","scanError":null,"lastScanAt":null,"itemCount":0}])");
  SubsystemStates subsystems;
  RuntimeState state{subsystems};
  std::ostringstream out, err;
  run_setup(
      state, data, {"/usr/bin/ovidra"}, {}, [] {}, out, err);
  EXPECT_FALSE(home.exists("music-featured.json.tmp.a1b2c3d4"));
  EXPECT_FALSE(home.exists("library-scan-checkpoints/0123456789abcdef.json.tmp.zz99zz99"));
  EXPECT_TRUE(home.exists("music-featured.json"));
  EXPECT_TRUE(home.exists("notes.tmp.txt"));
  EXPECT_TRUE(home.exists("music-featured.json.tmp.TOOLONG123"));
  // The quotes are part of the search, so the key "scanError" cannot satisfy it; only a separate
  // "error" string does.
  EXPECT_NE(home.read_file("local-sources.json").value_or("").find("\"error\""), std::string::npos)
      << home.read_file("local-sources.json").value_or("");
}

TEST(Setup, ResumesLibraryScansInTheBackground) {
  ovidra::testing::TempDataFolder home;
  std::mutex mutex;
  std::condition_variable resumed;
  bool called = false;
  StartupServices services;
  services.resume_pending_scans = [&] {
    // Notifying while the mutex is held keeps the waiting test from returning, and destroying
    // these locals, while notify_all still runs.
    std::lock_guard lock(mutex);
    called = true;
    resumed.notify_all();
  };
  SubsystemStates subsystems;
  RuntimeState state{subsystems};
  std::ostringstream out, err;
  run_setup(
      state, home.app_data_dir(), {"/usr/bin/ovidra"}, services, [] {}, out, err);
  std::unique_lock lock(mutex);
  // The predicate is checked before sleeping, so a callback that finished before this line is not
  // missed.
  EXPECT_TRUE(resumed.wait_for(lock, std::chrono::seconds(10), [&] { return called; }));
}

}  // namespace
}  // namespace ovidra::app
