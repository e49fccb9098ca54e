// A scan whose walk began before a rename or a removal must not write back what it saw: the
// renamed entry keeps its new name and its match, a removed source stays removed, after a rescan
// and after a restart too. Every video has an NFO beside it, which the scan reads once the walk
// has listed everything: the rename starts the moment the scan opens the renamed file's NFO, so
// it lands after the walk saw the old name and, in most rounds, before the scan stores.
#include <gtest/gtest.h>

#include <thread>

#include "library/scan/source_scan.h"
#include "library/scrape/rematch.h"
#include "library/tmdb/tests/fake_tmdb_access.h"
#include "platform/keychain/memory_secret_store.h"
#include "testing/support/open_watch.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;
using testing::OpenWatch;

constexpr int kRounds = 20;
constexpr int kFiles = 40;

class ScanRace : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kFiles; ++i) {
      const fs::path folder = media() / ("dir" + std::to_string(i % 10));
      testing::write_test_file(folder / ("clip" + std::to_string(i) + ".mkv"), "");
      testing::write_test_file(folder / ("clip" + std::to_string(i) + ".nfo"), "");
    }
    add_fake_film(fake_, 201, "海上钢琴师", "Ocean Pianist", "1998-10-28");
    ASSERT_FALSE(LibraryStore(store()).write_settings(fake_v3_settings()));
  }

  fs::path media() const { return root_.path() / "Films"; }
  std::string source() const { return "local:" + media().string(); }
  StoreLocation store() { return {root_.path() / "data", &secrets_}; }
  ScanContext scan_context() {
    return {store(), std::make_shared<runtime::Poisonable<std::set<std::string>>>(), nullptr};
  }
  RematchContext rematch_context() { return {store(), fake_tmdb_access(fake_, root_.path() / "data"), {}, nullptr}; }
  void add_source() {
    ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(add_local_library_source(store(), media().string())));
  }
  Outcome<LibrarySnapshot> scan() { return scan_library_source_inner(scan_context(), source(), false); }
  std::vector<LibraryEntry> entries() {
    return std::get<std::vector<LibraryEntry>>(LibraryStore(store()).read_entries());
  }
  std::vector<LibrarySource> sources() {
    return std::get<std::vector<LibrarySource>>(LibraryStore(store()).read_sources());
  }
  void restart() {
    ASSERT_FALSE(LibraryStore(store()).reconcile_after_restart());
    resume_pending_scans(scan_context());
  }
  // Every entry names a file that exists, once; every file has one entry.
  void expect_in_step_with_disk(const std::string& round) {
    std::set<std::string> paths;
    for (const LibraryEntry& entry : entries()) {
      EXPECT_TRUE(fs::exists(entry.source_path)) << round << " stale entry " << entry.source_path;
      EXPECT_TRUE(paths.insert(entry.source_path).second) << round << " twice " << entry.source_path;
    }
    EXPECT_EQ(paths.size(), static_cast<std::size_t>(kFiles)) << round;
  }

  testing::TempFolder root_{"library-scan-race"};
  keychain::MemorySecretStore secrets_;
  testing::FakeTmdb fake_;
};

TEST_F(ScanRace, ScanAgainstRenameKeepsTheNewNameAndTheMatch) {
  add_source();
  ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(scan()));
  for (int round = 0; round < kRounds; ++round) {
    const std::string label = "round " + std::to_string(round);
    const int index = (round * 7 + 2) % kFiles;
    const fs::path file = media() / ("dir" + std::to_string(index % 10)) / ("clip" + std::to_string(index) + ".mkv");
    const std::string id = source() + "|" + file.string();
    const std::string name = "Ocean Pianist " + std::to_string(round);
    const OpenWatch nfo(fs::path(file).replace_extension(".nfo"));
    std::thread scanner([&] { EXPECT_TRUE(std::holds_alternative<LibrarySnapshot>(scan())) << label; });
    EXPECT_TRUE(nfo.wait()) << label;
    const auto renamed = rematch_library_entry(rematch_context(), {id, "Ocean Pianist", name, true, {}, {}});
    scanner.join();
    ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(renamed)) << label << std::get<CommandError>(renamed).message;
    for (int pass = 0; pass < 3; ++pass) {
      if (pass == 1) {
        ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(scan())) << label;
      }
      if (pass == 2) restart();
      const std::string at = label + " pass " + std::to_string(pass);
      expect_in_step_with_disk(at);
      const auto list = entries();
      const auto found = std::find_if(list.begin(), list.end(), [&](const LibraryEntry& entry) {
        return entry.source_path == (file.parent_path() / (name + ".mkv")).string();
      });
      ASSERT_NE(found, list.end()) << at;
      EXPECT_EQ(found->file_name, name + ".mkv") << at;
      EXPECT_EQ(found->tmdb_id, 201) << at;
      EXPECT_EQ(found->title, "海上钢琴师") << at;
    }
  }
}

TEST_F(ScanRace, ScanAgainstSourceRemovalLeavesNothingBehind) {
  for (int round = 0; round < kRounds; ++round) {
    const std::string label = "round " + std::to_string(round);
    add_source();
    if (round % 2 == 1) {  // a rescan, not the first
      ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(scan()));
    }
    const int index = (round * 7) % kFiles;
    const OpenWatch nfo(media() / ("dir" + std::to_string(index % 10)) / ("clip" + std::to_string(index) + ".nfo"));
    std::thread scanner([&] { (void)scan(); });
    EXPECT_TRUE(nfo.wait()) << label;
    ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(remove_library_source(store(), source()))) << label;
    scanner.join();
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) restart();
      EXPECT_TRUE(entries().empty()) << label << " pass " << pass;
      EXPECT_TRUE(sources().empty()) << label << " pass " << pass;
    }
  }
}

}  // namespace
}  // namespace ovidra::library
