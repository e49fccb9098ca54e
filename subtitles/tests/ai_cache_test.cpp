/*
 * Checks the on-disk cache of AI subtitles against real files in a temporary folder. The fixture
 * derives a folder from the media identity and settings, writes window files into it and loads
 * them back by media path, so the tests cover naming, merging, choice of folder and window, and
 * deletion together. Window starts are milliseconds in file names and cues but seconds in the
 * loaded JSON.
 */
#include "subtitles/ai/ai_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/runtime/clock.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::ai_subtitles {
namespace {

namespace fs = std::filesystem;

// One SRT cue lasting 1000 ms, so a start of 1000 ends at 2000. Results can be joined to build a
// file of several cues.
std::string one_cue(std::uint64_t start, const std::string& text) { return format_srt({{start, start + 1000, text}}); }

class AiCacheTest : public ::testing::Test {
 protected:
  fs::path settings(std::string_view engine = "whisper-api", std::string_view translator = "llm") {
    return ai_cache_directory(data_.path(), "local:/films/a.mkv", engine, "auto", "zh-cn", translator);
  }

  void write(const fs::path& folder, const std::string& name, const std::string& contents) {
    fs::create_directories(folder);
    // The writer returns an error or nothing, so false means success. A failed ASSERT leaves only
    // this helper; the calling test goes on.
    ASSERT_FALSE(write_new_ai_cache_file_atomic(folder / name, contents, "x"));
  }

  json::Value load(std::optional<double> current = std::nullopt) {
    auto result = load_ai_subtitle_cache(data_.path(), std::string("/films/a.mkv"), std::nullopt, current);
    if (auto* error = std::get_if<CommandError>(&result)) {
      // The failure is recorded without stopping, because a fatal assertion cannot be used in a
      // function that returns a value. It also tells an error apart from an empty cache, which
      // loads as null too.
      ADD_FAILURE() << error->code;
      return nullptr;
    }
    return std::get<json::Value>(result);
  }

  testing::TempFolder data_;
};

TEST_F(AiCacheTest, IdentityAndFolders) {
  // A blank cloud id counts as absent and the local path is used; a real one is trimmed and wins
  // over the path.
  EXPECT_EQ(std::get<std::string>(ai_media_identity(std::string("/a/b.mkv"), std::string("  "))), "local:/a/b.mkv");
  EXPECT_EQ(std::get<std::string>(ai_media_identity(std::string("/a/b.mkv"), std::string(" abc "))), "cloud:abc");
  EXPECT_EQ(std::get<CommandError>(ai_media_identity(std::nullopt, std::string(" "))).code,
            "ai_subtitle_media_missing");
  const fs::path media = ai_media_cache_directory("/d", "local:/a/b.mkv");
  EXPECT_EQ(media.parent_path(), fs::path("/d/subtitles/ai"));
  EXPECT_EQ(media.filename().string().size(), 24u);
  EXPECT_EQ(media.filename().string().find_first_not_of("0123456789abcdef"), std::string::npos);
  // 600 seconds become 600000 ms, padded with zeros to twelve digits.
  EXPECT_EQ(window_file_name("window-", 600), "window-000000600000.srt");
  EXPECT_EQ(window_start_of_name("fallback-window-000000300000.srt"), 300000u);
  // Digits are read up to the first other character, so a suffix does no harm, while the
  // `original-` prefix below rules a name out.
  EXPECT_EQ(window_start_of_name("window-12-x.srt"), 12u);
  EXPECT_FALSE(window_start_of_name("original-window-000000000000.srt"));
  EXPECT_EQ(window_length_directory("/s", 300.0), fs::path("/s"));
  // The default length of 300 seconds uses the settings folder itself; another length gets a
  // subfolder named in whole seconds.
  EXPECT_EQ(window_length_directory("/s", 600.4), fs::path("/s/600s"));
}

TEST_F(AiCacheTest, MergeDropsDuplicatesAndSkipsOtherFiles) {
  const fs::path folder = settings();
  write(folder, "window-000000000000.srt", one_cue(1000, "Hi"));
  // The `Hi` cue repeats the one in the first window and must appear once in the merge.
  write(folder, "window-000000300000.srt", one_cue(1000, "Hi") + one_cue(300000, "B"));
  write(folder, "original-window-000000000000.srt", one_cue(5, "original"));
  // These bytes are not valid UTF-8; the file is skipped and the merge still succeeds.
  write(folder, "window-000000600000.srt", "\xFF\xFE not text");
  const auto merged = merge_cached_windows(folder, folder / "merged.srt");
  EXPECT_EQ(std::get<std::vector<SrtCue>>(merged), (std::vector<SrtCue>{{1000, 2000, "Hi"}, {300000, 301000, "B"}}));
  EXPECT_EQ(testing::read_test_file(folder / "merged.srt"), format_srt(std::get<std::vector<SrtCue>>(merged)));
}

TEST_F(AiCacheTest, LoadPicksTheNewestFolderAndTheWindowOfThePosition) {
  EXPECT_TRUE(load().is_null());
  const fs::path older = settings("bijian", "bing");
  write(older, "window-000000000000.srt", one_cue(0, "old"));
  const fs::path newer = settings();
  write(newer, "window-000000000000.srt", one_cue(0, "a"));
  write(newer, "window-000000300000.srt", one_cue(300000, "b"));
  write(newer, "window-000000600000.srt", one_cue(600000, "c"));
  // The time is set after the write, which would otherwise stamp the file as new. The hour's gap
  // makes the choice of folder certain, however quickly the files were written.
  fs::last_write_time(older / "window-000000000000.srt", fs::file_time_type::clock::now() - std::chrono::hours(1));

  // Second 700 lies in the window from 600 to 900. Below, 1000 is past the last window and gives
  // that last one, and no position gives the first.
  const json::Value result = load(700);
  EXPECT_EQ(result["engine"], "whisper-api");
  EXPECT_EQ(result["translator"], "llm");
  EXPECT_EQ(result["windowStart"], 600.0);
  EXPECT_EQ(result["windowEnd"], 900.0);
  EXPECT_EQ(result["degraded"], false);
  EXPECT_EQ(result["cues"].size(), 3u);
  EXPECT_EQ(result["message"], "已恢复上次生成的 AI 字幕");
  EXPECT_EQ(load(1000)["windowStart"], 600.0);
  EXPECT_EQ(load()["windowStart"], 0.0);
}

TEST_F(AiCacheTest, FallbackWindowsMarkTheResultDegradedAndOddFoldersAreBounded) {
  const fs::path folder = settings() / "45s";
  write(folder, "fallback-window-000000090000.srt", one_cue(90000, "原文"));
  write(settings() / "abcs", "window-000000000000.srt", one_cue(0, "ignored"));
  // The folder whose name is no number is made an hour newer, so it would win if it were
  // considered at all.
  fs::last_write_time(settings() / "abcs" / "window-000000000000.srt",
                      fs::file_time_type::clock::now() + std::chrono::hours(1));
  const json::Value result = load(100);
  // The folder says 45 seconds but the length is raised to 60, so the window from 90 reaches 150
  // and holds position 100.
  EXPECT_EQ(result["windowSeconds"], 60.0);
  EXPECT_EQ(result["degraded"], true);
  EXPECT_EQ(result["fallbackStart"], 90.0);
  EXPECT_EQ(result["windowStart"], 90.0);
  EXPECT_EQ(result["message"], "已恢复上次字幕；部分片段当前为原文，可重新翻译");
}

TEST_F(AiCacheTest, ClearWaitsForTheTaskAndDeletesOnlyTheMedium) {
  AiTaskRegistry registry;
  runtime::ManualClock clock;
  // The sleeper runs on the manual clock, which keeps the wait for a busy task off real time.
  runtime::ManualSleeper sleeper(clock);
  const auto clear = [&](std::optional<std::string> id) {
    return clear_ai_subtitles(data_.path(), registry, sleeper, id, std::string("/films/a.mkv"), std::nullopt);
  };
  EXPECT_EQ(std::get<bool>(clear(std::nullopt)), false);
  write(settings(), "window-000000000000.srt", one_cue(0, "a"));
  const fs::path other = ai_cache_directory(data_.path(), "local:/films/b.mkv", "bijian", "auto", "zh-cn", "bing");
  write(other, "window-000000000000.srt", one_cue(0, "b"));

  runtime::SharedFlag cancel;
  ASSERT_FALSE(registry.register_task("r1", cancel));
  // The id is trimmed and matches `r1`. The task is asked to cancel, but it stays registered, so
  // the call gives up as busy and deletes nothing.
  EXPECT_EQ(std::get<CommandError>(clear(std::string(" r1 "))).code, "ai_subtitle_clear_busy");
  EXPECT_TRUE(cancel.is_set());
  EXPECT_TRUE(fs::exists(settings()));

  registry.unregister("r1");
  // With the task gone the medium's files are deleted, while the other film's folder stays. A
  // repeated call returns false because nothing is left.
  EXPECT_EQ(std::get<bool>(clear(std::string("r1"))), true);
  EXPECT_FALSE(fs::exists(settings()));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(std::get<bool>(clear(std::nullopt)), false);
}

}  // namespace
}  // namespace ovidra::ai_subtitles
