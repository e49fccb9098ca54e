/*
 * Runs the whole migration against temporary folders and checks its outcome, its report, the two
 * output streams and the files left behind. Several tests fill the legacy folder with the same
 * fixture, run the migration through one helper and then look at the data folder. The tests for a
 * second start and for a retry call the helper twice on the same folders, since what one run
 * leaves for the next lives on disk.
 */
#include "library/migration/legacy_migration.h"

#include <gtest/gtest.h>

#include <sstream>

#include "library/migration/tests/folder_fixture.h"
#include "testing/support/test_files.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;
using ovidra::testing::read_test_file;
using ovidra::testing::write_test_file;
using testing_fixture::FolderFixture;

struct MigrationRun {
  MigrationResult result;
  std::string out;
  std::string err;
};

MigrationRun migrate(const FolderFixture& folders, const MigrationHooks& hooks = {}) {
  std::ostringstream out, err;
  // Both strings start empty and are filled from the streams once the migration has returned.
  MigrationRun run{migrate_legacy_folder(folders.legacy(), folders.data(), hooks, out, err), "", ""};
  run.out = out.str();
  run.err = err.str();
  return run;
}

// A legacy folder as an earlier release left it.
void write_legacy_fixture(const FolderFixture& folders) {
  const std::string legacy = folders.legacy().string();
  // The keys stand in descending order and only poster holds a legacy path, so a rewrite shows in
  // both the value and the key order.
  write_test_file(folders.legacy() / "library.json",
                  R"({"entries":[{"poster":")" + legacy + R"(/posters/1.jpg","path":"/media/a.mkv"}]})");
  write_test_file(folders.legacy() / "tmdb.json", R"({"apiKey":"k"})");
  write_test_file(folders.legacy() / "115-auth.json", R"({"accessToken":"secret-token"})");
  write_test_file(folders.legacy() / "posters/1.jpg", "jpg");
  write_test_file(folders.legacy() / "posters/2.PNG", "png");
  write_test_file(folders.legacy() / "state/recent-history.json", R"(["file://)" + legacy + R"(/subtitles/s.srt"])");
  write_test_file(folders.legacy() / "state/cover.jpg", "not restored media");
  // Holds a legacy path but is not listed in kLegacyItems, so it must not reach the data folder.
  write_test_file(folders.legacy() / "not-an-item.json", R"(")" + legacy + R"(")");
}

TEST(LegacyMigration, CopiesOnceWithTheExactReport) {
  FolderFixture folders;
  write_legacy_fixture(folders);
  // The data folder's own tmdb.json must win over the legacy one.
  write_test_file(folders.data() / "tmdb.json", R"({"apiKey":"current"})");

  const MigrationRun first = migrate(folders);
  ASSERT_EQ(first.result.outcome, MigrationOutcome::kCompleted) << first.err;
  const MigrationReport& report = first.result.report;
  EXPECT_EQ(report.copied_files, 5u);  // library.json, two posters, two state files
  EXPECT_EQ(report.restored_media, 2u);
  // library.json and state/recent-history.json each hold one legacy path, which gives two files
  // and two paths.
  EXPECT_EQ(report.rewritten_files, 2u);
  EXPECT_EQ(report.rewritten_paths, 2u);
  EXPECT_EQ(first.out, "影库存储迁移完成: " + folders.legacy().string() + " -> " + folders.data().string() +
                           ", 复制 5 个文件，恢复 2 个媒体资源，重写 2 个路径\n");
  EXPECT_EQ(first.err, "");

  const std::string data = folders.data().string();
  EXPECT_EQ(read_test_file(folders.data() / "library.json"),
            "{\n  \"entries\": [\n    {\n      \"path\": \"/media/a.mkv\",\n      \"poster\": \"" + data +
                "/posters/1.jpg\"\n    }\n  ]\n}");
  EXPECT_EQ(read_test_file(folders.data() / "state/recent-history.json"), "[\n  \"" + data + "/subtitles/s.srt\"\n]");
  EXPECT_EQ(read_test_file(folders.data() / "tmdb.json"), R"({"apiKey":"current"})");
  EXPECT_FALSE(fs::exists(folders.data() / "not-an-item.json"));
  // The legacy library.json must not contain the new path, which shows that the rewrite worked on
  // the copy.
  EXPECT_EQ(read_test_file(folders.legacy() / "library.json")->find(data), std::string::npos);
}

TEST(LegacyMigration, TheCloudTokenFileIsNeverCopiedInTheClear) {
  FolderFixture folders;
  write_legacy_fixture(folders);
  ASSERT_EQ(migrate(folders).result.outcome, MigrationOutcome::kCompleted);
  // Looks at the entry itself, so even a dangling link under this name would fail the test.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folders.data() / "115-auth.json")));
}

TEST(LegacyMigration, TheTokenImportHookSeesTheLegacyTokenFile) {
  FolderFixture folders;
  write_legacy_fixture(folders);
  std::vector<fs::path> imported;
  MigrationHooks hooks;
  hooks.import_cloud_tokens = [&](const fs::path& file) {
    imported.push_back(file);
    return std::error_code();
  };
  ASSERT_EQ(migrate(folders, hooks).result.outcome, MigrationOutcome::kCompleted);
  // The hook gets the path inside the legacy folder, exactly once.
  EXPECT_EQ(imported, std::vector<fs::path>{folders.legacy() / "115-auth.json"});
  EXPECT_FALSE(fs::exists(folders.data() / "115-auth.json"));
}

TEST(LegacyMigration, ASecondStartCopiesNothingAndDeletedFilesStayDeleted) {
  FolderFixture folders;
  write_legacy_fixture(folders);
  ASSERT_EQ(migrate(folders).result.outcome, MigrationOutcome::kCompleted);
  fs::remove(folders.data() / "posters/1.jpg");
  // A legacy path stored after the first run: a second run that still rewrote files would change
  // this one and print a line to out.
  write_test_file(folders.data() / "written-later.json", R"(")" + folders.legacy().string() + R"(/x")");

  const MigrationRun second = migrate(folders);
  EXPECT_EQ(second.result.outcome, MigrationOutcome::kSkipped);
  EXPECT_EQ(second.result.report.copied_files, 0u);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "");
  EXPECT_FALSE(fs::exists(folders.data() / "posters/1.jpg"));
}

TEST(LegacyMigration, NothingHappensWithoutALegacyFolder) {
  FolderFixture folders;
  const MigrationRun run = migrate(folders);
  EXPECT_EQ(run.result.outcome, MigrationOutcome::kSkipped);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  // A skipped run must not even create the data folder.
  EXPECT_FALSE(fs::exists(folders.data()));
}

TEST(LegacyMigration, TheSameFolderIsNotMigratedIntoItself) {
  FolderFixture folders;
  write_test_file(folders.data() / "library.json", "{}");
  std::ostringstream out, err;
  // The trailing slash makes the two texts differ although they name the same folder, so comparing
  // plain strings would not be enough.
  const MigrationResult result = migrate_legacy_folder(folders.data().string() + "/", folders.data(), {}, out, err);
  EXPECT_EQ(result.outcome, MigrationOutcome::kSkipped);
  EXPECT_EQ(out.str() + err.str(), "");
}

TEST(LegacyMigration, AnEmptyLegacyFolderCreatesTheDataFolderAndPrintsNothing) {
  FolderFixture folders;
  fs::create_directories(folders.legacy());
  const MigrationRun run = migrate(folders);
  // Nothing to copy still counts as completed, unlike a legacy folder that does not exist.
  EXPECT_EQ(run.result.outcome, MigrationOutcome::kCompleted);
  EXPECT_TRUE(fs::is_directory(folders.data()));
  EXPECT_EQ(run.out, "");
}

TEST(LegacyMigration, AFailureIsReportedKeepsWhatWasCopiedAndIsRetriedNextStart) {
  FolderFixture folders;
  write_legacy_fixture(folders);
  // Blocks the posters item, while items before it in kLegacyItems can still be copied.
  write_test_file(folders.data() / "posters", "a file where the folder belongs");

  const MigrationRun failed = migrate(folders);
  EXPECT_EQ(failed.result.outcome, MigrationOutcome::kFailed);
  EXPECT_TRUE(failed.err.starts_with("影库存储迁移失败，将保留现有数据并继续启动: ")) << failed.err;
  EXPECT_TRUE(failed.err.ends_with("\n"));
  EXPECT_EQ(failed.out, "");
  EXPECT_TRUE(fs::exists(folders.data() / "library.json"));

  fs::remove(folders.data() / "posters");
  const MigrationRun retried = migrate(folders);
  EXPECT_EQ(retried.result.outcome, MigrationOutcome::kCompleted) << retried.err;
  // Two posters and two state files were still missing; library.json and tmdb.json came over in
  // the failed run and are not counted again.
  EXPECT_EQ(retried.result.report.copied_files, 4u);
}

}  // namespace
}  // namespace ovidra::library
