/*
 * Runs the scrape of one source and of the whole library against a fake TMDB, and checks the
 * progress events, the stored entries and the source's summary. Each test starts from three
 * scanned files without a match. Cancelling, editing and a second run are triggered from the
 * fake's request hook, so a test picks its moment in a run by the request that is being served and
 * not by the clock. A source run reports its progress through events, while a whole-library run
 * emits none and is judged by its entries.
 */
#include "library/scrape/scrape.h"

#include <gtest/gtest.h>

#include "library/tmdb/tests/fake_tmdb_access.h"
#include "platform/keychain/memory_secret_store.h"
#include "testing/support/recording_emitter.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;

// Three films in a local source, each with its search, detail and images on the fake.
class ScrapeTest : public ::testing::Test {
 protected:
  // The films' ids follow the alphabetical order of the files, which is also the order the runs
  // are expected to take. A request for /3/movie/102 therefore means that Blue.Harbor is done and
  // Green.Hill is under way.
  void SetUp() override {
    for (const char* file : {"Blue.Harbor.2019.mkv", "Green.Hill.2010.mkv", "Red.River.2001.mkv"}) {
      testing::write_test_file(media() / file, "x");
    }
    add_fake_film(fake_, 101, "蓝色港湾", "Blue Harbor");
    add_fake_film(fake_, 102, "绿山", "Green Hill");
    add_fake_film(fake_, 103, "红河", "Red River");
    ASSERT_FALSE(LibraryStore(store()).write_settings(fake_v3_settings()));
    ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(add_local_library_source(store(), media().string())));
    // A scrape works on stored entries, so the files must be scanned before it has anything to
    // select.
    ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(
        scan_library_source_inner({store(), scans_, nullptr}, source(), false)));
  }

  fs::path media() const { return root_.path() / "Films"; }
  std::string source() const { return "local:" + media().string(); }
  std::string entry_id(const char* file) const { return source() + "|" + (media() / file).string(); }
  StoreLocation store() { return {root_.path() / "data", &secrets_}; }
  // The default of five seconds is ample for a fake that answers; the stall test passes a short
  // timeout so that it does not wait that long.
  ScrapeContext context(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return {store(), fake_tmdb_access(fake_, root_.path() / "data", timeout), cancel_, running_, &events_};
  }
  std::vector<LibraryEntry> entries() {
    return std::get<std::vector<LibraryEntry>>(LibraryStore(store()).read_entries());
  }
  // Returns a copy because the list ends with this call. The source must be in the store, since
  // the result of the search is dereferenced directly.
  LibrarySource stored_source() {
    auto sources = std::get<std::vector<LibrarySource>>(LibraryStore(store()).read_sources());
    return *find_source(sources, source());
  }
  std::vector<json::Value> payloads() {
    std::vector<json::Value> out;
    for (const auto& event : events_.events_named("library:scrape-progress")) out.push_back(event.payload);
    return out;
  }

  testing::TempFolder root_{"library-scrape"};
  keychain::MemorySecretStore secrets_;
  testing::FakeTmdb fake_;
  ScanSet scans_ = std::make_shared<runtime::Poisonable<std::set<std::string>>>();
  // Shared by every context() of a test, which is how a second run notices the first. It is
  // separate from scans_, which belongs to the scans.
  ScanSet running_ = std::make_shared<runtime::Poisonable<std::set<std::string>>>();
  // A run also sees a set() that is made after its context() was built.
  runtime::SharedFlag cancel_;
  testing::RecordingEmitter events_;
};

// Picks seven fields in a fixed order, so that an event compares with one short list such as
// "running", 3, 1, 1, 0, a file name and null. The entry is left out and checked on its own.
json::Value counters(const json::Value& payload) {
  return {payload["state"],  payload["total"],       payload["completed"], payload["matched"],
          payload["failed"], payload["currentFile"], payload["message"]};
}

TEST_F(ScrapeTest, ThreeFilesGiveTheEventStreamAndSummary) {
  const auto snapshot = scrape_library_source(context(), source());
  ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(snapshot));
  const auto events = payloads();
  // One event at the start, one for each of the three files and one at the end.
  ASSERT_EQ(events.size(), 5u);
  const json::Value expected[] = {
      {"running", 3, 0, 0, 0, nullptr, nullptr},
      {"running", 3, 1, 1, 0, "Blue.Harbor.2019.mkv", nullptr},
      {"running", 3, 2, 2, 0, "Green.Hill.2010.mkv", nullptr},
      {"running", 3, 3, 3, 0, "Red.River.2001.mkv", nullptr},
      {"completed", 3, 3, 3, 0, nullptr, nullptr},
  };
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(counters(events[i]), expected[i]) << i;
  EXPECT_EQ(events[1]["entry"]["title"], "蓝色港湾");
  EXPECT_EQ(events[1]["entry"]["scrapeState"], "matched");
  EXPECT_TRUE(events[0]["entry"].is_null());

  for (const LibraryEntry& entry : entries()) {
    EXPECT_EQ(entry.scrape_state, "matched") << entry.file_name;
    // The poster is a path in the local file system, not a web address, so the test can look for
    // the file itself.
    ASSERT_TRUE(entry.poster_url);
    EXPECT_TRUE(fs::is_regular_file(*entry.poster_url)) << *entry.poster_url;
  }
  const LibrarySource summary = stored_source();
  EXPECT_EQ(summary.scrape_state, "ready");
  EXPECT_EQ(summary.matched_count, 3u);
  EXPECT_TRUE(summary.last_scrape_at);

  // Everything is complete now: a second run selects nothing and asks TMDB nothing.
  events_.clear();
  const std::size_t requests = fake_.requests().size();
  scrape_library_source(context(), source());
  EXPECT_EQ(fake_.requests().size(), requests);
  const auto again = payloads();
  ASSERT_EQ(again.size(), 2u);
  // The total covers this run and is 0, while matched counts the whole source and stays 3. With
  // nothing to do, the first event already says "completed".
  EXPECT_EQ(counters(again[0]), (json::Value{"completed", 0, 0, 3, 0, nullptr, nullptr}));
  EXPECT_EQ(counters(again[1]), (json::Value{"completed", 0, 0, 3, 0, nullptr, nullptr}));
}

TEST_F(ScrapeTest, CancelBetweenFilesLeavesTwo) {
  // The flag goes up while the first film's details are being fetched. That film is still finished
  // and stored, as the flag takes effect between files: 3 - 1 leaves the 2 that the message names.
  fake_.on_request([this](const testing::RecordedRequest& request) {
    if (request.path == "/3/movie/101") cancel_.set();
  });
  scrape_library_source(context(), source());
  const auto events = payloads();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(counters(events[2]), (json::Value{"cancelled", 3, 1, 1, 0, nullptr, "已停止刮削，剩余 2 个文件待处理"}));
  const LibrarySource summary = stored_source();
  EXPECT_EQ(summary.scrape_state, "pending");
  EXPECT_EQ(summary.scrape_error, "已停止刮削，剩余 2 个文件待处理");
  EXPECT_EQ(summary.scraped_count, 1u);
  EXPECT_EQ(summary.scrape_total, 3u);
  // A run that was stopped leaves no finishing time, and the single search below shows that the
  // second film was not begun.
  EXPECT_FALSE(summary.last_scrape_at);
  EXPECT_EQ(fake_.count("/3/search/multi"), 1u);
}

TEST_F(ScrapeTest, StalledLookupFailsItsFileAndTheRunGoesOn) {
  // Only the detail request stalls. The search for the same film still answers, which is why the
  // message speaks of details.
  fake_.set_faults("/3/movie/102", {.stall = testing::Faults::Stall::kBeforeHeaders});
  scrape_library_source(context(std::chrono::milliseconds(400)), source());
  const auto events = payloads();
  ASSERT_EQ(events.size(), 5u);
  // A failed file counts as completed too: 2 completed are 1 matched and 1 failed. The run ends in
  // "error" after one failure, even though the other two films matched.
  EXPECT_EQ(counters(events[2]), (json::Value{"running", 3, 2, 1, 1, "Green.Hill.2010.mkv", "TMDB 详情请求失败"}));
  EXPECT_EQ(counters(events[4]), (json::Value{"error", 3, 3, 2, 1, nullptr, "1 个文件未匹配或刮削失败"}));
  const auto list = entries();
  EXPECT_EQ(find_entry(list, entry_id("Green.Hill.2010.mkv"))->scrape_state, "error");
  EXPECT_EQ(find_entry(list, entry_id("Red.River.2001.mkv"))->scrape_state, "matched");
}

TEST_F(ScrapeTest, EditsMadeDuringTheRunSurvive) {
  // At this request Blue.Harbor is already stored and Green.Hill is still in work, so the hook
  // edits one finished entry and one open entry through a store of its own. Writing back the list
  // read at the start would lose both edits.
  fake_.on_request([this](const testing::RecordedRequest& request) {
    if (request.path != "/3/movie/102") return;
    LibraryStore session(store());
    auto list = std::get<std::vector<LibraryEntry>>(session.read_entries());
    LibraryEntry* green = find_entry(list, entry_id("Green.Hill.2010.mkv"));
    green->title = "我的绿山";
    green->metadata.locked_fields.push_back("title");
    find_entry(list, entry_id("Blue.Harbor.2019.mkv"))->metadata.tags = {"已看"};
    ASSERT_FALSE(session.write_entries(list));
  });
  scrape_library_source(context(), source());
  const auto list = entries();
  const LibraryEntry* green = find_entry(list, entry_id("Green.Hill.2010.mkv"));
  EXPECT_EQ(green->title, "我的绿山");
  // The lock covers the title alone, so the match still sets the state and the TMDB id.
  EXPECT_EQ(green->scrape_state, "matched");
  EXPECT_EQ(green->tmdb_id, 102);
  EXPECT_EQ(find_entry(list, entry_id("Blue.Harbor.2019.mkv"))->metadata.tags, std::vector<std::string>{"已看"});
}

TEST_F(ScrapeTest, AMatchedEntryIsNeverDowngradedAndRunsDoNotOverlap) {
  scrape_library_source(context(), source());
  // The cached poster of one film goes, so the next run selects it again; its lookup now fails.
  const auto before = entries();
  fs::remove(*find_entry(before, entry_id("Blue.Harbor.2019.mkv"))->poster_url);
  fake_.set_search("Blue Harbor", json::Value::array());
  // Stays empty if the second run is let in, and the ASSERT after the outer run catches that. The
  // second run gets its own context but shares running_ with the first.
  std::optional<CommandError> overlapping;
  fake_.on_request([&](const testing::RecordedRequest&) {
    auto second = scrape_library_source(context(), source());
    if (auto* failure = std::get_if<CommandError>(&second)) overlapping = *failure;
  });
  events_.clear();
  scrape_library_source(context(), source());
  ASSERT_TRUE(overlapping);
  EXPECT_EQ(overlapping->code, "library_scrape_busy");
  const auto list = entries();
  EXPECT_EQ(find_entry(list, entry_id("Blue.Harbor.2019.mkv"))->scrape_state, "matched");
  EXPECT_EQ(find_entry(list, entry_id("Blue.Harbor.2019.mkv"))->tmdb_id, 101);
  const auto events = payloads();
  // One file was selected and it failed, yet matched is 2 for the other two films. The failure
  // counts for this run only, as the stored entry keeps its earlier state and id.
  EXPECT_EQ(counters(events[1]),
            (json::Value{"running", 1, 1, 2, 1, "Blue.Harbor.2019.mkv", "TMDB 没有找到足够匹配的结果"}));
}

TEST_F(ScrapeTest, NotReadyAndMissingSourceAreRefused) {
  // Blanks alone count as no key, so the run is refused as not ready. Working settings are put
  // back before the next call, which leaves the unknown source as the only reason for its refusal.
  ASSERT_FALSE(LibraryStore(store()).write_settings({"   ", true, "v3"}));
  EXPECT_EQ(std::get<CommandError>(scrape_library_source(context(), source())).code, "tmdb_not_ready");
  ASSERT_FALSE(LibraryStore(store()).write_settings(fake_v3_settings()));
  EXPECT_EQ(std::get<CommandError>(scrape_library_source(context(), "local:/none")).code, "library_source_missing");
  // Both refusals come before the first progress event.
  EXPECT_TRUE(payloads().empty());
}

TEST_F(ScrapeTest, WholeLibraryScrapeMatchesEveryEntryWithoutEvents) {
  const auto snapshot = scrape_library(context());
  ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(snapshot));
  for (const LibraryEntry& entry : std::get<LibrarySnapshot>(snapshot).entries)
    EXPECT_EQ(entry.scrape_state, "matched");
  // The context does carry the recorder, so the silence comes from the run itself.
  EXPECT_TRUE(payloads().empty());
}

// A whole-library scrape keeps what it found while it runs: when the twentieth film is asked for,
// the outcomes of at least the first sixteen are in library.json already (a killed run would keep them).
TEST_F(ScrapeTest, WholeLibraryScrapeStoresItsMatchesAsItGoes) {
  // Gives FilmA to FilmT with the ids 201 to 220; i = 20 gives 'A' + 19, which is 'T'.
  for (int i = 1; i <= 20; ++i) {
    const std::string name = "Film" + std::string(1, char('A' + i - 1));
    testing::write_test_file(media() / (name + ".2015.mkv"), "x");
    add_fake_film(fake_, 200 + i, name, name, "2015-05-01");
  }
  // The new files have no entries until this scan, and the scrape would pass them over.
  ASSERT_TRUE(
      std::holds_alternative<LibrarySnapshot>(scan_library_source_inner({store(), scans_, nullptr}, source(), false)));
  std::optional<std::size_t> stored_matches;
  // Reads the store from within the run, at the request for the last of the twenty, and so counts
  // what has been written by then and not what the run holds in memory.
  fake_.on_request([&](const testing::RecordedRequest& request) {
    if (request.path != "/3/movie/220") return;
    std::size_t matched = 0;
    for (const LibraryEntry& entry : entries()) matched += entry.scrape_state == "matched";
    stored_matches = matched;
  });
  ASSERT_TRUE(std::holds_alternative<LibrarySnapshot>(scrape_library(context())));
  ASSERT_TRUE(stored_matches);
  // A lower bound and not an exact count, so outcomes may be stored in groups with the latest
  // still waiting. The fixture's three films are counted as well.
  EXPECT_GE(*stored_matches, 16u);
  for (const LibraryEntry& entry : entries()) EXPECT_EQ(entry.scrape_state, "matched") << entry.file_name;
}

}  // namespace
}  // namespace ovidra::library
