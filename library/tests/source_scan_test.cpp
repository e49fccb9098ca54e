/*
 * Scans a real temporary folder into a library store and checks the resulting entries, source
 * records and progress events. The fixture writes the tree; a test then adds it as a source and
 * scans it through a context that joins the store location, the set of running scans and the event
 * recorder. Entries persist in the store between scans, so several tests change the files or the
 * stored entries and scan again to see what is kept, refreshed or dropped. The last two tests call
 * the sidecar and merge rules directly, without a folder.
 */
#include "library/scan/source_scan.h"

#include <gtest/gtest.h>

#include "common/files/folder_walk.h"
#include "common/json/writer.h"
#include "library/scan/local_walk.h"
#include "platform/keychain/memory_secret_store.h"
#include "testing/support/recording_emitter.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;
using testing::write_test_file;

// The store's "data" folder lies beside "Movies" and not inside it, so a scan does not walk over
// the store's own files.
class SourceScanTest : public ::testing::Test {
 protected:
  // Seven of these files are videos, counting "._hidden.mkv" and the extra. The counts of 7 in the
  // tests below rest on this list, so adding a video here means changing them.
  void SetUp() override {
    // A film with sidecars, a series with seasons and specials, an extra, a link and a non-video.
    for (const char* file :
         {"Blue.Harbor.2019.1080p.mkv", "Blue.Harbor.2019.1080p.en.srt", "blue.harbor.2019.1080p-poster.jpg",
          "Blue.Harbor.2019.1080p.nfo", "notes.txt", "Show/Season 1/Show.S01E01.mkv", "Show/Season 1/Show.S01E02.mkv",
          "Show/Specials/Show.S00E01.mkv", "Show/Extras/Making.Of.mp4", "Show/folder.jpg", "apple.mkv",
          "._hidden.mkv"}) {
      // One byte of content, which is the size the first scan is expected to report.
      write_test_file(media() / file, "x");
    }
    // The link points at a real video, so following it would give an eighth entry; the expected
    // names leave it out.
    fs::create_symlink(media() / "apple.mkv", media() / "link.mkv");
    write_test_file(media() / "Show/Season 1/tvshow.nfo", "<tvshow><title>海港</title><year>2019</year></tvshow>");
  }

  fs::path media() const { return root_.path() / "Movies"; }
  // A fresh location on each call still names the same folder and secret store, so a new
  // LibraryStore sees what an earlier one wrote. The fixture keeps ownership of the secrets.
  StoreLocation location() { return {root_.path() / "data", &secrets_}; }
  ScanContext context() { return {location(), scans_, &events_}; }

  // Adds the path with blanks around it and a trailing slash, yet returns an id without them.
  // Tests that scan by this id therefore also rely on the path being cleaned when it is added.
  std::string add_source() {
    auto added = add_local_library_source(location(), "  " + media().string() + "/ ");
    EXPECT_TRUE(std::holds_alternative<LibrarySnapshot>(added));
    return "local:" + media().string();
  }

  template <class T>
  static T value(Outcome<T> outcome) {
    // Records the failure without stopping the test and then hands back a default T. Callers that
    // go on to index into the result can meet an empty one.
    if (auto* failure = std::get_if<CommandError>(&outcome)) ADD_FAILURE() << failure->code << " " << failure->message;
    return std::holds_alternative<T>(outcome) ? std::get<T>(std::move(outcome)) : T{};
  }

  testing::TempFolder root_{"library-scan"};
  keychain::MemorySecretStore secrets_;
  // Shared by the contexts a test creates, which is how one scan can see that another holds the
  // same source.
  ScanSet scans_ = std::make_shared<runtime::Poisonable<std::set<std::string>>>();
  testing::RecordingEmitter events_;
};

TEST_F(SourceScanTest, LocalTreeScansIntoSortedEntriesWithEvents) {
  const std::string id = add_source();
  const LibrarySnapshot snapshot = value(scan_library_source_inner(context(), id, false));
  std::vector<std::string> names;
  for (const LibraryEntry& entry : snapshot.entries) names.push_back(entry.file_name);
  // The order goes by file name without regard to case: "apple" comes before "Blue". Folders do
  // not count, so S00E01 from Specials precedes S01E01 from Season 1.
  EXPECT_EQ(names, (std::vector<std::string>{"._hidden.mkv", "apple.mkv", "Blue.Harbor.2019.1080p.mkv", "Making.Of.mp4",
                                             "Show.S00E01.mkv", "Show.S01E01.mkv", "Show.S01E02.mkv"}));
  // An entry id is the source id, a "|" and the full path.
  const LibraryEntry* film = find_entry(snapshot.entries, id + "|" + (media() / "Blue.Harbor.2019.1080p.mkv").string());
  ASSERT_NE(film, nullptr);
  EXPECT_EQ(film->directory, "Movies");
  EXPECT_EQ(film->metadata.sidecar_subtitles,
            std::vector<std::string>{(media() / "Blue.Harbor.2019.1080p.en.srt").string()});
  // The poster's name differs from the video's in case. It still matches, and the path keeps the
  // spelling found on disk.
  EXPECT_EQ(film->poster_url, (media() / "blue.harbor.2019.1080p-poster.jpg").string());
  EXPECT_EQ(film->metadata.locked_fields, std::vector<std::string>{"poster"});
  EXPECT_EQ(film->metadata.nfo_path, (media() / "Blue.Harbor.2019.1080p.nfo").string());
  EXPECT_EQ(film->metadata.technical.resolution, "1080P");
  EXPECT_EQ(film->size, 1u);
  for (const LibraryEntry& entry : snapshot.entries) {
    if (entry.file_name == "Show.S01E01.mkv") {
      EXPECT_EQ(entry.directory, "Show/Season 1");
      // The NFO beside the episode fills and locks it.
      EXPECT_EQ(entry.title, "海港");
      EXPECT_EQ(entry.kind, "电视剧");
      // The NFO also holds a year, but the title is the sole locked field. There is no poster lock
      // either, although Show/folder.jpg lies one folder up.
      EXPECT_EQ(entry.metadata.locked_fields, std::vector<std::string>{"title"});
      EXPECT_EQ(entry.scrape_state, "matched");
    }
    if (entry.file_name == "Making.Of.mp4") {
      EXPECT_EQ(entry.metadata.extra_type, "其他附加内容");
    }
  }
  ASSERT_EQ(snapshot.sources.size(), 1u);
  EXPECT_EQ(snapshot.sources[0].scan_state, "ready");
  EXPECT_EQ(snapshot.sources[0].scrape_total, 7u);

  const auto recorded = events_.events();
  // One event at the start and one at the end. The first goes out before anything is read, so it
  // shows the root as the one queued directory and no media found.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(json::write_compact(recorded[0].payload),
            R"({"sourceId":")" + id +
                R"(","sourceName":"Movies","state":"running","directoriesVisited":0,)"
                R"("directoriesQueued":1,"mediaFound":0,"currentDirectory":")" +
                media().string() + R"(","message":"正在准备读取文件源"})");
  EXPECT_EQ(recorded[1].payload["state"], "completed");
  EXPECT_EQ(recorded[1].payload["mediaFound"], 7);
  EXPECT_EQ(recorded[1].payload["message"], "扫描完成，发现 7 个视频文件");
  // The scan must take its id out of the set when it ends, or the next scan of this source would
  // be refused as busy.
  EXPECT_TRUE(scans_->lock()->empty());
}

TEST_F(SourceScanTest, RescanKeepsMatchesAndLocksAndDropsVanishedFiles) {
  const std::string id = add_source();
  (void)value(scan_library_source_inner(context(), id, false));
  {
    // Imitates a finished match by editing the stored entry. The media role is locked as well,
    // because a plain name like this would otherwise be inferred as "main".
    LibraryStore store(location());
    auto entries = value(store.read_entries());
    for (LibraryEntry& entry : entries) {
      if (entry.file_name != "apple.mkv") continue;
      entry.tmdb_id = 7;
      entry.title = "苹果";
      entry.scrape_state = "matched";
      entry.metadata.media_role = "extra";
      entry.metadata.locked_fields.push_back("mediaRole");
    }
    // The write returns a value when it fails, so a false result means success.
    ASSERT_FALSE(store.write_entries(entries));
  }
  fs::remove(media() / "Show/Season 1/Show.S01E02.mkv");
  // Six bytes replace one, so the size shows whether the rescan took fresh facts while it kept the
  // match.
  write_test_file(media() / "apple.mkv", "bigger");
  const LibrarySnapshot snapshot = value(scan_library_source_inner(context(), id, false));
  EXPECT_EQ(snapshot.entries.size(), 6u);
  const LibraryEntry* apple = find_entry(snapshot.entries, id + "|" + (media() / "apple.mkv").string());
  ASSERT_NE(apple, nullptr);
  EXPECT_EQ(apple->tmdb_id, 7);
  EXPECT_EQ(apple->title, "苹果");
  EXPECT_EQ(apple->scrape_state, "matched");
  EXPECT_EQ(apple->metadata.media_role, "extra");
  EXPECT_EQ(apple->size, 6u);
}

TEST_F(SourceScanTest, UnreadableSubfolderIsSkippedAndReported) {
  const std::string id = add_source();
  (void)value(scan_library_source_inner(context(), id, false));
  fs::remove(media() / "Show/Season 1/Show.S01E02.mkv");
  const LibrarySnapshot snapshot = [&] {
    // The fault has to be in place during the scan, so the scan runs inside the lambda and the
    // fault object is destroyed on return.
    files::ListingFaultForTesting fault(media() / "Show");
    return value(scan_library_source_inner(context(), id, false));
  }();
  // The count still includes S01E02, which was deleted just before: a folder that cannot be listed
  // does not prove that its files are gone.
  EXPECT_EQ(snapshot.entries.size(), 7u);  // the entries under Show are kept
  EXPECT_EQ(snapshot.sources[0].scan_state, "ready");
  // The count is 1 because the walk stops at Show and does not reach the folders below it.
  EXPECT_EQ(snapshot.sources[0].scan_error, "1 个子目录无法读取，已跳过");
}

TEST_F(SourceScanTest, MissingRootFailsAndRecordsTheError) {
  const std::string id = add_source();
  (void)value(scan_library_source_inner(context(), id, false));
  fs::remove_all(media());
  const auto result = scan_library_source_inner(context(), id, false);
  ASSERT_TRUE(std::holds_alternative<CommandError>(result));
  EXPECT_EQ(std::get<CommandError>(result), error("local_scan_failed", "本地目录读取失败", true));
  LibraryStore store(location());
  const auto sources = value(store.read_sources());
  EXPECT_EQ(sources[0].scan_state, "error");
  EXPECT_EQ(sources[0].scan_error, "本地目录读取失败");
  // A missing root must not be taken for an empty folder, which would wipe the seven stored
  // entries.
  EXPECT_EQ(value(store.read_entries()).size(), 7u);
  EXPECT_EQ(events_.events().back().payload["state"], "error");
}

TEST_F(SourceScanTest, BusyGuardAndMissingSource) {
  const std::string id = add_source();
  {
    // Holding the guard marks the source as being scanned. It is released at the end of this
    // block, and the scan after the block succeeds for that reason.
    auto held = begin_library_scan(scans_, id);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ScanGuard>>(held));
    const auto busy = scan_library_source_inner(context(), id, false);
    ASSERT_TRUE(std::holds_alternative<CommandError>(busy));
    EXPECT_EQ(std::get<CommandError>(busy).code, "library_scan_busy");
    EXPECT_TRUE(std::get<CommandError>(busy).retryable);
  }
  EXPECT_TRUE(std::holds_alternative<LibrarySnapshot>(scan_library_source_inner(context(), id, false)));
  const auto missing = scan_library_source_inner(context(), "local:/nowhere", false);
  ASSERT_TRUE(std::holds_alternative<CommandError>(missing));
  EXPECT_EQ(std::get<CommandError>(missing).message, "找不到要扫描的文件源");
  // Comes last because the poisoned set refuses further scans, with a code of its own instead of
  // the busy one.
  scans_->poison_for_testing();
  const auto poisoned = begin_library_scan(scans_, id);
  ASSERT_TRUE(std::holds_alternative<CommandError>(poisoned));
  EXPECT_EQ(std::get<CommandError>(poisoned).code, "library_scan_state_unavailable");
}

TEST_F(SourceScanTest, AddingAndRemovingSources) {
  const std::string id = add_source();
  // The same folder gives the same id, so adding it again leaves one source.
  const LibrarySnapshot again = value(add_local_library_source(location(), media().string()));
  ASSERT_EQ(again.sources.size(), 1u);
  EXPECT_EQ(again.sources[0].name, "Movies");
  const auto file = add_local_library_source(location(), (media() / "apple.mkv").string());
  EXPECT_EQ(std::get<CommandError>(file).code, "local_source_not_directory");
  const auto nowhere = add_local_library_source(location(), (media() / "nope").string());
  EXPECT_EQ(std::get<CommandError>(nowhere).code, "local_source_missing");

  // A blank folder id means the cloud root and a blank name falls back to the default one. The
  // later call with nullopt reaches the same root, so the count stays at two.
  const LibrarySnapshot cloud = value(add_cloud_library_source(location(), std::string(" "), "  "));
  ASSERT_EQ(cloud.sources.size(), 2u);
  EXPECT_EQ(cloud.sources[1].id, "cloud115:root");
  EXPECT_EQ(cloud.sources[1].name, "115生活根目录");
  EXPECT_FALSE(cloud.sources[1].root_id);
  EXPECT_EQ(value(add_cloud_library_source(location(), std::nullopt, "新名字")).sources.size(), 2u);

  (void)value(scan_library_source_inner(context(), id, false));
  const LibrarySnapshot removed = value(remove_library_source(location(), id));
  EXPECT_EQ(removed.sources.size(), 1u);
  // Removing a source takes its entries with it; the cloud source that remains was not scanned and
  // has none.
  EXPECT_TRUE(removed.entries.empty());
  // Nothing brings it back: reading again does not recreate the source.
  {
    LibraryStore store(location());
    (void)value(store.read_entries());
    EXPECT_EQ(value(store.read_sources()).size(), 1u);
  }
  // An unknown id is not an error: the snapshot comes back with the remaining source.
  EXPECT_EQ(value(remove_library_source(location(), "local:/unknown")).sources.size(), 1u);
}

TEST(SidecarRules, SubtitlesPostersAndNfo) {
  const std::string video = "/m/Movie.mkv";
  const std::vector<std::string> siblings = {"/m/Movie.mkv",    "/m/movie_en.srt",     "/m/movie.srt",
                                             "/m/Movie.en.srt", "/m/movie-forced.ASS", "/m/movies.srt"};
  // Case is ignored, but the video's stem must be followed by "." or "-": "movie_en.srt" and
  // "movies.srt" are left out. The result is in byte order, so "M" sorts before "m" and "-" before
  // ".".
  EXPECT_EQ(find_sidecar_subtitles(video, siblings),
            (std::vector<std::string>{"/m/Movie.en.srt", "/m/movie-forced.ASS", "/m/movie.srt"}));
  // A "-poster" name beats the bare stem, and the bare stem beats a folder-wide image, even when
  // folder.jpg is listed first.
  EXPECT_EQ(find_local_sidecar_poster(video, {"/m/folder.jpg", "/m/movie.png", "/m/movie-poster.jpg"}),
            "/m/movie-poster.jpg");
  EXPECT_EQ(find_local_sidecar_poster(video, {"/m/folder.jpg", "/m/movie.png"}), "/m/movie.png");
  EXPECT_EQ(find_local_sidecar_poster(video, {"/m/poster.webp", "/m/folder.jpg"}), "/m/poster.webp");
  EXPECT_FALSE(find_local_sidecar_poster(video, {"/m/movie.gif"}));
  // "movie.nfo" is accepted beside a video of another name, while an unrelated "other.nfo" is not.
  EXPECT_EQ(find_local_nfo("/m/Film.mkv", {"/m/movie.nfo", "/m/Film.NFO"}), "/m/movie.nfo");
  EXPECT_FALSE(find_local_nfo("/m/Film.mkv", {"/m/other.nfo"}));
}

TEST(EntryMerge, KeepsStoredMatchAndTakesFreshFacts) {
  LibraryEntry stored;
  stored.id = "s|/m/a.mkv";
  stored.title = "已匹配";
  stored.tmdb_id = 3;
  stored.scrape_state = "matched";
  stored.added_at = 5;
  stored.metadata.sidecar_subtitles = {"/m/a.srt"};
  stored.metadata.locked_fields = {"poster", "technical"};
  stored.metadata.technical.resolution = "4K";
  LibraryEntry fresh = stored;
  fresh.title = "a.mkv";
  fresh.tmdb_id.reset();
  fresh.scrape_state = "pending";
  fresh.added_at = 9;
  fresh.size = 10;
  // Clears the copied locks and subtitles, so whatever the merged entry has of them must come from
  // the stored one.
  fresh.metadata = default_metadata();
  fresh.metadata.technical.resolution = "720P";
  fresh.metadata.sidecar_poster = "/m/a.jpg";
  const LibraryEntry merged = merge_entry(stored, fresh);
  EXPECT_EQ(merged.title, "已匹配");
  EXPECT_EQ(merged.tmdb_id, 3);
  EXPECT_EQ(merged.scrape_state, "matched");
  EXPECT_EQ(merged.added_at, 5u);
  EXPECT_EQ(merged.size, 10u);
  EXPECT_EQ(merged.metadata.technical.resolution, "4K");  // locked by the user
  // The fresh scan lists no subtitles, and the stored list survives.
  EXPECT_EQ(merged.metadata.sidecar_subtitles, std::vector<std::string>{"/m/a.srt"});
  // The stored poster lock does not keep out a sidecar poster found by the fresh scan.
  EXPECT_EQ(merged.poster_url, "/m/a.jpg");
  // With nothing stored, the fresh entry passes through unchanged.
  EXPECT_EQ(merge_entry(std::nullopt, fresh), fresh);
}

}  // namespace
}  // namespace ovidra::library
