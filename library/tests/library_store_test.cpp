/*
 * Drives the on-disk library store and the converter for the older file format, mostly by writing
 * files, opening a store on them and checking what comes back and what is left on disk. The
 * fixture gives each of its tests a fresh temporary folder and an in-memory secret store, and a
 * test stands in for a restart by opening a second LibraryStore on the same folder. Store writes
 * return an optional error, so ASSERT_FALSE around a write means it succeeded. Later tests check
 * that a slow secret store does not block other sessions, and call the converter directly on JSON
 * text.
 */
#include "library/store/library_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "common/hash/siphash.h"
#include "common/json/strict_reader.h"
#include "common/json/writer.h"
#include "library/store/legacy_library.h"
#include "platform/keychain/memory_secret_store.h"
#include "testing/paths/build_paths.h"
#include "testing/support/small_mount.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;

// Runs during static initialisation, before any test body. A value here is the reason the
// namespace could not be entered; the read-only test prints it and skips, so empty means mounts
// can be made.
const auto kMounts = ovidra::testing::enter_private_mount_namespace();
using testing::read_test_file;
using testing::write_test_file;

// The data folder is a subfolder that the fixture does not create, so a test can tell whether the
// store made it. The secret store outlives the LibraryStore objects that tests build in their
// bodies, which hold a pointer to it.
class LibraryStoreTest : public ::testing::Test {
 protected:
  fs::path data() const { return home_.path() / "data"; }
  StoreLocation location() { return {data(), &secrets_}; }
  fs::path file(const char* name) const { return data() / name; }

  // Unwraps a result so that tests read as plain values. On an error it records a non-fatal
  // failure and returns an empty T, because gtest's ASSERT macros cannot be used in a function
  // that returns a value. Callers therefore check sizes with ASSERT before indexing.
  template <class T>
  static T value(Outcome<T> outcome) {
    if (auto* failure = std::get_if<CommandError>(&outcome)) ADD_FAILURE() << failure->code << " " << failure->message;
    return std::holds_alternative<T>(outcome) ? std::get<T>(std::move(outcome)) : T{};
  }

  // Tells whether a file was replaced between two moments. A new file put in place by rename has
  // another inode number, while a write in place would keep it, so the checks built on this rely
  // on the store replacing its files.
  static ino_t inode(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  }

  testing::TempFolder home_{"library-store"};
  keychain::MemorySecretStore secrets_;
};

// Builds an entry in the current form. The id joins source and file name, so entry("local:",
// "local", "b.mkv") has the id "local:|b.mkv", and two entries of one source need different names.
// The fixed added_at of 42 is what the reconciliation test later expects on a restored source.
LibraryEntry entry(std::string source_id, std::string type, std::string file_name, std::string state = "pending") {
  LibraryEntry out;
  out.source_id = std::move(source_id);
  out.source_type = std::move(type);
  out.file_name = file_name;
  out.title = file_name;
  out.id = out.source_id + "|" + file_name;
  out.scrape_state = std::move(state);
  out.added_at = 42;
  out.metadata = default_metadata();
  return out;
}

TEST_F(LibraryStoreTest, EmptyFolderGivesEmptySnapshotAndWritesNothing) {
  LibraryStore store(location());
  const LibrarySnapshot snapshot = value(store.snapshot());
  EXPECT_EQ(json::write_compact(to_json(snapshot)),
            R"({"sources":[],"entries":[],"tmdb":{"configured":false,"verified":false,"message":"未配置"},)"
            R"("groupOrder":[]})");
  // Opening a store and taking a snapshot must not even create the folder; only a write may do
  // that.
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(LibraryStoreTest, ReconciliationRestoresNamedSourcesOnceAndIsIdempotent) {
  {
    LibraryStore store(location());
    // No sources are written here, just entries, so the sources read later can only come from
    // them. The four entries name three source ids: the two cloud entries share one, and "local:"
    // has no path after the colon.
    ASSERT_FALSE(store.write_entries({entry("local:/Movies/A", "local", "a.mkv", "matched"),
                                      entry("local:", "local", "b.mkv"), entry("cloud115:x", "cloud115", "c.mkv"),
                                      entry("cloud115:x", "cloud115", "d.mkv", "unmatched")}));
    EXPECT_EQ(value(store.read_entries()).size(), 4u);
  }
  LibraryStore store(location());
  const auto sources = value(store.read_sources());
  // Two, not three: "local:" names no folder and gets no source, and the two "cloud115:x" entries
  // yield one between them.
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].id, "local:/Movies/A");
  EXPECT_EQ(sources[0].name, "A");
  EXPECT_EQ(sources[0].root, "/Movies/A");
  EXPECT_EQ(sources[0].scan_state, "ready");
  // Taken from the entry's own added_at rather than from the clock.
  EXPECT_EQ(sources[0].added_at, 42u);
  EXPECT_EQ(sources[0].scrape_state, "ready");
  EXPECT_EQ(sources[1].name, "115生活历史来源");
  EXPECT_EQ(sources[1].root, "115生活历史目录");
  // One entry is pending and one unmatched. The pending one decides the state, while the unmatched
  // one still shows up in the error text as a count of 1.
  EXPECT_EQ(sources[1].scrape_state, "pending");
  EXPECT_EQ(sources[1].scrape_error, "1 个文件未匹配或刮削失败");

  // The sources now exist, so a further read has nothing to restore and must leave the file as it
  // is.
  const ino_t before = inode(file(kSourcesFile));
  (void)value(store.read_entries());
  EXPECT_EQ(inode(file(kSourcesFile)), before);
}

// A kill between library.json and library-sources.json: the summaries that no longer count their
// entries, and a scrape left "running", are recomputed at the next start; a stopped scrape's
// summary, which does count them, is kept as it stands.
TEST_F(LibraryStoreTest, StartUpRecomputesSummariesAKillLeftBehind) {
  LibrarySource behind;  // the entries grew, the summary was not written
  behind.id = "local:/a";
  behind.scrape_total = 3;
  behind.scraped_count = 3;
  behind.matched_count = 3;
  behind.scrape_state = "ready";
  LibrarySource running = behind;  // killed mid-scrape
  running.id = "local:/b";
  running.scrape_total = 1;
  running.scraped_count = 0;
  running.scrape_state = "running";
  LibrarySource stopped = behind;  // a stopped scrape: its counts are the run's
  stopped.id = "local:/c";
  stopped.scrape_total = 2;
  stopped.scraped_count = 0;
  stopped.matched_count = 0;
  stopped.scrape_state = "pending";
  stopped.scrape_error = "已停止刮削，剩余 2 个文件待处理";
  {
    // The inner scope closes this session before the next store opens, as the end of a process
    // would.
    LibraryStore store(location());
    ASSERT_FALSE(store.write_sources({behind, running, stopped}));
    ASSERT_FALSE(
        store.write_entries({entry("local:/a", "local", "1", "matched"), entry("local:/a", "local", "2", "matched"),
                             entry("local:/a", "local", "3", "matched"), entry("local:/a", "local", "4", "pending"),
                             entry("local:/b", "local", "5", "matched"), entry("local:/b", "local", "6", "pending"),
                             entry("local:/c", "local", "7", "pending"), entry("local:/c", "local", "8", "pending")}));
  }
  LibraryStore store(location());
  ASSERT_FALSE(store.reconcile_after_restart());
  const auto sources = value(store.read_sources());
  ASSERT_EQ(sources.size(), 3u);
  // The stored total of 3 no longer equals the 4 entries of "local:/a", so the summary is counted
  // afresh: 3 matched, 1 pending.
  EXPECT_EQ(sources[0].scrape_total, 4u);
  EXPECT_EQ(sources[0].scraped_count, 3u);
  EXPECT_EQ(sources[0].scrape_state, "pending");
  // "local:/b" is stale twice over, with a total of 1 for 2 entries and the state "running". The
  // recount gives 1 scraped of 2, hence "pending".
  EXPECT_EQ(sources[1].scrape_total, 2u);
  EXPECT_EQ(sources[1].scraped_count, 1u);
  EXPECT_EQ(sources[1].scrape_state, "pending");
  // The stored total of 2 agrees with its 2 entries and the state is not "running". Comparing the
  // whole struct shows that the stop message survives too, which a check of the counts alone would
  // miss.
  EXPECT_EQ(sources[2], stopped);

  const ino_t before = inode(file(kSourcesFile));
  ASSERT_FALSE(store.reconcile_after_restart());
  EXPECT_EQ(inode(file(kSourcesFile)), before) << "nothing left to reconcile, nothing written";
}

TEST_F(LibraryStoreTest, ScrapeSummaryCountsEachState) {
  LibrarySource source;
  source.id = "s";
  // The fourth entry belongs to source "t" and must not count. Of the other three, matched and
  // unmatched both count as scraped (2), just one as matched, and the pending one keeps the state
  // at "pending".
  update_source_scrape_summary(source, {entry("s", "local", "1", "matched"), entry("s", "local", "2", "unmatched"),
                                        entry("s", "local", "3", "pending"), entry("t", "local", "4", "error")});
  EXPECT_EQ(source.scrape_total, 3u);
  EXPECT_EQ(source.scraped_count, 2u);
  EXPECT_EQ(source.matched_count, 1u);
  EXPECT_EQ(source.scrape_state, "pending");
  EXPECT_EQ(source.scrape_error, "1 个文件未匹配或刮削失败");
  // With no entries nothing is left to do, so the state becomes "ready", and the counts and error
  // of the call before must be cleared rather than left over.
  update_source_scrape_summary(source, {});
  EXPECT_EQ(source.scrape_state, "ready");
  EXPECT_FALSE(source.scrape_error);
  EXPECT_EQ(source.scrape_total, 0u);
}

TEST_F(LibraryStoreTest, LegacyFileIsConvertedOnce) {
  // The older format has capitalised keys and keeps numbers and lists as text. The samples include
  // a TMDB id with blanks around it and a genre list with a blank item and a trailing comma.
  write_test_file(file(kEntriesFile),
                  R"([{"Title":"旧片","SourcePath":"cloud://f/old.mkv","TmdbId":" 42 ","Rating":"8.5"},)"
                  R"({"Title":"本地","SourcePath":"/m/Films/local.mkv","Genres":"剧情, ,动作,"}])");
  LibraryStore store(location());
  const auto entries = value(store.read_entries());
  ASSERT_EQ(entries.size(), 2u);
  // A cloud path gets a hashed id and one shared source, while a local path gets its folder as the
  // source and the full path after the bar.
  EXPECT_TRUE(entries[0].id.starts_with("legacy:"));
  EXPECT_EQ(entries[0].source_id, "cloud115:legacy");
  EXPECT_EQ(entries[0].tmdb_id, 42);
  EXPECT_EQ(entries[0].scrape_state, "matched");
  EXPECT_EQ(entries[1].id, "local:/m/Films|/m/Films/local.mkv");
  EXPECT_EQ(entries[1].genres, (std::vector<std::string>{"剧情", "动作"}));
  // Now in the current form: the second read converts nothing and keeps the stamps.
  const auto again = value(store.read_entries());
  EXPECT_EQ(again, entries);
  const auto sources = value(store.read_sources());
  ASSERT_EQ(sources.size(), 2u);
  // The local source comes first although the cloud entry is first in the file, so the order of
  // sources does not simply follow the entries.
  EXPECT_EQ(sources[0].name, "Films");
  EXPECT_EQ(sources[1].id, "cloud115:legacy");
}

TEST_F(LibraryStoreTest, DamagedOrUnreadableFilesAreRefusedAndLeftAlone) {
  // The second entry has just an id and a title. The whole file must be refused, not read with
  // that entry dropped, since a later write of the shortened list would lose it for good.
  const std::string damaged =
      R"([{"id":"a","fileName":"a.mkv","title":"a","genres":[],"cast":[],"sourceId":"local:/m",)"
      R"("sourceType":"local","sourcePath":"/m/a.mkv","directory":"m","scrapeState":"pending","addedAt":1},)"
      R"({"id":"b","title":"b"}])";
  struct Case {
    const char* name;
    std::string text;
  };
  // The converter itself accepts an empty object among other entries, but a file made of nothing
  // else is refused here. A wrong type under one older key likewise refuses the file.
  const Case cases[] = {{"damaged current entry", damaged},
                        {"empty file", ""},
                        {"only empty objects", "[{}]"},
                        {"legacy key of wrong type", R"([{"Title":5}])"}};
  for (const Case& c : cases) {
    write_test_file(file(kEntriesFile), c.text);
    LibraryStore store(location());
    const auto read = store.read_entries();
    ASSERT_TRUE(std::holds_alternative<CommandError>(read)) << c.name;
    EXPECT_EQ(std::get<CommandError>(read),
              error("library_storage_invalid", "影库数据格式无法识别，请重新扫描文件源", true));
    // The file must hold the same bytes after the refused read, so the user's data is still there
    // to recover.
    EXPECT_EQ(read_test_file(file(kEntriesFile)), c.text) << c.name;
  }

  fs::remove(file(kEntriesFile));
  // A folder in the file's place makes the read itself fail, even for root, whom file permissions
  // would not stop. This has its own code, "read_failed", apart from "invalid" for content that
  // was read but not understood.
  fs::create_directories(file(kEntriesFile));
  fs::create_directories(file(kSourcesFile));
  LibraryStore store(location());
  const auto entries = store.read_entries();
  ASSERT_TRUE(std::holds_alternative<CommandError>(entries));
  EXPECT_EQ(std::get<CommandError>(entries).code, "library_storage_read_failed");
  const auto sources = store.read_sources();
  ASSERT_TRUE(std::holds_alternative<CommandError>(sources));
  EXPECT_EQ(std::get<CommandError>(sources).message, "影库数据读取失败");
}

TEST_F(LibraryStoreTest, ConcurrentEditsLoseNothing) {
  constexpr std::size_t kEdits = 200;
  {
    LibraryStore store(location());
    ASSERT_FALSE(store.write_entries({entry("cloud115:a", "cloud115", "a"), entry("cloud115:b", "cloud115", "b")}));
  }
  // Each edit is one read-modify-write of one entry; a lost update would drop a tag.
  auto editor = [this](std::size_t index) {
    // A new store for each pass means the two threads share no object, so what keeps them apart
    // must work between sessions. It must also cover the span from the read to the write, since
    // locking each call alone would let the other thread write in between.
    for (std::size_t i = 0; i < kEdits; ++i) {
      LibraryStore store(location());
      auto entries = value(store.read_entries());
      ASSERT_EQ(entries.size(), 2u);
      // Each thread changes its own entry but writes back both. A write based on an old read would
      // therefore remove a tag the other thread had just added, and the final count would fall
      // below 200.
      entries[index].metadata.tags.push_back(std::to_string(i));
      ASSERT_FALSE(store.write_entries(entries));
    }
  };
  std::thread first(editor, 0);
  std::thread second(editor, 1);
  first.join();
  second.join();
  LibraryStore store(location());
  const auto entries = value(store.read_entries());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].metadata.tags.size(), kEdits);
  EXPECT_EQ(entries[1].metadata.tags.size(), kEdits);
}

TEST_F(LibraryStoreTest, WriteIntoUncreatableFolderFailsAndKeepsTheFile) {
  // A regular file where a parent folder is needed makes creating the folder fail whoever runs the
  // test.
  write_test_file(home_.path() / "blocker", "x");
  LibraryStore store({home_.path() / "blocker" / "data", &secrets_});
  EXPECT_EQ(store.write_entries({}), error("library_storage_write_failed", "影库数据目录创建失败", true));
  EXPECT_EQ(read_test_file(home_.path() / "blocker"), "x");

  LibraryStore good(location());
  ASSERT_FALSE(good.write_entries({entry("local:/m", "local", "kept.mkv")}));
  const auto before = read_test_file(file(kEntriesFile));
  {
    // The fault is tied to this one path and to the enclosing scope, so the read after the block
    // is not affected.
    files::InjectedWriteFault fault(file(kEntriesFile));
    // An empty list would wipe the file if any part of the write took effect, so a partial write
    // would show in the comparison below.
    EXPECT_EQ(good.write_entries({}), error("library_storage_write_failed", "影库数据保存失败", true));
  }
  EXPECT_EQ(read_test_file(file(kEntriesFile)), before);
}

TEST(GroupOrder, Normalisation) {
  // Blanks are trimmed before duplicates are looked for, so " b " and "b" are one key, and it
  // stays at its first place. The empty key and the key of 2049 characters are dropped; the last
  // check shows that 2048 is still allowed.
  EXPECT_EQ(normalize_group_order({" b ", "a", "b", "", std::string(2049, 'k')}), (std::vector<std::string>{"b", "a"}));
  std::vector<std::string> many;
  // One more than the limit: keys k0 to k10000 go in, the first 10000 stay and k10000 is cut.
  for (int i = 0; i < 10001; ++i) many.push_back("k" + std::to_string(i));
  const auto kept = normalize_group_order(many);
  ASSERT_EQ(kept.size(), 10000u);
  EXPECT_EQ(kept.back(), "k9999");
  EXPECT_EQ(normalize_group_order({std::string(2048, 'x')}).size(), 1u);
}

TEST_F(LibraryStoreTest, TmdbKeyInClearMovesToTheSecretStore) {
  write_test_file(file(kSettingsFile), R"({"apiKey":"old-key","verified":false,"authMode":null})");
  LibraryStore store(location());
  // The read itself does the move: it returns the key, puts it in the secret store and blanks it
  // in the file, as the next checks show.
  const TmdbSettings settings = value(store.read_settings());
  EXPECT_EQ(settings.api_key, "old-key");
  EXPECT_EQ(secrets_.read(kTmdbSecretAccount).value, "old-key");
  const auto file_now = json::parse_strict(*read_test_file(file(kSettingsFile)));
  ASSERT_TRUE(file_now);
  EXPECT_EQ((*file_now)["apiKey"], "");
  EXPECT_EQ(store.tmdb_status().message, "已保存，尚未验证");

  // A key of blanks counts as no key, so configured is false. The verified flag is kept as given,
  // and the message follows that flag rather than configured.
  ASSERT_FALSE(store.write_settings({"  ", true, "v3"}));
  const TmdbStatus status = store.tmdb_status();
  EXPECT_FALSE(status.configured);
  EXPECT_TRUE(status.verified);
  EXPECT_EQ(status.message, "TMDB 连接正常");

  // The status is a plain value with no room for an error, so a settings file that cannot be
  // parsed shows as not configured.
  write_test_file(file(kSettingsFile), "{");
  EXPECT_EQ(store.tmdb_status().message, "未配置");
  // The key in the file is empty, so the real one could be in the secret store. When that cannot
  // be reached the read has to fail; reporting "no key" would pass a locked keyring off as an
  // unset one.
  secrets_.set_unavailable_for_testing(true);
  write_test_file(file(kSettingsFile), R"({"apiKey":"","verified":true})");
  const auto unreachable = store.read_settings();
  ASSERT_TRUE(std::holds_alternative<CommandError>(unreachable));
  EXPECT_EQ(std::get<CommandError>(unreachable),
            error("library_storage_read_failed", "系统钥匙串不可用或已锁定，无法读取 TMDB 凭据", true));
  // Saving fails even with no key given, as the secret store is still unreachable.
  EXPECT_EQ(store.write_settings({}),
            error("library_storage_write_failed", "系统钥匙串不可用或已锁定，TMDB 凭据未保存", true));
}

// With the file secret store on a read-only data folder the TMDB key's failure names the data
// folder, not the system keyring.
TEST(LibraryStoreSecrets, AReadOnlyDataFolderIsNamedAsSuch) {
  if (kMounts) GTEST_SKIP() << "needs a private tmpfs (run as root): " << *kMounts;
  testing::TempFolder root("library-store-ro");
  const ovidra::testing::SmallMount data(root / "data", 256 * 1024);
  // The secrets lie inside the small mount, so making the mount read-only hits the secret store as
  // well as the library's own files. Everything is opened first, while the mount can still be
  // written.
  auto secrets = keychain::make_file_store(root / "data/secrets");
  LibraryStore store({root / "data", secrets.get()});
  data.read_only();
  EXPECT_EQ(store.write_settings({"key", false, "v3"}),
            error("library_storage_write_failed", "数据目录为只读，本机凭据文件无法写入，TMDB 凭据未保存", true));
  // Made writable again before the locals are destroyed, which happens in reverse order: store,
  // secrets, mount, temporary folder.
  data.writable();
}

// A secret store that does not answer until told to, as a silent Secret Service until its
// deadline.
class SilentSecretStore final : public keychain::SecretStore {
 public:
  keychain::SecretRead read(std::string_view) override {
    wait();
    return {};
  }
  std::optional<keychain::SecretError> write(std::string_view, std::string_view) override {
    wait();
    return std::nullopt;
  }
  std::optional<keychain::SecretError> remove(std::string_view) override {
    wait();
    return std::nullopt;
  }
  // Gives up after 30 seconds and returns false, so a caller that never reaches the secret store
  // fails the test instead of hanging it.
  bool wait_for_caller() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ > 0; });
  }
  // The answer is lasting: once given, later calls return at once, so a caller that makes several
  // calls needs just one answer.
  void answer() {
    std::lock_guard lock(mutex_);
    answered_ = true;
    changed_.notify_all();
  }

 private:
  // One condition variable serves both directions: the raised count wakes the test, and the answer
  // wakes the callers. That is why both sides use notify_all and wait on a predicate.
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return answered_; });
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool answered_ = false;
};

// While one session waits on the secret store (saving the TMDB key, or the snapshot reading it),
// other library work goes on: the store lock is not held across the secret-store call.
TEST(LibraryStoreSecrets, ASilentSecretStoreHoldsUpOnlyItsOwnCaller) {
  testing::TempFolder root("library-store-silent");
  for (const bool saving : {true, false}) {
    SCOPED_TRACE(saving ? "save" : "snapshot");
    // New for each round, because an answered store would no longer block.
    SilentSecretStore silent;
    std::thread caller([&] {
      LibraryStore store({root.path(), &silent});
      if (saving) {
        (void)store.write_settings({"key", false, "v3"});
      } else {
        (void)store.snapshot();
      }
    });
    // The other session may start only once the caller is known to be inside the secret store.
    // Started earlier, it could finish before the caller got there and prove nothing.
    ASSERT_TRUE(silent.wait_for_caller());
    auto other = std::async(std::launch::async, [&] {
      // Opened without a secret store, since reading entries and writing the group order are the
      // library work under test here.
      LibraryStore store({root.path(), nullptr});
      auto entries = store.read_entries();
      return std::holds_alternative<std::vector<LibraryEntry>>(entries) && !store.write_group_order({"a"});
    });
    // The time limit turns a lock held too long into a plain false. The result is checked only
    // after the answer and the join, so both threads can finish even when the test fails.
    const bool went_on = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    silent.answer();
    caller.join();
    EXPECT_TRUE(went_on);
    EXPECT_TRUE(other.get());
  }
}

TEST(LegacyLibrary, ConversionRules) {
  // Seven objects, each for its own rules; the converter keeps their order and number, so the
  // checks below go by index.
  const auto entries = read_legacy_library(
      R"([{"Title":"x"},{},{"SourcePath":"bare.mkv","TmdbId":"4x2","Rating":7,"Cast":"甲,乙,丙",)"
      R"("CastAvatars":"p1","Director":"导演·某人"},{"Rating":true,"Director":"某人","DirectorAvatar":" "},)"
      R"({"SourcePath":"cloud://d/f.mkv","TmdbId":"1","Title":"t"},{"SourcePath":"cloud://d/f.mkv","TmdbId":"1",)"
      R"("Title":"t"},{"SourcePath":"cloud://d/f.mkv","TmdbId":"1","Title":"t "}])");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 7u);
  const LibraryEntry& empty = (*entries)[1];
  // An object with no fields still becomes an entry, with placeholder texts for name and title.
  EXPECT_EQ(empty.file_name, "未命名媒体");
  EXPECT_EQ(empty.title, "未匹配媒体");
  EXPECT_EQ(empty.source_id, "local:");
  EXPECT_EQ(empty.directory, "");
  EXPECT_FALSE(empty.director);
  // Without a path the title serves as the file name.
  EXPECT_EQ((*entries)[0].file_name, "x");
  const LibraryEntry& bare = (*entries)[2];
  // A path with no folder part stands in for its own folder, in the source id too.
  EXPECT_EQ(bare.directory, "bare.mkv");
  EXPECT_EQ(bare.source_id, "local:bare.mkv");
  // "4x2" is not a number as a whole, so there is no id; reading just the leading 4 would tie the
  // file to a wrong title.
  EXPECT_FALSE(bare.tmdb_id);
  EXPECT_EQ(bare.scrape_state, "pending");
  EXPECT_EQ(bare.rating, 7.0);
  ASSERT_EQ(bare.cast.size(), 3u);
  // Avatars are paired with the cast by position. The list has one item, so the first person gets
  // it and the others have none.
  EXPECT_EQ(bare.cast[0].profile_url, "p1");
  EXPECT_FALSE(bare.cast[1].profile_url);
  EXPECT_EQ(bare.cast[2].role, "演员");
  ASSERT_TRUE(bare.director);
  // The role in front of the middle dot is cut from the director's name, and a name without it is
  // taken whole.
  EXPECT_EQ(bare.director->name, "某人");
  EXPECT_EQ(bare.director->role, "导演");
  // A number is accepted as a rating, but true is not and leaves the rating unset without refusing
  // the entry.
  EXPECT_FALSE((*entries)[3].rating);
  EXPECT_EQ((*entries)[3].director->name, "某人");
  EXPECT_FALSE((*entries)[3].director->profile_url);
  EXPECT_EQ((*entries)[4].source_type, "cloud115");
  EXPECT_EQ((*entries)[4].file_name, "f.mkv");
  EXPECT_EQ((*entries)[4].directory, "cloud://d");
  // Equal path, id and title give equal hashes, and both duplicates stay in the list. The trailing
  // blank in the last title changes the hash, so the text goes in untrimmed.
  EXPECT_EQ((*entries)[4].id, (*entries)[5].id);
  EXPECT_NE((*entries)[4].id, (*entries)[6].id);
  // A TMDB id must be text in this format; as a bare number it refuses the whole input, as does a
  // repeated key.
  EXPECT_FALSE(read_legacy_library(R"([{"TmdbId":42}])"));
  EXPECT_FALSE(read_legacy_library(R"([{"Title":"a","Title":"b"}])"));
  // Only the ASCII comma separates; the full-width one stays inside its item.
  EXPECT_EQ(split_legacy_list(" a，b , ,c"), (std::vector<std::string>{"a，b", "c"}));
}

TEST(LegacyLibrary, RatingTextsReadAsPlainDecimals) {
  // The text must be a number from end to end: "1e", " 8" and "8 " give no rating rather than the
  // part that could be read. "8,5" matters most, as a parser that follows the locale would read it
  // as 8.5 under a German one.
  const struct {
    const char* text;
    std::optional<double> rating;
  } cases[] = {{"8.5", 8.5},          {"-1", -1.0},          {"+7", 7.0},           {".5", 0.5},
               {"5.", 5.0},           {"1e1", 10.0},         {"0x8", std::nullopt}, {"inf", std::nullopt},
               {"nan", std::nullopt}, {"8,5", std::nullopt}, {" 8", std::nullopt},  {"8 ", std::nullopt},
               {".", std::nullopt},   {"1e", std::nullopt},  {"", std::nullopt}};
  const auto check = [&](const char* locale) {
    for (const auto& c : cases) {
      const auto entries = read_legacy_library(json::Value::array({{{"Rating", c.text}}}).dump());
      ASSERT_TRUE(entries) << c.text;
      EXPECT_EQ((*entries)[0].rating, c.rating) << c.text << " under " << locale;
    }
  };
  check("C");
  // Points the C library at the locale built with the tests, so the result does not depend on
  // which locales the machine has installed.
  setenv("LOCPATH", ovidra::testing::build_path(OVIDRA_TEST_LOCALE_DIR).c_str(), 1);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "the build's de_DE.UTF-8 locale did not load";
  check("de_DE.UTF-8");
  // The locale belongs to the whole process and would otherwise carry over into later tests.
  std::setlocale(LC_NUMERIC, "C");
}

TEST(LegacyLibrary, FileNameAndFolderComeFromPathComponents) {
  const struct {
    const char* path;
    const char* file_name;
    const char* directory;
  } cases[] = {{"/movies/a.mkv", "a.mkv", "/movies"},
               {"/movies/a.mkv/", "a.mkv", "/movies"},
               {"/movies//a.mkv", "a.mkv", "/movies"},
               {"/movies/./a.mkv", "a.mkv", "/movies"},
               {"/a.mkv", "a.mkv", "/"},
               {"cloud://d/f.mkv", "f.mkv", "cloud://d"},
               {"/", "t", "/"},
               {"/movies/..", "t", "/movies"}};
  for (const auto& c : cases) {
    const auto entries = read_legacy_library(json::Value::array({{{"SourcePath", c.path}, {"Title", "t"}}}).dump());
    ASSERT_TRUE(entries) << c.path;
    EXPECT_EQ((*entries)[0].file_name, c.file_name) << c.path;
    EXPECT_EQ((*entries)[0].directory, c.directory) << c.path;
  }
}

TEST(LegacyLibrary, IdentityHashMatchesTheStableHash) {
  // SipHash-1-3, zero keys, over "cloud://a" 0xFF "1" 0xFF "t" 0xFF.
  const auto entries = read_legacy_library(R"([{"SourcePath":"cloud://a","TmdbId":"1","Title":"t"}])");
  ASSERT_TRUE(entries);
  // The pieces are separate because a hex escape takes in every hex digit after it, so "\xff1" in
  // one literal would not mean the byte 0xFF followed by "1".
  const std::string bytes = std::string("cloud://a\xff") + "1\xff" + "t\xff";
  char digits[17] = {};
  // to_chars writes neither leading zeros nor a terminator, so the text is cut at end, and the id
  // must be unpadded as well. Sixteen digits are enough for a 64-bit value.
  const auto [end, ec] = std::to_chars(digits, digits + 16, hash::siphash13(bytes), 16);
  EXPECT_EQ((*entries)[0].id, "legacy:" + std::string(digits, end));
}

}  // namespace
}  // namespace ovidra::library
