#include "local/scan/source_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "common/files/atomic_write.h"
#include "common/json/writer.h"
#include "local/catalog/catalog_commands.h"
#include "local/media/stable_id.h"
#include "testing/support/full_pool.h"
#include "testing/support/recording_emitter.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::local {
namespace {

namespace fs = std::filesystem;
using ovidra::testing::read_test_file;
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

// Long enough for the sort to run in stretches on several threads: names that differ only in
// letter case, in many folders, keep their walk order among themselves.
TEST_F(SourceScanTest, ALongScanSortsStablyAcrossItsStretches) {
  std::vector<std::string> walk_order;
  for (int folder = 0; folder < 250; ++folder) {
    const std::string name = std::to_string(1000 + folder) + "/";
    // Within a folder the raw byte order puts "E" before "e".
    for (const char* first : {"E", "e"}) {
      for (int i = 0; i < 10; ++i) walk_order.push_back(name + first + "p" + std::to_string(i) + ".mkv");
    }
  }
  for (const std::string& relative : walk_order) write_test_file(tree / relative, "x");
  std::vector<std::string> expected = walk_order;
  std::stable_sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    const auto key = [](std::string name) {
      name.erase(0, name.find('/') + 1);
      std::transform(name.begin(), name.end(), name.begin(), [](char c) { return c == 'E' ? 'e' : c; });
      return name;
    };
    return key(a) < key(b);
  });

  const LocalCatalog catalog = std::get<LocalCatalog>(scan(add(tree.path())));
  std::vector<std::string> sorted;
  for (const LocalMediaEntry& entry : catalog.entries) sorted.push_back(entry.relative_path);
  EXPECT_EQ(sorted, expected);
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

// The stored file and the reply, byte for byte, against objects built here key by key and laid out
// by the JSON library's own two-space and compact forms (which match ours for these texts). Names
// cover the ASCII and the full Unicode lower-casing of the order, equal keys across two sources, and
// the escapes of the written form.
TEST_F(SourceScanTest, StoredCatalogAndReplyAreExactText) {
  struct File {
    const char* source;  // "a", scanned first, or "b"
    std::string relative;
    std::string file_name;
    std::string catalog_relative;
    const char* media_type;
    // The path below the root as the catalog's "path" holds it, when not `catalog_relative`.
    std::string path_tail = {};
  };
  // In the expected catalog order.
  const std::vector<File> files = {
      {"b", "back\\slash.mkv", "back\\slash.mkv", "back/slash.mkv", "video", "back\\slash.mkv"},
      {"b", "ctl\x01\x7f.mkv", "ctl\x01\x7f.mkv", "ctl\x01\x7f.mkv", "video"},
      {"a", "file.mkv", "file.mkv", "file.mkv", "video"},
      {"b", "zz/File.mkv", "File.mkv", "zz/File.mkv", "video"},
      {"b", "i.flac", "i.flac", "i.flac", "audio"},
      {"b", "Ia.MP3", "Ia.MP3", "Ia.MP3", "audio"},
      {"b", "sub/\xC4\xB0.mkv", "\xC4\xB0.mkv", "sub/\xC4\xB0.mkv", "video"},  // İ lower-cases to i + U+0307
      {"b", "quote\".mkv", "quote\".mkv", "quote\".mkv", "video"},
      {"b", "tab\t.mkv", "tab\t.mkv", "tab\t.mkv", "video"},
      {"a", "Zed.mkv", "Zed.mkv", "Zed.mkv", "video"},
      {"b", "\xE1\xBA\x9Eig.mkv", "\xE1\xBA\x9Eig.mkv", "\xE1\xBA\x9Eig.mkv", "video"},  // ẞ lower-cases to ß
      {"b", "\xC3\x89mile.mkv", "\xC3\x89mile.mkv", "\xC3\x89mile.mkv", "video"},
      {"b", "\xCE\x91\xCE\xA3.mkv", "\xCE\x91\xCE\xA3.mkv", "\xCE\x91\xCE\xA3.mkv", "video"},  // final sigma
      {"b", "bad\xFF.mkv", "未命名媒体", "bad\xEF\xBF\xBD.mkv", "video"},
  };
  fs::create_directories(tree / "a");
  fs::create_directories(tree / "b");
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path path = tree / files[i].source / files[i].relative;
    write_test_file(path, std::string(i + 1, 'x'));
    const timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000 + static_cast<time_t>(i), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  const LocalSource a = add(tree / "a");
  ASSERT_TRUE(std::holds_alternative<LocalCatalog>(scan(a)));
  clock.advance(std::chrono::seconds(5));
  const LocalSource b = add(tree / "b");
  std::string reply_text;
  const LocalCatalog catalog = std::get<LocalCatalog>(scan_local_source(data.path(), events, b.id, clock, &reply_text));

  json::Value entries = json::Value::array();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const File& file = files[i];
    const bool in_a = file.source == std::string("a");
    const std::string path =
        (in_a ? a.root : b.root) + "/" + (file.path_tail.empty() ? file.catalog_relative : file.path_tail);
    json::Value entry = json::Value::object();
    entry["id"] = media_id(path);
    entry["sourceId"] = in_a ? a.id : b.id;
    entry["fileName"] = file.file_name;
    entry["relativePath"] = file.catalog_relative;
    entry["path"] = path;
    entry["mediaType"] = file.media_type;
    entry["size"] = i + 1;
    entry["modifiedAt"] = 1'600'000'000 + i;
    entry["lastSeenAt"] = in_a ? 1'700'000'000 : 1'700'000'005;
    entry["isAvailable"] = true;
    entries.push_back(entry);
  }
  json::Value sources = json::Value::array();
  for (const auto& [source, scanned, count] : {std::tuple{a, 1'700'000'000, 2}, std::tuple{b, 1'700'000'005, 12}}) {
    json::Value record = json::Value::object();
    record["id"] = source.id;
    record["name"] = source.name;
    record["root"] = source.root;
    record["addedAt"] = source.added_at;
    record["scanState"] = "ready";
    record["scanError"] = nullptr;
    record["lastScanAt"] = scanned;
    record["itemCount"] = count;
    sources.push_back(record);
  }
  EXPECT_EQ(read_test_file(data / kEntriesFile), entries.dump(2));
  EXPECT_EQ(read_test_file(data / kSourcesFile), sources.dump(2));
  const json::Value reply = {{"sources", sources}, {"entries", entries}};
  EXPECT_EQ(json::write_compact(to_json(catalog)), reply.dump());
  EXPECT_EQ(reply_text, reply.dump());
}

// The entries file is read while the walk runs; a change made to it meanwhile (here by another
// writer, once the walk has found its first file and the early read is long done) is not lost.
TEST_F(SourceScanTest, EntriesChangedDuringTheWalkAreKept) {
  class ChangingEmitter final : public events::EventEmitter {
   public:
    explicit ChangingEmitter(fs::path data) : data_(std::move(data)) {}
    void emit_all(std::string_view, const json::Value& payload) override {
      if (payload["state"] != "running" || payload["scanned"] != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const CatalogLock lock(data_);
      auto entries = std::get<std::vector<LocalMediaEntry>>(read_entries(data_));
      LocalMediaEntry extra;
      extra.id = media_id("/elsewhere/extra.mkv");
      extra.source_id = "local-source:0123456789abcdef";
      extra.file_name = "extra.mkv";
      extra.relative_path = "extra.mkv";
      extra.path = "/elsewhere/extra.mkv";
      extra.media_type = "video";
      entries.push_back(extra);
      ASSERT_FALSE(write_entries(data_, entries));
    }
    void emit_to(std::string_view, std::string_view, const json::Value&) override {}

   private:
    fs::path data_;
  };
  write_test_file(tree / "a.mkv", "x");
  write_test_file(tree / "z.mkv", "x");
  const LocalSource source = add(tree.path());
  ASSERT_TRUE(std::holds_alternative<LocalCatalog>(scan(source)));

  ChangingEmitter changing(data.path());
  const LocalCatalog catalog = std::get<LocalCatalog>(scan_local_source(data.path(), changing, source.id, clock));
  std::vector<std::string> names;
  for (const auto& entry : catalog.entries) names.push_back(entry.file_name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.mkv", "extra.mkv", "z.mkv"}));
  EXPECT_EQ(std::get<std::vector<LocalMediaEntry>>(read_entries(data.path())), catalog.entries);
}

// A sub-folder that cannot be listed (no permission, a path too long to open) is skipped, also on
// the first scan: the rest of the source is listed, what the folder held before stays, and the
// source says how many folders it skipped. A root that cannot be listed still fails the scan.
TEST_F(SourceScanTest, UnlistableSubfolderIsSkippedAndKeepsItsEntries) {
  write_test_file(tree / "a.mkv", "x");
  write_test_file(tree / "locked/b.mkv", "x");
  const LocalSource source = add(tree.path());
  const auto entry_names = [&] {
    std::vector<std::string> names;
    const LocalCatalog catalog = std::get<LocalCatalog>(snapshot(data.path()));
    for (const auto& entry : catalog.entries) names.push_back(entry.file_name);
    return names;
  };
  {
    const InjectedListingFault fault(tree / "locked");
    const LocalCatalog first = std::get<LocalCatalog>(scan(source));
    EXPECT_EQ(entry_names(), std::vector<std::string>{"a.mkv"});
    EXPECT_EQ(first.sources[0].scan_state, "ready");
    EXPECT_EQ(first.sources[0].scan_error, "1 个子目录无法读取，已跳过");
    EXPECT_EQ(progress().back()["state"], "completed");
  }
  ASSERT_EQ(std::get<LocalCatalog>(scan(source)).entries.size(), 2u);
  {
    const InjectedListingFault fault(tree / "locked");
    ASSERT_TRUE(std::holds_alternative<LocalCatalog>(scan(source)));
    EXPECT_EQ(entry_names(), (std::vector<std::string>{"a.mkv", "b.mkv"}));
  }
  {
    const InjectedListingFault fault(tree.path());
    const auto failed = scan(source);
    ASSERT_TRUE(std::holds_alternative<CommandError>(failed));
    EXPECT_EQ(std::get<CommandError>(failed).code, "local_scan_failed");
    EXPECT_EQ(std::get<LocalCatalog>(snapshot(data.path())).sources[0].scan_error, "本地目录读取失败，请检查访问权限");
    EXPECT_EQ(entry_names(), (std::vector<std::string>{"a.mkv", "b.mkv"}));
  }
}

// A real chain of folders whose full path is longer than any call may open (PATH_MAX), made and
// removed through descriptors; the walk lists what it can open and skips the rest.
TEST_F(SourceScanTest, AFolderTooDeepToOpenIsSkipped) {
  write_test_file(tree / "a.mkv", "x");
  const std::string part(200, 'd');
  constexpr int kLevels = 22;  // 22 × 201 bytes: beyond 4096
  std::vector<int> chain{::open(tree.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  for (int level = 0; level < kLevels; ++level) {
    ASSERT_EQ(::mkdirat(chain.back(), part.c_str(), 0755), 0) << level;
    chain.push_back(::openat(chain.back(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(chain.back(), 0) << level;
  }
  const int video = ::openat(chain.back(), "deep.mkv", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(video, 0);
  ::close(video);

  const LocalSource source = add(tree.path());
  const auto scanned = scan(source);
  ASSERT_TRUE(std::holds_alternative<LocalCatalog>(scanned)) << std::get<CommandError>(scanned).message;
  EXPECT_EQ(std::get<LocalCatalog>(scanned).entries.size(), 1u);
  EXPECT_EQ(std::get<LocalCatalog>(scanned).sources[0].scan_error, "1 个子目录无法读取，已跳过");

  // Removed the way it was made, deepest first, so the folder's own clean-up finds short paths.
  (void)::unlinkat(chain.back(), "deep.mkv", 0);
  for (std::size_t at = chain.size() - 1; at > 0; --at) {
    ::close(chain[at]);
    (void)::unlinkat(chain[at - 1], part.c_str(), AT_REMOVEDIR);
  }
  ::close(chain[0]);
}

// A source removed while it is walked stays removed, whenever in the walk the removal lands (the
// walk's own progress events run the real removal, so each round lands at a known point): no entry
// of it is left, and none after a restart either.
TEST_F(SourceScanTest, ASourceRemovedDuringTheWalkLeavesNoEntries) {
  class RemovingEmitter final : public RecordingEmitter {
   public:
    RemovingEmitter(fs::path data, std::string id, std::uint64_t at)
        : data_(std::move(data)), id_(std::move(id)), at_(at) {}
    void emit_all(std::string_view event, const json::Value& payload) override {
      RecordingEmitter::emit_all(event, payload);
      if (payload["state"] == "running" && payload["scanned"] == at_) {
        removed_ = std::holds_alternative<LocalCatalog>(remove_sources(data_, {id_}));
      }
    }
    bool removed_ = false;

   private:
    fs::path data_;
    std::string id_;
    std::uint64_t at_;
  };
  for (int i = 0; i < 200; ++i)
    write_test_file(tree / ("d" + std::to_string(i % 8)) / ("v" + std::to_string(i) + ".mkv"), "x");
  write_test_file(tree / "other.mkv", "x");
  const std::uint64_t steps[] = {1, 25, 50, 75, 100, 125, 150, 175, 200};
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const LocalSource source = add(tree.path());
    if (round % 2 == 1) {  // a rescan, not the first
      ASSERT_TRUE(std::holds_alternative<LocalCatalog>(scan(source)));
    }
    RemovingEmitter removing(data.path(), source.id, steps[round % 9]);
    (void)scan_local_source(data.path(), removing, source.id, clock);
    ASSERT_TRUE(removing.removed_);
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) {
        ASSERT_FALSE(settle_interrupted_scans(data.path()));
      }
      const LocalCatalog catalog = std::get<LocalCatalog>(snapshot(data.path()));
      EXPECT_TRUE(catalog.entries.empty()) << catalog.entries.size() << " orphans, pass " << pass;
      EXPECT_TRUE(catalog.sources.empty());
    }
  }
}

// Fails every write of `target` from the walk's first progress event on, so the source is marked
// "running" first.
class FaultAfterFirstProgress : public RecordingEmitter {
 public:
  explicit FaultAfterFirstProgress(fs::path target) : target_(std::move(target)) {}
  void emit_all(std::string_view event, const json::Value& payload) override {
    if (!fault_) fault_.emplace(target_);
    RecordingEmitter::emit_all(event, payload);
  }

 private:
  fs::path target_;
  std::optional<files::InjectedWriteFault> fault_;
};

// The two catalog files are put in place together after the walk: when the entries file's write
// fails nothing changes, when only the sources file's fails the new entries stay; either way the
// command rejects, no "completed" goes out and no temporary is left. The source is marked "error"
// where the sources file can still be written; where it cannot, it stays "running" until the next
// start settles it.
TEST_F(SourceScanTest, AFailedWriteAfterTheWalkKeepsWhatWasPutInPlace) {
  write_test_file(tree / "a.mkv", "x");
  const LocalSource source = add(tree.path());
  ASSERT_EQ(std::get<LocalCatalog>(scan(source)).entries.size(), 1u);
  write_test_file(tree / "b.mkv", "x");
  const struct {
    const char* file;
    std::size_t entries_after;
    const char* state;
  } cases[] = {{kEntriesFile, 1, "error"}, {kSourcesFile, 2, "running"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    {
      FaultAfterFirstProgress faulty(data / c.file);
      const auto failed = scan_local_source(data.path(), faulty, source.id, clock);
      ASSERT_TRUE(std::holds_alternative<CommandError>(failed));
      EXPECT_EQ(std::get<CommandError>(failed),
                local_error("local_storage_write_failed", "本地媒体索引保存失败", true));
      const LocalCatalog catalog = std::get<LocalCatalog>(snapshot(data.path()));
      EXPECT_EQ(catalog.entries.size(), c.entries_after);
      EXPECT_EQ(catalog.sources[0].scan_state, c.state);
      for (const auto& event : faulty.events_named(kScanProgressEvent)) EXPECT_NE(event.payload["state"], "completed");
      for (const auto& file : fs::directory_iterator(data.path()))
        EXPECT_EQ(file.path().filename().string().find(".tmp."), std::string::npos) << file.path();
    }
    // The next start: no source is left "running".
    ASSERT_FALSE(settle_interrupted_scans(data.path()));
    const LocalSource settled = std::get<LocalCatalog>(snapshot(data.path())).sources[0];
    EXPECT_EQ(settled.scan_state, "error");
    EXPECT_EQ(settled.scan_error,
              c.state == std::string("error") ? "本地媒体索引保存失败" : "上次扫描没有完成，请重新扫描");
  }
  EXPECT_EQ(std::get<LocalCatalog>(scan(source)).sources[0].scan_state, "ready");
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

// The walk's own order, before the catalog sorts it: each folder's names in byte order, a sub-folder
// walked where its name falls among its folder's files. Progress names the file each step counted,
// and a folder that cannot be listed ends the walk after what came before it was announced.
TEST_F(SourceScanTest, TheWalkGoesDepthFirstAndAnnouncesFilesInItsOrder) {
  std::vector<std::string> order = {"A.mkv", "b/1.mkv", "b/c/2.mkv", "b/z.mkv", "d.mkv"};
  for (int i = 0; i < 30; ++i) order.push_back("e/n" + std::to_string(10 + i) + ".mkv");
  order.insert(order.end(), {"f.mkv", "g/x.mkv", "h.mkv"});
  for (const std::string& relative : order) write_test_file(tree / relative, "x");
  write_test_file(tree / "b/notes.txt", "x");
  fs::create_directories(tree / "b/empty");
  LocalSource source;
  source.id = "local-source:walk";
  source.root = tree.path().string();

  const auto walked = scan_source(events, source, clock);
  std::vector<std::string> found;
  for (const LocalMediaEntry& entry : std::get<0>(walked)) found.push_back(entry.relative_path);
  EXPECT_EQ(found, order);
  const std::vector<json::Value> sent = progress();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["currentPath"], (tree / order[0]).string());
  EXPECT_EQ(sent[1]["scanned"], 25);
  EXPECT_EQ(sent[1]["currentPath"], (tree / order[24]).string());

  events.clear();
  const InjectedListingFault fault(tree / "g");
  const auto failed = scan_source(events, source, clock);
  EXPECT_EQ(std::get<CommandError>(failed).code, "local_scan_failed");
  ASSERT_EQ(progress().size(), 2u);
  EXPECT_EQ(progress()[1]["currentPath"], (tree / order[24]).string());
}

// With every blocking-pool thread taken no listing helper starts: the walk lists each folder itself
// and finds what it finds with helpers, in the same order.
TEST_F(SourceScanTest, TheWalkFinishesAloneWhenNoPoolThreadIsFree) {
  const std::vector<std::string> order = {"a/b/1.mkv", "a/b/c/2.mkv", "a/d.mkv", "e/3.mkv", "f.mkv", "g/h/4.mkv"};
  for (const std::string& relative : order) write_test_file(tree / relative, "x");
  LocalSource source;
  source.id = "local-source:alone";
  source.root = tree.path().string();

  const auto with_helpers = std::get<0>(scan_source(events, source, clock));
  std::vector<LocalMediaEntry> alone;
  {
    const ovidra::testing::FullPool full(runtime::blocking_pool());
    alone = std::get<0>(scan_source(events, source, clock));
  }
  std::vector<std::string> found;
  for (const LocalMediaEntry& entry : alone) found.push_back(entry.relative_path);
  EXPECT_EQ(found, order);
  EXPECT_EQ(alone, with_helpers);
}

TEST_F(SourceScanTest, UnknownSourceIsMissing) {
  const auto outcome = scan_local_source(data.path(), events, "local-source:0000000000000000", clock);
  EXPECT_EQ(std::get<CommandError>(outcome).code, "local_source_missing");
  EXPECT_TRUE(progress().empty());
}

}  // namespace
}  // namespace ovidra::local
