/*
 * Drives the rematch of single library entries end to end and compares the file on disk, the
 * stored entry, the rename history and the progress messages after each call. The fixture scans
 * two files into a store under a temporary folder first, because a rematch names its entry by an
 * id that a scan has made. TMDB is a fake that knows one film, and a hook on its requests lets a
 * test act in the middle of a lookup. A rename leaves a history record, and the rollback tests go
 * back through that record's id. The last test leaves the fixture aside and works on the history
 * file alone.
 */
#include "library/scrape/rematch.h"

#include <gtest/gtest.h>

#include "common/files/atomic_write.h"
#include "library/scan/source_scan.h"
#include "library/tmdb/tests/fake_tmdb_access.h"
#include "platform/keychain/memory_secret_store.h"
#include "testing/support/recording_emitter.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;

// The fixture holds no entries or records itself. Each helper opens the store or the history
// again, so an expectation sees what the call under test stored and not what it returned.
class RematchTest : public ::testing::Test {
 protected:
  // The two files differ in content so that a test can tell whether taken.mkv was overwritten. The
  // source has to be added before rescan(), which asks for it by its id.
  void SetUp() override {
    testing::write_test_file(media() / "wrong.name.mkv", "film");
    testing::write_test_file(media() / "taken.mkv", "other");
    add_fake_film(fake_, 201, "海上钢琴师", "Ocean Pianist", "1998-10-28");
    ASSERT_FALSE(LibraryStore(store()).write_settings(fake_v3_settings()));
    ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(add_local_library_source(store(), media().string())));
    rescan();
  }

  // An ASSERT leaves only the function it stands in: when the scan fails here, the failure is
  // recorded but the calling test goes on.
  void rescan() {
    ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(
        scan_library_source_inner({store(), scans_, nullptr}, source(), false)));
  }
  fs::path media() const { return root_.path() / "Films"; }
  std::string source() const { return "local:" + media().string(); }
  // An entry id is the source id, a bar and the full path, as in
  // "local:/r/Films|/r/Films/taken.mkv". A rename alone keeps the old id, and a later scan issues
  // one from the new path, so tests look a renamed file up under its old name until a scan has
  // run.
  std::string entry_id(const std::string& file) const { return source() + "|" + (media() / file).string(); }
  StoreLocation store() { return {root_.path() / "data", &secrets_}; }
  RematchContext context() { return {store(), fake_tmdb_access(fake_, root_.path() / "data"), {}, &events_}; }
  std::vector<LibraryEntry> entries() {
    return std::get<std::vector<LibraryEntry>>(LibraryStore(store()).read_entries());
  }
  // Returns a copy because the list ends with this call. An unknown file gives an empty entry, so
  // a lost entry shows as a failed comparison and not as a null dereference.
  LibraryEntry entry(const std::string& file) {
    const auto list = entries();
    const LibraryEntry* found = find_entry(list, entry_id(file));
    return found != nullptr ? *found : LibraryEntry{};
  }
  std::vector<LibraryRenameOperation> history() {
    return std::get<std::vector<LibraryRenameOperation>>(read_library_rename_history(root_.path() / "data"));
  }
  // State and message are joined with a blank, so that one vector comparison covers the order, the
  // states and the texts together.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& event : events_.events_named("library:rematch-progress")) {
      out.push_back(event.payload["state"].get<std::string>() + " " + event.payload["message"].get<std::string>());
    }
    return out;
  }

  // Declared first and therefore destroyed last: the folder outlasts the other members.
  testing::TempFolder root_{"library-rematch"};
  keychain::MemorySecretStore secrets_;
  testing::FakeTmdb fake_;
  // One set serves every scan that a test starts, as each scan context gets a copy of this
  // pointer.
  ScanSet scans_ = std::make_shared<runtime::Poisonable<std::set<std::string>>>();
  testing::RecordingEmitter events_;
};

TEST_F(RematchTest, RenameIsRecordedAndRolledBackAfterARescan) {
  // The search name has a blank on both sides, and match_name is expected without them. The target
  // has no extension, so the file's own ".mkv" is added to it.
  const auto done = rematch_library_entry(
      context(), {entry_id("wrong.name.mkv"), " Ocean Pianist ", "Ocean Pianist", true, std::nullopt, {}});
  ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(done)) << std::get<CommandError>(done).message;
  // The order matters here: the file is renamed before TMDB is asked, so a lookup that fails later
  // finds the new name already on disk.
  EXPECT_EQ(messages(), (std::vector<std::string>{"running 正在准备文件和匹配请求", "running 正在修改原始文件名",
                                                  "running 正在查询 TMDB 影片信息", "running 正在保存匹配结果",
                                                  "completed 处理完成，当前文件已重新刮削"}));
  EXPECT_TRUE(fs::exists(media() / "Ocean Pianist.mkv"));
  EXPECT_FALSE(fs::exists(media() / "wrong.name.mkv"));
  // No scan has run since the rename, so the entry is still found under the id with the old path.
  const LibraryEntry renamed = entry("wrong.name.mkv");
  // From here on this local hides the fixture's entry() method, which is why the lookup comes
  // first.
  const LibraryEntry* entry = &renamed;
  EXPECT_EQ(entry->file_name, "Ocean Pianist.mkv");
  EXPECT_EQ(entry->tmdb_id, 201);
  EXPECT_EQ(entry->match_name, "Ocean Pianist");
  const auto records = history();
  ASSERT_EQ(records.size(), 1u);
  // An id is "rename:" and 16 characters, 7 + 16 = 23 in all. The unknown id tried at the end of
  // this test has the same shape, so it is refused for being absent and not for its form.
  EXPECT_EQ(records[0].id.size(), std::string("rename:").size() + 16);
  EXPECT_EQ(records[0].new_source_path, (media() / "Ocean Pianist.mkv").string());

  // The rescan gives the renamed file an entry of its own; the rollback still finds it.
  rescan();
  const auto rolled = rollback_library_rename(store(), {}, records[0].id);
  ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(rolled)) << std::get<CommandError>(rolled).code;
  EXPECT_TRUE(fs::exists(media() / "wrong.name.mkv"));
  EXPECT_FALSE(fs::exists(media() / "Ocean Pianist.mkv"));
  // A rollback marks its record and leaves it in the history. That is what lets a second rollback
  // be told apart from an unknown id, with a code for each.
  EXPECT_TRUE(history()[0].reverted_at);
  EXPECT_EQ(std::get<CommandError>(rollback_library_rename(store(), {}, records[0].id)).code,
            "library_rename_already_reverted");
  EXPECT_EQ(std::get<CommandError>(rollback_library_rename(store(), {}, "rename:0000000000000000")).code,
            "library_rename_history_missing");
}

// The fake has no film like the one searched for, so the lookup fails after the rename is done.
// The rename stands: disk and entry both carry the new name, and the entry stays pending so that
// the match can be tried again.
TEST_F(RematchTest, NoMatchKeepsTheEntryWithItsNewName) {
  const auto failed =
      rematch_library_entry(context(), {entry_id("wrong.name.mkv"), "Nothing Like It", "better.", true, {}, {}});
  // std::get throws when the call succeeded after all, which fails the test at this point.
  const CommandError& failure = std::get<CommandError>(failed);
  EXPECT_EQ(failure.code, "library_match_not_found");
  EXPECT_TRUE(failure.retryable);
  EXPECT_EQ(messages().back(), "error TMDB 没有找到足够匹配的结果，已保留原影库内容");
  const LibraryEntry kept = entry("wrong.name.mkv");
  const LibraryEntry* entry = &kept;
  EXPECT_EQ(entry->file_name, "better..mkv");  // a trailing dot is no video extension
  EXPECT_EQ(entry->match_name, std::nullopt);
  EXPECT_EQ(entry->scrape_state, "pending");
  EXPECT_TRUE(fs::exists(media() / "better..mkv"));
}

// A target keeps a video extension, or the next scan would no longer see the file and drop the
// entry with its match; only a video extension of its own replaces the old one.
TEST_F(RematchTest, TargetsKeepAVideoExtensionThroughARescan) {
  // Each pair is the target asked for and the name expected on disk. "2019", "txt", "mp3" and the
  // empty ending after a dot count as part of the name, so ".mkv" is added; "MP4" shows that
  // letter case does not matter.
  const std::pair<std::string, std::string> cases[] = {{"The.Movie.2019", "The.Movie.2019.mkv"},
                                                       {"Ending.", "Ending..mkv"},
                                                       {"clip.txt", "clip.txt.mkv"},
                                                       {"song.mp3", "song.mp3.mkv"},
                                                       {"Other.MP4", "Other.MP4"},
                                                       {"Same.mkv", "Same.mkv"},
                                                       {"Two.Dots.webm", "Two.Dots.webm"}};
  // Every round starts from wrong.name.mkv: the rollback restores the file, and the rescan at the
  // end gives its entry the id that the next round asks for.
  for (const auto& [given, stored] : cases) {
    const std::string before = entry("wrong.name.mkv").file_name;
    const auto done =
        rematch_library_entry(context(), {entry_id("wrong.name.mkv"), "Ocean Pianist", given, true, {}, {}});
    ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(done)) << given << " " << std::get<CommandError>(done).message;
    EXPECT_EQ(entry("wrong.name.mkv").file_name, stored) << given;
    EXPECT_TRUE(fs::exists(media() / stored)) << given;
    rescan();
    // The renamed file and taken.mkv make two. One entry would mean that the scan dropped the
    // renamed file, three that it was listed under both names.
    EXPECT_EQ(entries().size(), 2u) << given;
    const auto records = history();
    ASSERT_FALSE(records.empty());
    // Reverted records of earlier rounds are still in the history and new ones go to its end, so
    // the last record is the one of this round.
    const auto rolled = rollback_library_rename(store(), {}, records.back().id);
    ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(rolled)) << given << " " << std::get<CommandError>(rolled).code;
    EXPECT_TRUE(fs::exists(media() / before)) << given;
    rescan();
  }
}

TEST_F(RematchTest, RenamesNeverReplaceAndAFailedStoreUndoesThem) {
  // "taken" becomes "taken.mkv", which exists already. The content check below would read "film"
  // in place of "other" if the rename had replaced it.
  const auto taken = rematch_library_entry(context(), {entry_id("wrong.name.mkv"), "x", "taken", true, {}, {}});
  EXPECT_EQ(std::get<CommandError>(taken).code, "library_file_rename_conflict");
  EXPECT_EQ(testing::read_test_file(media() / "taken.mkv"), "other");

  // Hostile names: separators, control characters (the system call would stop at a NUL), names
  // longer than any file system allows. Each is refused before the file is touched.
  const std::string bad_names[] = {"a/b",
                                   "..",
                                   " ",
                                   std::string("a\0b", 3),
                                   std::string("\0", 1),
                                   "line\nbreak",
                                   "tab\there",
                                   "bell\x07",
                                   "del\x7f",
                                   "c1\xc2\x85"
                                   "mid",
                                   "movie\u202Evkm.exe",  // shows as "movieexe.mkv"
                                   "iso\u2066late\u2069",
                                   "mark\u200F",
                                   "non\uFDD0char",
                                   "non\uFFFEchar",
                                   "plane\U0010FFFF",
                                   std::string(300, 'n'),
                                   std::string(1 << 20, 'n'),
                                   std::string(252, 'n')};  // fits alone, too long with ".mkv"
  // Failure texts show at most 20 bytes of the name, because one of the names is a megabyte long.
  for (const std::string& bad : bad_names) {
    const auto refused = rematch_library_entry(context(), {entry_id("wrong.name.mkv"), "x", bad, true, {}, {}});
    ASSERT_TRUE(std::holds_alternative<CommandError>(refused)) << bad.substr(0, 20);
    EXPECT_EQ(std::get<CommandError>(refused).code, "library_file_rename_invalid") << bad.substr(0, 20);
    EXPECT_TRUE(fs::exists(media() / "wrong.name.mkv")) << bad.substr(0, 20);
  }
  // Neither the conflict nor a refused name may leave a record, as no file was renamed.
  EXPECT_TRUE(history().empty());

  // The fault is tied to the entries file alone and stays in force to the end of the test. By the
  // time that write fails the file has its new name, so it has to be moved back, or the stored
  // entry would point at a path that is gone.
  const files::InjectedWriteFault fault(root_.path() / "data" / kEntriesFile);
  const auto unstored = rematch_library_entry(context(), {entry_id("wrong.name.mkv"), "x", "new", true, {}, {}});
  EXPECT_EQ(std::get<CommandError>(unstored).code, "library_storage_write_failed");
  EXPECT_TRUE(fs::exists(media() / "wrong.name.mkv"));
  EXPECT_FALSE(fs::exists(media() / "new.mkv"));
  EXPECT_TRUE(history().empty());
}

// A scan that runs while the rematch waits for TMDB gives the renamed file's entry the id of its
// new path; the match still lands on that entry.
TEST_F(RematchTest, AScanDuringTheLookupDoesNotLoseTheMatch) {
  // The hook is called for each request and a lookup sends several, so the flag limits it to one
  // scan. The first request comes after the rename on disk, so that scan sees only the new name.
  bool scanned = false;
  fake_.on_request([&](const testing::RecordedRequest&) {
    if (scanned) return;
    scanned = true;
    rescan();
  });
  const auto done =
      rematch_library_entry(context(), {entry_id("wrong.name.mkv"), "Ocean Pianist", "Renamed", true, {}, {}});
  ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(done)) << std::get<CommandError>(done).message;
  EXPECT_TRUE(scanned);
  // Looked up under the new path this time, because the scan in the middle has replaced the id.
  // Two entries in total show that nothing is left under the old one.
  const LibraryEntry renamed = entry("Renamed.mkv");
  EXPECT_EQ(renamed.source_path, (media() / "Renamed.mkv").string());
  EXPECT_EQ(renamed.tmdb_id, 201);
  EXPECT_EQ(renamed.title, "海上钢琴师");
  EXPECT_EQ(entries().size(), 2u);
}

TEST_F(RematchTest, ByIdAndMissingEntry) {
  // With an id given and the rename flag off, the name "whatever" plays no part: no search is sent
  // and no history record is written.
  const auto done = rematch_library_entry(context(), {entry_id("taken.mkv"), "whatever", std::nullopt, false, 201, {}});
  ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(done));
  EXPECT_EQ(entry("taken.mkv").title, "海上钢琴师");
  EXPECT_EQ(fake_.count("/3/search/multi"), 0u);
  EXPECT_TRUE(history().empty());
  // Cleared so that the count below covers only the call with the missing entry, which still
  // reports one message.
  events_.clear();
  EXPECT_EQ(std::get<CommandError>(rematch_library_entry(context(), {"nope", "x", {}, false, {}, {}})).code,
            "library_entry_missing");
  EXPECT_EQ(messages().size(), 1u);
}

TEST(RenameHistory, IdsStayUniqueAndTheNewest1000Remain) {
  testing::TempFolder folder{"library-history"};
  LibraryRenameOperation record;
  record.entry_id = "e";
  record.old_file_name = "a.mkv";
  record.new_file_name = "b.mkv";
  std::vector<LibraryRenameOperation> older;
  // 999 records with times 0 to 998 leave room for one more below the limit of 1000, so the three
  // appends that follow cross it.
  for (int i = 0; i < 999; ++i) {
    record.id = "rename:old" + std::to_string(i);
    record.created_at = static_cast<std::uint64_t>(i);
    older.push_back(record);
  }
  ASSERT_FALSE(write_library_rename_history(folder.path(), older));

  // Three renames of the same names within one second still get three ids.
  record.id = library_rename_operation_id("e", "a.mkv", "b.mkv");
  // Later than all the older records, so these three come first in a listing that starts with the
  // newest.
  record.created_at = 5000;
  std::set<std::string> ids;
  // The same record goes in three times under one id. The append returns the record as it was
  // stored, and its id can differ from the one passed in.
  for (int i = 0; i < 3; ++i)
    ids.insert(std::get<LibraryRenameOperation>(append_library_rename_operation(folder.path(), record)).id);
  EXPECT_EQ(ids.size(), 3u);
  const auto records = std::get<std::vector<LibraryRenameOperation>>(read_library_rename_history(folder.path()));
  // 999 + 3 is 1002, so the two oldest, old0 and old1, are dropped from the front and old2 leads.
  ASSERT_EQ(records.size(), 1000u);
  EXPECT_EQ(records.front().id, "rename:old2");
  const auto listed = std::get<std::vector<LibraryRenameOperation>>(list_library_rename_history(folder.path(), {}));
  // The file runs from oldest to newest and the listing the other way round. The three appended
  // records sit at 997, 998 and 999, and the first of them heads the list.
  EXPECT_EQ(listed.front().created_at, 5000u);
  EXPECT_EQ(listed.front().id, records[997].id);  // equal times keep their file order
  EXPECT_TRUE(std::get<std::vector<LibraryRenameOperation>>(list_library_rename_history(folder.path(), {"x"})).empty());

  // This is well-formed JSON, but the record lacks most of its fields. The read reports the whole
  // file as invalid and does not skip the record.
  testing::write_test_file(folder.path() / kRenameHistoryFile, R"([{"id":"rename:1","entryId":"e"}])");
  EXPECT_EQ(std::get<CommandError>(read_library_rename_history(folder.path())).code, "library_storage_invalid");
}

}  // namespace
}  // namespace ovidra::library
