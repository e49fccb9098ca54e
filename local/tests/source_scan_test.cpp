#include "local/scan/source_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "local/catalog/catalog_commands.h"
#include "local/media/stable_id.h"
#include "testing/support/recording_emitter.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::local {
namespace {

namespace fs = std::filesystem;
using ovidra::testing::RecordingEmitter;
using ovidra::testing::TempFolder;
using ovidra::testing::write_test_file;

class SourceScanTest : public ::testing::Test {
 protected:
  LocalSource add(const fs::path& root) {
    const auto outcome = add_local_source(data.path(), root.string(), clock);
    return std::get<LocalCatalog>(outcome).sources.back();
  }

  Outcome<LocalCatalog> scan(const LocalSource& source) {
    return scan_local_source(data.path(), events, source.id, clock);
  }

  std::vector<json::Value> progress() const {
    std::vector<json::Value> out;
    for (const auto& event : events.events_named(kScanProgressEvent)) out.push_back(event.payload);
    return out;
  }

  TempFolder data{"local-scan-data"};
  TempFolder tree{"local-scan-tree"};
  RecordingEmitter events;
  runtime::ManualClock clock;
};

TEST_F(SourceScanTest, SixtyFilesGiveProgressStepsAndASortedCatalog) {
  for (int i = 0; i < 60; ++i) {
    const std::string folder = "season" + std::to_string(i % 3);
    write_test_file(tree / (folder + "/Episode " + std::to_string(59 - i) + (i % 2 ? ".mkv" : ".MP3")), "x");
  }
  write_test_file(tree / "notes.txt", "x");
  const LocalSource source = add(tree.path());
  const LocalCatalog catalog = std::get<LocalCatalog>(scan(source));

  const std::vector<json::Value> sent = progress();
  ASSERT_EQ(sent.size(), 4u);
  const std::uint64_t steps[] = {1, 25, 50};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i]["state"], "running");
    EXPECT_EQ(sent[i]["scanned"], steps[i]);
    EXPECT_TRUE(sent[i]["currentPath"].is_string());
  }
  EXPECT_EQ(sent[3].dump(), json::Value({{"sourceId", source.id},
                                         {"state", "completed"},
                                         {"scanned", 60},
                                         {"currentPath", nullptr},
                                         {"message", nullptr}})
                                .dump());
  ASSERT_EQ(catalog.entries.size(), 60u);
  EXPECT_TRUE(std::is_sorted(catalog.entries.begin(), catalog.entries.end(),
                             [](const auto& a, const auto& b) { return a.file_name < b.file_name; }));
  EXPECT_EQ(catalog.sources[0].scan_state, "ready");
  EXPECT_EQ(catalog.sources[0].item_count, 60u);
  EXPECT_EQ(catalog.sources[0].last_scan_at, 1'700'000'000u);
  const LocalMediaEntry& first = catalog.entries[0];
  EXPECT_EQ(first.id, media_id(first.path));
  EXPECT_EQ(first.path, (tree.path() / first.relative_path).string());
  EXPECT_EQ(first.media_type, first.file_name.ends_with(".MP3") ? "audio" : "video");

  clock.advance(std::chrono::seconds(60));
  const LocalCatalog again = std::get<LocalCatalog>(scan(source));
  ASSERT_EQ(again.entries.size(), 60u);
  for (std::size_t i = 0; i < 60; ++i) {
    EXPECT_EQ(again.entries[i].id, catalog.entries[i].id);
    EXPECT_EQ(again.entries[i].last_seen_at, 1'700'000'060u);
  }
}

TEST_F(SourceScanTest, EmptySourceSendsOnlyCompleted) {
  const LocalCatalog catalog = std::get<LocalCatalog>(scan(add(tree.path())));
  ASSERT_EQ(progress().size(), 1u);
  EXPECT_EQ(progress()[0]["state"], "completed");
  EXPECT_EQ(progress()[0]["scanned"], 0);
  EXPECT_EQ(catalog.sources[0].scan_state, "ready");
}

TEST_F(SourceScanTest, NamesLinksAndHiddenFolders) {
  write_test_file(tree / ".hidden/inside.mkv", "x");
  write_test_file(tree / ".mkv", "x");
  write_test_file(tree / ".film.mkv", "x");
  write_test_file(tree / "Song.MP3", "x");
  write_test_file(tree / "back\\slash.mkv", "x");
  write_test_file(tree / "bad\xff.mkv", "x");
  write_test_file(tree / "real/File.mkv", "x");
  write_test_file(tree / "zz/file.mkv", "x");
  fs::create_directory_symlink(tree / "real", tree / "linked");
  fs::create_symlink(tree / "Song.MP3", tree / "link.mp3");
  fs::create_directory_symlink(tree.path(), tree / "real/loop");

  const LocalCatalog catalog = std::get<LocalCatalog>(scan(add(tree.path())));
  std::vector<std::string> names;
  for (const auto& entry : catalog.entries) names.push_back(entry.relative_path);
  // Lower-cased names: ".film.mkv" < "back\\slash.mkv" < "file.mkv" twice, in walk order < "inside.mkv"
  // < "song.mp3" < "未命名媒体"; links, "link.mp3" and ".mkv" are not listed.
  const std::vector<std::string> expected = {".film.mkv",          "back/slash.mkv",     "real/File.mkv",
                                             "zz/file.mkv",        ".hidden/inside.mkv", "Song.MP3",
                                             "bad\xEF\xBF\xBD.mkv"};
  EXPECT_EQ(names, expected);
  const auto bad = std::find_if(catalog.entries.begin(), catalog.entries.end(),
                                [](const auto& e) { return e.file_name == "未命名媒体"; });
  ASSERT_NE(bad, catalog.entries.end());
  EXPECT_EQ(catalog.entries[1].file_name, "back\\slash.mkv");
  EXPECT_EQ(catalog.entries[5].media_type, "audio");
}

TEST_F(SourceScanTest, UnlistableSubfolderFailsTheScanAndKeepsEntries) {
  write_test_file(tree / "a.mkv", "x");
  write_test_file(tree / "locked/b.mkv", "x");
  const LocalSource source = add(tree.path());
  {
    const InjectedListingFault fault(tree / "locked");
    const auto failed = scan(source);
    ASSERT_TRUE(std::holds_alternative<CommandError>(failed));
    EXPECT_EQ(std::get<CommandError>(failed).code, "local_scan_failed");
    EXPECT_TRUE(std::get<CommandError>(failed).retryable);
  }
  const LocalCatalog catalog = std::get<LocalCatalog>(snapshot(data.path()));
  EXPECT_TRUE(catalog.entries.empty());
  EXPECT_EQ(catalog.sources[0].scan_state, "error");
  EXPECT_EQ(catalog.sources[0].scan_error, "本地目录读取失败，请检查访问权限");
  EXPECT_EQ(progress().back()["state"], "error");
  EXPECT_EQ(progress().back()["message"], "本地目录读取失败，请检查访问权限");
  EXPECT_EQ(std::get<LocalCatalog>(scan(source)).entries.size(), 2u);
}

TEST_F(SourceScanTest, DeletedRootGivesUnavailableThenRecovers) {
  fs::create_directories(tree / "src");
  write_test_file(tree / "src/a.mkv", "x");
  const LocalSource source = add(tree / "src");
  ASSERT_EQ(std::get<LocalCatalog>(scan(source)).entries.size(), 1u);
  fs::remove_all(tree / "src");
  const auto failed = scan(source);
  ASSERT_TRUE(std::holds_alternative<CommandError>(failed));
  EXPECT_EQ(std::get<CommandError>(failed),
            local_error("local_source_unavailable", "本地目录不存在或当前账号没有访问权限", false));
  const LocalCatalog catalog = std::get<LocalCatalog>(snapshot(data.path()));
  EXPECT_EQ(catalog.sources[0].scan_state, "error");
  EXPECT_EQ(catalog.sources[0].scan_error, "本地目录不存在或当前账号没有访问权限");
  EXPECT_EQ(catalog.sources[0].item_count, 1u);
  EXPECT_EQ(catalog.entries.size(), 1u);
  EXPECT_EQ(progress().back()["message"], "本地目录不存在或当前账号没有访问权限");

  write_test_file(tree / "src/b.mkv", "x");
  EXPECT_EQ(std::get<LocalCatalog>(scan(source)).sources[0].scan_state, "ready");
}

TEST_F(SourceScanTest, UnknownSourceIsMissing) {
  const auto outcome = scan_local_source(data.path(), events, "local-source:0000000000000000", clock);
  EXPECT_EQ(std::get<CommandError>(outcome).code, "local_source_missing");
  EXPECT_TRUE(progress().empty());
}

}  // namespace
}  // namespace ovidra::local
