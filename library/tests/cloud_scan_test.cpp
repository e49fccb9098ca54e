/*
 * Exercises cloud source scans from the walk down to the checkpoint files. CloudSourceScan runs
 * the real client against a fake service, ScriptedScan replaces the client with a scripted lister
 * whose hook can block, fail or act in the middle of a walk, and CheckpointFiles reads and damages
 * the files directly. Scans get their store location, running set, event recorder and lister
 * through a ScanContext. Results are checked through short LibraryStore sessions, which must be
 * closed before the next scan because the store lock is not recursive.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "cloud/directory_listing.h"
#include "cloud/tests/cloud_harness.h"
#include "common/json/strict_reader.h"
#include "library/scan/cloud_walk.h"
#include "library/scan/scan_progress.h"
#include "library/scan/source_scan.h"
#include "library/tests/scripted_lister.h"
#include "testing/support/recording_emitter.h"
#include "testing/support/test_files.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedLister;

// The "fc" value tells the two kinds of entry apart: "0" here, "1" in file_entry.
json::Value folder_entry(const std::string& id, const std::string& name, const std::string& parent) {
  return json::Value{{"cid", id}, {"fc", "0"}, {"fn", name}, {"pid", parent}};
}

json::Value file_entry(const std::string& id, const std::string& name, const std::string& parent) {
  return json::Value{{"fid", id}, {"fc", "1"}, {"fn", name}, {"fs", 100}, {"pc", "pc-" + id}, {"pid", parent}};
}

// ADD_FAILURE records the error but does not stop the test, so the caller goes on with an empty
// value. Code that needs an element should assert the size first.
template <class T>
T value_of(Outcome<T> outcome) {
  if (auto* failure = std::get_if<CommandError>(&outcome)) ADD_FAILURE() << failure->code << " " << failure->message;
  return std::holds_alternative<T>(outcome) ? std::get<T>(std::move(outcome)) : T{};
}

template <class T>
CommandError failure_of(const Outcome<T>& outcome) {
  EXPECT_TRUE(std::holds_alternative<CommandError>(outcome));
  return std::holds_alternative<CommandError>(outcome) ? std::get<CommandError>(outcome) : CommandError{};
}

// The two scans compared run at different times, so the time of adding is levelled before their
// entries are compared.
std::vector<LibraryEntry> without_added_at(std::vector<LibraryEntry> entries) {
  for (LibraryEntry& entry : entries) entry.added_at = 0;
  return entries;
}

std::vector<std::string> messages(const ovidra::testing::RecordingEmitter& events) {
  std::vector<std::string> out;
  for (const auto& event : events.events_named(kScanProgressEvent)) {
    out.push_back(event.payload["state"].get<std::string>() + ":" +
                  (event.payload["message"].is_null() ? "" : event.payload["message"].get<std::string>()));
  }
  return out;
}

// Fails the n-th listing through the fake service itself, so the real client reports it.
class FailingListing final : public CloudLister {
 public:
  // Calls are counted from 1, so a failing_call of 3 lets two listings through and refuses the
  // third. The counter never returns to 0, which means one refusal per object.
  FailingListing(CloudLister& inner, ovidra::testing::FakeCloud& fake, std::size_t failing_call)
      : inner_(inner), fake_(fake), failing_call_(failing_call) {}
  // Handing on the inner lock keeps wrapped and plain listers in the same queue of walks.
  runtime::FifoMutex& walk_lock() override { return inner_.walk_lock(); }
  Outcome<std::vector<cloud115::CloudFileItem>> list(const std::optional<std::string>& folder_id) override {
    if (++calls_ == failing_call_) {
      ovidra::testing::Faults refused;
      refused.status = 404;
      fake_.server().fail_next("GET", "/open/ufile/files", refused);
    }
    return inner_.list(folder_id);
  }

 private:
  CloudLister& inner_;
  ovidra::testing::FakeCloud& fake_;
  std::size_t failing_call_;
  std::size_t calls_ = 0;
};

class CloudSourceScan : public cloud115::testing::CloudTest {
 protected:
  void SetUp() override {
    sign_in_stored();
    // Of the five files here only f1 and f5 count as videos. "clip.txt" has another extension,
    // ".mkv" has no name before it, "movie" has no extension, and "Clip.MKV" shows that case does
    // not matter.
    fake.set_folder(
        "c1", {folder_entry("c2", "电影", "c1"), folder_entry("c3", "剧集", "c1"),
               file_entry("f1", "Film.2020.1080p.mkv", "c1"), file_entry("f2", "clip.txt", "c1"),
               file_entry("f3", ".mkv", "c1"), file_entry("f4", "movie", "c1"), file_entry("f5", "Clip.MKV", "c1")});
    // c3 and f1 appear a second time under c2, and c4 below leads back to c1. A walk must list
    // each folder once, keep f1 once, and still end.
    fake.set_folder("c2", {file_entry("f6", "Other.2019.mp4", "c2"), folder_entry("c3", "剧集", "c2"),
                           file_entry("f1", "Film.2020.1080p.mkv", "c2")});
    fake.set_folder("c3", {folder_entry("c4", "第一季", "c3")});
    fake.set_folder("c4", {file_entry("f7", "Show.S01E01.mkv", "c4"), folder_entry("c1", "回环", "c4")});
  }

  StoreLocation location(const char* name) { return {home.app_data_dir() / name, secrets.get()}; }
  ScanContext context(const char* name, CloudLister& lister) { return {location(name), scans, &events, &lister}; }
  // The name picks a data folder, not a source: the id is the same in each location, so results
  // from separate folders can be compared entry by entry.
  std::string add_source(const char* name) {
    (void)value_of(add_cloud_library_source(location(name), std::string("c1"), "云端影库"));
    return "cloud115:c1";
  }

  ScanSet scans = std::make_shared<runtime::Poisonable<std::set<std::string>>>();
  ovidra::testing::RecordingEmitter events;
};

// The walk lists c1 and c2 and is refused at c3. The test checks what that leaves behind, resumes
// from it, and compares the outcome with an uninterrupted scan in another data folder.
TEST_F(CloudSourceScan, WalkFailingAtTheThirdFolderResumesToTheCleanResult) {
  const std::string id = add_source("resumed");
  ClientCloudLister client(cloud());
  FailingListing failing(client, fake, 3);
  const CommandError failure = failure_of(scan_library_source_inner(context("resumed", failing), id, false));
  EXPECT_TRUE(failure.retryable);

  // The lambda ends the session, and with it the store lock, before the resumed scan opens its
  // own.
  const LibrarySource source = [&] {
    LibraryStore store(location("resumed"));
    return value_of(store.read_sources())[0];
  }();
  EXPECT_EQ(source.scan_state, "error");
  EXPECT_EQ(source.scan_error, failure.message);
  const auto checkpoint = value_of(read_cloud_scan_checkpoint(location("resumed").data_folder, source));
  ASSERT_TRUE(checkpoint);
  // c3 keeps the path it had when c1 queued it; meeting it again under c2 neither queues it twice
  // nor changes its directory.
  EXPECT_EQ(checkpoint->pending.front(), (CloudScanDirectory{"c3", "云端影库/剧集"}));
  EXPECT_EQ(checkpoint->visited, (std::set<std::string>{"c1", "c2"}));
  // The base file alone shows it too.
  const auto base = json::parse_strict(
      *ovidra::testing::read_test_file(cloud_scan_checkpoint_path(location("resumed").data_folder, id)));
  ASSERT_TRUE(base);
  EXPECT_EQ((*base)["pending"][0]["parentId"], "c3");
  EXPECT_EQ((*base)["version"], 1);
  EXPECT_EQ(messages(events).back(), "error:" + failure.message);

  events.clear();
  const LibrarySnapshot resumed = value_of(scan_library_source_inner(context("resumed", client), id, false));
  // Only c3 and c4 are left, so the reading and sorting messages come twice between the opening
  // and closing ones. c1, offered again by c4, is already in the visited set.
  EXPECT_EQ(messages(events), (std::vector<std::string>{
                                  "running:检测到未完成扫描，正在从上次进度继续", "running:正在从断点继续读取云端目录",
                                  "running:正在整理目录内容", "running:正在从断点继续读取云端目录",
                                  "running:正在整理目录内容", "completed:扫描完成，发现 4 个视频文件"}));
  EXPECT_FALSE(has_cloud_scan_checkpoint(location("resumed").data_folder, id));
  EXPECT_EQ(resumed.sources[0].scan_state, "ready");

  restart();  // a fresh client: no cached listings
  ClientCloudLister fresh(cloud());
  (void)add_source("clean");
  const LibrarySnapshot clean = value_of(scan_library_source_inner(context("clean", fresh), id, false));
  EXPECT_EQ(without_added_at(resumed.entries), without_added_at(clean.entries));
  std::vector<std::string> names;
  for (const LibraryEntry& entry : clean.entries) names.push_back(entry.file_name + " " + entry.directory);
  // c1 lists f1 ahead of f5, yet Clip.MKV comes first here, so the entries do not follow the
  // listing order.
  EXPECT_EQ(names, (std::vector<std::string>{"Clip.MKV 云端影库", "Film.2020.1080p.mkv 云端影库",
                                             "Other.2019.mp4 云端影库/电影", "Show.S01E01.mkv 云端影库/剧集/第一季"}));
  const LibraryEntry& film = clean.entries[1];
  EXPECT_EQ(film.id, "cloud115:c1|f1");
  EXPECT_EQ(film.source_path, "cloud://f1");
  EXPECT_EQ(film.pick_code, "pc-f1");
  // The film is also listed in c2, but the folder that showed it first stays its parent.
  EXPECT_EQ(film.cloud_parent_id, "c1");
  EXPECT_EQ(film.scrape_state, "pending");
  // Two listings succeed before the failure, one is refused, the resumed scan needs two for c3 and
  // c4, and the clean scan needs four: 9 in all. A retry or a repeated folder would raise the
  // count.
  EXPECT_EQ(fake.requests_to("/open/ufile/files").size(), 2u + 1u + 2u + 4u);
  EXPECT_TRUE(cloud().scan_lock.try_lock());
  cloud().scan_lock.unlock();
}

// A folder answer that is not a listing must not be taken for an empty folder: the next scan keeps
// the source's entries.
TEST_F(CloudSourceScan, AMalformedListingAnswerDropsNoEntries) {
  const std::string id = add_source("kept");
  ClientCloudLister client(cloud());
  ASSERT_EQ(value_of(scan_library_source_inner(context("kept", client), id, false)).entries.size(), 4u);
  fake.server().on("GET", "/open/ufile/files", [](const ovidra::testing::RecordedRequest&) {
    return ovidra::testing::Reply{.body = R"({"count":3,"data":{}})"};
  });
  // Here "data" is an object where a list belongs, and the client has to answer with an error
  // instead of an empty listing.
  EXPECT_EQ(failure_of(cloud115::list_115_files(cloud(), std::string("c2"), true, false)).code,
            "invalid_cloud_response");
  const LibrarySnapshot again = value_of(scan_library_source_inner(context("kept", client), id, false));
  EXPECT_EQ(again.entries.size(), 4u);
}

class ScriptedScan : public ::testing::Test {
 protected:
  // The source "top" yields two videos, f1 and f2 in its subfolder; the source without a folder id
  // is listed under the key "root" and yields one, r1.
  void SetUp() override {
    lister.set_folder("top", {ScriptedLister::folder("a", "甲"), ScriptedLister::file("f1", "One.2001.mkv", "top")});
    lister.set_folder("a", {ScriptedLister::file("f2", "Two.2002.mkv", "a")});
    lister.set_folder("root", {ScriptedLister::file("r1", "Root.2003.mkv", "0")});
  }
  StoreLocation location() { return {folder.path() / "data", &secrets}; }
  ScanContext context() { return {location(), scans, &events, &lister}; }
  // Returns the id by the rule the scans use, with "root" standing for an absent folder id.
  std::string add(const std::optional<std::string>& parent, const char* name) {
    (void)value_of(add_cloud_library_source(location(), parent, name));
    return "cloud115:" + parent.value_or("root");
  }
  std::vector<LibrarySource> sources() {
    LibraryStore store(location());
    return value_of(store.read_sources());
  }
  std::vector<LibraryEntry> entries() {
    LibraryStore store(location());
    return value_of(store.read_entries());
  }
  // Puts a source into a state that a killed scan would leave. The id must exist, as the pointer
  // from find_source is used unchecked.
  void set_state(const std::string& id, const char* state) {
    LibraryStore store(location());
    auto list = value_of(store.read_sources());
    find_source(list, id)->scan_state = state;
    ASSERT_FALSE(store.write_sources(list));
  }

  ovidra::testing::TempFolder folder{"library-cloud"};
  keychain::MemorySecretStore secrets;
  ScanSet scans = std::make_shared<runtime::Poisonable<std::set<std::string>>>();
  ovidra::testing::RecordingEmitter events;
  ScriptedLister lister;
};

// The test holds the gate, so the first walk stops inside its first listing. In that window a
// second scan of the same source must be refused at once, while a scan of another source must wait
// its turn.
TEST_F(ScriptedScan, BusyGuardHoldsWhileAListingIsBlocked) {
  const std::string id = add(std::string("top"), "顶层");
  const std::string other = add(std::nullopt, "");
  std::mutex gate;
  std::unique_lock blocked(gate);
  std::promise<void> listing_started;
  lister.set_hook([&](const std::string& key, std::size_t call) -> std::optional<CommandError> {
    // Limiting this to the first call also protects the promise, which throws if it is set twice.
    if (call == 1 && key == "top") {
      listing_started.set_value();
      std::lock_guard wait(gate);
    }
    return std::nullopt;
  });
  std::thread first(
      [&] { EXPECT_TRUE(std::holds_alternative<LibrarySnapshot>(scan_library_source_inner(context(), id, false))); });
  // Without this wait the scan below could start first and take the source itself, and nothing
  // would be busy.
  listing_started.get_future().wait();

  const CommandError busy = failure_of(scan_library_source_inner(context(), id, false));
  EXPECT_EQ(busy, error("library_scan_busy", "该文件源正在扫描，将继续使用当前扫描任务", true));
  // Another cloud source waits for the walk lock rather than walking beside the first.
  std::thread second([&] {
    EXPECT_TRUE(std::holds_alternative<LibrarySnapshot>(scan_library_source_inner(context(), other, false)));
  });
  while (lister.walk_lock().waiters() == 0) std::this_thread::yield();
  EXPECT_EQ(lister.listed(), std::vector<std::string>{"top"});
  // Must come before the joins: the first thread is waiting for the gate, and the second for the
  // first.
  blocked.unlock();
  first.join();
  second.join();
  // "a" before "root" shows that the first walk ran to its end before the second listed anything.
  EXPECT_EQ(lister.listed(), (std::vector<std::string>{"top", "a", "root"}));
  EXPECT_EQ(entries().size(), 3u);
  EXPECT_TRUE(scans->lock()->empty());
}

// The source is removed from inside the walk, while its second folder is being listed. The scan
// must notice this when it comes to save: it ends with an error that is not retryable, brings back
// neither the source nor its entries, and leaves no checkpoint.
TEST_F(ScriptedScan, RemovingTheSourceDuringItsScanKeepsItRemoved) {
  const std::string id = add(std::string("top"), "顶层");
  const std::string kept = add(std::nullopt, "");
  (void)value_of(scan_library_source_inner(context(), kept, false));
  lister.set_hook([&](const std::string& key, std::size_t) -> std::optional<CommandError> {
    if (key == "a") (void)value_of(remove_library_source(location(), id));
    return std::nullopt;
  });
  events.clear();
  const CommandError failure = failure_of(scan_library_source_inner(context(), id, false));
  EXPECT_EQ(failure, error("library_source_missing", "文件源已被移除", false));
  ASSERT_EQ(sources().size(), 1u);
  EXPECT_EQ(sources()[0].id, kept);
  const auto left = entries();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].source_id, kept);
  EXPECT_FALSE(has_cloud_scan_checkpoint(location().data_folder, id));
  EXPECT_EQ(messages(events).back(), "running:正在整理目录内容");  // no closing event
}

// Four sources cover the choice: one with a checkpoint, one marked running without a checkpoint,
// one finished, and a local one marked running. Only the first two may be picked up.
TEST_F(ScriptedScan, ResumptionPicksCutOffCloudScans) {
  const std::string with_checkpoint = add(std::string("top"), "顶层");
  const std::string running = add(std::nullopt, "");
  const std::string finished = add(std::string("done"), "完成");
  (void)value_of(add_local_library_source(location(), folder.path().string()));
  const std::string local = "local:" + folder.path().string();
  set_state(finished, "ready");
  set_state(local, "running");
  set_state(running, "running");
  // A walk of the first source cut off after its top folder.
  lister.set_hook([](const std::string& key, std::size_t) -> std::optional<CommandError> {
    if (key == "a") return error("cloud_network_error", "网络连接失败", true);
    return std::nullopt;
  });
  (void)scan_library_source_inner(context(), with_checkpoint, false);
  ASSERT_TRUE(has_cloud_scan_checkpoint(location().data_folder, with_checkpoint));
  set_state(running, "running");
  events.clear();

  lister.set_hook([](const std::string& key, std::size_t) -> std::optional<CommandError> {
    if (key == "root") return error("cloud_network_error", "网络连接失败", true);
    return std::nullopt;
  });
  resume_pending_scans(context());
  // The first "top" and "a" belong to the walk that was cut off. Resuming lists "a" again but not
  // "top", then tries "root". The folder "done" is absent, so the finished source was left alone.
  EXPECT_EQ(lister.listed(), (std::vector<std::string>{"top", "a", "a", "root"}));
  const auto after = sources();
  EXPECT_EQ(find_source(after, with_checkpoint)->scan_state, "ready");
  EXPECT_EQ(find_source(after, running)->scan_state, "error");
  // The stored error carries the resume wording, while the event checked below carries the plain
  // message.
  EXPECT_EQ(find_source(after, running)->scan_error, "续扫暂停：网络连接失败。下次启动或重试时会从断点继续");
  EXPECT_EQ(find_source(after, finished)->scan_state, "ready");
  EXPECT_EQ(find_source(after, local)->scan_state, "running");  // a local source is never resumed
  EXPECT_EQ(messages(events).front(), "running:检测到未完成扫描，正在从上次进度继续");
  EXPECT_EQ(messages(events).back(), "error:网络连接失败");
  EXPECT_EQ(entries().size(), 2u);
}

// One failing source must not fail the whole refresh: its error is recorded on the source, the
// other is still scanned, and the call returns a snapshot.
TEST_F(ScriptedScan, ScanLibraryRefreshesEverySourceAndRecordsFailures) {
  const std::string good = add(std::string("top"), "顶层");
  const std::string bad = add(std::nullopt, "");
  (void)value_of(scan_library_source_inner(context(), bad, false));
  lister.set_hook([](const std::string& key, std::size_t) -> std::optional<CommandError> {
    if (key == "root") return error("cloud_network_error", "网络连接失败", true);
    return std::nullopt;
  });
  events.clear();
  const LibrarySnapshot snapshot = value_of(scan_library(context()));
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(find_source(snapshot.sources, good)->scan_state, "ready");
  EXPECT_EQ(find_source(snapshot.sources, bad)->scan_state, "error");
  EXPECT_EQ(find_source(snapshot.sources, bad)->scan_error, "网络连接失败");  // never the resume wording
  // One entry is left from the earlier scan of the failing source, and two come from the good one.
  EXPECT_EQ(snapshot.entries.size(), 3u);                                     // the failing source keeps its entry
  EXPECT_FALSE(has_cloud_scan_checkpoint(location().data_folder, good));
  EXPECT_TRUE(has_cloud_scan_checkpoint(location().data_folder, bad));

  (void)value_of(remove_library_source(location(), good));
  (void)value_of(remove_library_source(location(), bad));
  EXPECT_FALSE(has_cloud_scan_checkpoint(location().data_folder, bad));
  EXPECT_EQ(failure_of(scan_library(context())).message, "请先添加本地或 115 网盘目录");
}

class CheckpointFiles : public ScriptedScan {
 protected:
  // Must agree with the source that add creates for "top", because a checkpoint is only accepted
  // for the same root and root id.
  LibrarySource source() {
    LibrarySource top;
    top.id = "cloud115:top";
    top.name = top.root = "顶层";
    top.root_id = "top";
    top.source_type = std::string(kSourceCloud);
    return top;
  }
  fs::path base() { return cloud_scan_checkpoint_path(location().data_folder, source().id); }
  fs::path journal() { return fs::path(base()).replace_extension(".journal"); }
  std::optional<CloudScanState> read() {
    return value_of(read_cloud_scan_checkpoint(location().data_folder, source()));
  }
  CloudScanState started() {
    CloudScanState state;
    state.pending = {{"top", "顶层"}};
    state.started_at = 7;
    return state;
  }
};

// Follows one checkpoint through a base, a journal line, a line cut off halfway, a journal that
// belongs to an older base, and finally a damaged line. The state is built by hand, so the
// replayed result has something independent to match.
TEST_F(CheckpointFiles, JournalReplaysFinishedFoldersAndDropsACutOffLine) {
  CloudScanCheckpointWriter writer(location().data_folder, source());
  CloudScanState state = started();
  ASSERT_FALSE(writer.write(state));
  EXPECT_EQ(read(), state);
  const CloudMedia media{"f1", "One.mkv", "cloud://f1", "顶层", 5, "pc", "top", std::nullopt};
  state.pending = {{"a", "顶层/甲"}};
  state.visited = {"top"};
  state.files = {media};
  // The line holds only what finishing "top" added, namely the queued folder and the file found;
  // the full state goes along as the second argument.
  ASSERT_FALSE(writer.append({"top", {{"a", "顶层/甲"}}, {media}}, state));
  EXPECT_EQ(read(), state);

  // A line cut off by a crash is dropped: that folder is listed again.
  ovidra::testing::write_test_file(journal(), *ovidra::testing::read_test_file(journal()) + R"({"folder":"a","que)");
  EXPECT_EQ(read(), state);
  // A journal of an older base is not replayed onto a newer one.
  const std::string old_journal = *ovidra::testing::read_test_file(journal());
  ASSERT_FALSE(writer.write(state));
  ovidra::testing::write_test_file(journal(), old_journal);
  EXPECT_EQ(read(), state);
  // A damaged line inside the journal spoils the checkpoint: it is deleted.
  ASSERT_FALSE(writer.write(state));
  const std::string header = *ovidra::testing::read_test_file(journal());
  // Unlike the cut-off line above, this one is complete and ends with a newline, but it names a
  // folder that the queue does not hold. It cannot be put down to an interrupted write.
  ovidra::testing::write_test_file(journal(), header + "{\"folder\":\"zzz\",\"queued\":[],\"files\":[]}\n");
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_FALSE(fs::exists(base()));
  EXPECT_FALSE(fs::exists(journal()));
  // Clearing a checkpoint that is already gone counts as success.
  EXPECT_FALSE(clear_cloud_scan_checkpoint(location().data_folder, source().id));
}

// A record may be an object with its keys in any order, or an array of its values in field order.
TEST_F(CheckpointFiles, RecordsReadAsObjectsOrArrays) {
  const CloudMedia full{"f1", "One.mkv", "cloud://f1", "顶层", 5, "pc", "top", "http://t/1.jpg"};
  const CloudMedia bare{"f2", "Two.mkv", "cloud://f2", "顶层", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // An object may leave out optional keys and carry unknown ones. An array must have all eight
  // places, with null for an absent optional value, so seven are refused. A null or missing path
  // and a size of -1 are refused in both or either form.
  const std::pair<const char*, std::optional<CloudMedia>> cases[] = {
      {R"({"thumbnail":"http://t/1.jpg","id":"f1","name":"One.mkv","path":"cloud://f1","directory":"顶层",)"
       R"("size":5,"pickCode":"pc","parentId":"top","extra":1})",
       full},
      {R"(["f1","One.mkv","cloud://f1","顶层",5,"pc","top","http://t/1.jpg"])", full},
      {R"(["f2","Two.mkv","cloud://f2","顶层",null,null,null,null])", bare},
      {R"({"id":"f2","name":"Two.mkv","path":"cloud://f2","directory":"顶层"})", bare},
      {R"(["f2","Two.mkv","cloud://f2","顶层",null,null,null])", std::nullopt},
      {R"(["f2","Two.mkv",null,"顶层",null,null,null,null])", std::nullopt},
      {R"(["f2","Two.mkv","cloud://f2","顶层",-1,null,null,null])", std::nullopt},
      {R"({"id":"f2","name":"Two.mkv","directory":"顶层"})", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(cloud_media_from_json(*json::parse_strict(text)), expected) << text;
  }

  // The queue's records through the checkpoint file.
  CloudScanCheckpointWriter writer(location().data_folder, source());
  ASSERT_FALSE(writer.write(started()));
  std::string text = *ovidra::testing::read_test_file(base());
  const std::string object = R"({
      "parentId": "top",
      "directory": "顶层"
    })";
  // The search depends on the exact indentation the writer uses. Without this check, a changed
  // layout would make replace throw instead of showing the text.
  ASSERT_NE(text.find(object), std::string::npos) << text;
  text.replace(text.find(object), object.size(), R"(["top", "顶层"], [null, "顶层/乙"])");
  ovidra::testing::write_test_file(base(), text);
  CloudScanState expected = started();
  expected.pending.push_back({std::nullopt, "顶层/乙"});
  EXPECT_EQ(read(), expected);
}

TEST_F(CheckpointFiles, ForeignOrDamagedBasesAreDeleted) {
  CloudScanCheckpointWriter writer(location().data_folder, source());
  ASSERT_FALSE(writer.write(started()));
  const std::string good = *ovidra::testing::read_test_file(base());
  // Starts from the intact text each time, so each case has exactly one change. The searched text
  // must be present, or replace throws.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  for (const std::string& bad :
       {replaced("\"version\": 1", "\"version\": 2"), replaced("\"version\": 1", "\"version\": 300"),
        replaced("\"root\": \"顶层\"", "\"root\": \"别处\""), replaced("\"rootId\": \"top\"", "\"rootId\": null"),
        good.substr(0, 20)}) {
    // Written anew for each case, since reading a bad base deletes it.
    ovidra::testing::write_test_file(base(), bad);
    EXPECT_EQ(read(), std::nullopt) << bad;
    EXPECT_FALSE(fs::exists(base()));
  }
  // The walk then starts afresh from the source's folder.
  ovidra::testing::write_test_file(base(), good.substr(0, 20));
  (void)add(std::string("top"), "顶层");
  EXPECT_EQ(value_of(scan_library_source_inner(context(), "cloud115:top", false)).entries.size(), 2u);
  EXPECT_EQ(lister.listed(), (std::vector<std::string>{"top", "a"}));
}

TEST_F(CheckpointFiles, TopFolderSourceStartsAtRootAndGrowsLinearly) {
  const std::string id = add(std::nullopt, "");
  LibrarySource top = sources()[0];
  lister.set_hook([&](const std::string&, std::size_t call) -> std::optional<CommandError> {
    // Before the first folder is listed there is already a checkpoint with that folder in its
    // queue, so a scan killed this early can be resumed. An absent folder id is kept as null, not
    // as "root".
    if (call == 1) {
      const auto first = value_of(read_cloud_scan_checkpoint(location().data_folder, top));
      EXPECT_EQ(first->pending, (std::deque<CloudScanDirectory>{{std::nullopt, "115生活根目录"}}));
    }
    return std::nullopt;
  });
  EXPECT_EQ(value_of(scan_library_source_inner(context(), id, false)).entries.size(), 1u);
  EXPECT_EQ(lister.listed(), std::vector<std::string>{"root"});

  // The bytes a walk writes grow with the tree, not with its square.
  const auto walk_bytes = [&](std::size_t folders) {
    ScriptedLister tree;
    tree.build_tree(folders, 10);
    LibrarySource source = this->source();
    const auto walked = value_of(scan_cloud_source(tree, nullptr, location().data_folder / "walks", source));
    EXPECT_EQ(walked.files.size(), folders * 10);
    // Both walks use the same source id and folder, so a checkpoint left by the small tree could
    // be resumed by the large one.
    EXPECT_FALSE(clear_cloud_scan_checkpoint(location().data_folder / "walks", source.id));
    return walked.checkpoint_bytes;
  };
  const std::uint64_t small = walk_bytes(40);
  const std::uint64_t large = walk_bytes(400);
  // Ten times the folders should cost about ten times the bytes. Rewriting the whole state after
  // each folder would cost nearer a hundred times, so a limit of 15 tells the two apart and leaves
  // room for fixed costs.
  EXPECT_LT(large, small * 15);
}

}  // namespace
}  // namespace ovidra::library
