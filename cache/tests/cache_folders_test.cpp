#include "cache/cache_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cache/cache_write.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::cache {
namespace {

namespace fs = std::filesystem;
using ovidra::testing::read_test_file;
using ovidra::testing::TempFolder;
using ovidra::testing::write_test_file;

constexpr std::uint64_t kMiB = 1024 * 1024;

// A sparse file of `size` bytes with its modification time `seconds` after 2023-11-14.
void sparse_file(const fs::path& path, std::uint64_t size, long seconds, long nanoseconds = 0) {
  fs::create_directories(path.parent_path());
  std::ofstream(path).close();
  // Growing the file this way writes no data, so hundreds of MiB take almost no disk space while
  // file_size reports them in full.
  fs::resize_file(path, size);
  // Comes last because creating and resizing the file both set its modification time to now.
  ovidra::testing::set_test_file_time(path, 1'700'000'000 + seconds, nanoseconds);
}

class NoisyRegistry final : public AiTaskRegistryView {
 public:
  // Stands for an AI subtitle job in progress: "all" and "temporary" must be refused, other
  // categories not.
  bool blocks_clearing() const override { return true; }
};

class IdleRegistry final : public AiTaskRegistryView {
 public:
  bool blocks_clearing() const override { return false; }
};

TEST(CacheWriteTest, TemporaryNamesAndFailures) {
  EXPECT_EQ(part_file_for("/d/state/recent-history.json"), "/d/state/recent-history.json.part");
  EXPECT_EQ(part_file_for("/d/abc"), "/d/abc.tmp.part");
  // A leading dot starts a hidden name, not an extension, so this counts as having none.
  EXPECT_EQ(part_file_for("/d/.profile"), "/d/.profile.tmp.part");
  // The byte 0xff never occurs in UTF-8, so this extension takes the ".tmp.part" form.
  EXPECT_EQ(part_file_for("/d/x.\xff"), "/d/x.\xff.tmp.part");

  TempFolder folder("local-cache-write");
  const fs::path target = folder / "search-history.json";
  // An error_code converts to true on failure, so ASSERT_FALSE means the write succeeded.
  ASSERT_FALSE(write_cache_file_atomic(target, "[\"a\"]"));
  EXPECT_EQ(read_test_file(target), "[\"a\"]");
  EXPECT_FALSE(fs::exists(folder / "search-history.json.part"));
  {
    const InjectedRenameFault fault(target);
    EXPECT_TRUE(write_cache_file_atomic(target, "[\"b\"]"));
  }
  // The failed rename must leave the old content in place and no temporary file behind.
  EXPECT_EQ(read_test_file(target), "[\"a\"]");
  EXPECT_FALSE(fs::exists(folder / "search-history.json.part"));
}

TEST(CacheInfoTest, EmptyDataFolderAndWhichFolderCountsWhere) {
  TempFolder data("local-cache-info");
  const json::Value empty = to_json(cache_info(data.path()));
  // With no cache folder on disk each size is 0, and just the two limit fields carry a value, 256
  // MiB each.
  for (const auto& [key, value] : empty.items()) {
    EXPECT_EQ(value, key.ends_with("LimitBytes") ? 268435456u : 0u) << key;
  }
  EXPECT_EQ(empty.begin().key(), "totalBytes");

  write_test_file(data / "cache/remote-images/a.png", std::string(100, 'x'));
  write_test_file(data / "tmdb-cache/w500/b.jpg", std::string(10, 'x'));
  write_test_file(data / "cache/temp/t", std::string(3, 'x'));
  write_test_file(data / "cache/ai-subtitles/job/a.wav", std::string(4, 'x'));
  // Lies outside the cache folders, so its bytes can enter the sums only through the links made
  // below.
  write_test_file(data / "elsewhere/big.mkv", std::string(5000, 'x'));
  write_test_file(data / "elsewhere/folder/inner.srt", std::string(7, 'x'));
  fs::create_directories(data / "cache/subtitles");
  fs::create_symlink(data / "elsewhere/big.mkv", data / "cache/subtitles/link-to-file");
  fs::create_directory_symlink(data / "elsewhere/folder", data / "cache/subtitles/link-to-folder");
  // Points back at a parent of the folder that holds it; a walk that did not remember visited
  // folders would not end normally.
  fs::create_directory_symlink(data / "cache", data / "cache/subtitles/loop");

  const CacheInfo info = cache_info(data.path());
  EXPECT_EQ(info.remote_image_bytes, 10u);
  EXPECT_EQ(info.library_cache_bytes, 10u);
  EXPECT_EQ(info.image_cache_bytes, 100u);
  // Two folders share this field: 3 bytes in cache/temp and 4 in cache/ai-subtitles.
  EXPECT_EQ(info.temporary_cache_bytes, 7u);
  // The size of a symbolic link is the length of the path it stores, which depends on where the
  // temporary folder lies.
  const std::uint64_t link_size = (data / "elsewhere/big.mkv").string().size();
  // The file link counts its own size, the folder link its tree, and the loop back into "cache"
  // enters it once: remote-images, temp and ai-subtitles, but not subtitles again.
  EXPECT_EQ(info.subtitle_cache_bytes, link_size + 7 + 100 + 3 + 4);
  // Each category is measured by its own walk, so the 107 bytes reached through the loop count in
  // their own categories and again under subtitles.
  EXPECT_EQ(info.total_bytes, 100u + 10 + 7 + info.subtitle_cache_bytes);
  // Differs from the subtitle figure in the file link alone: path_size follows it and counts 5000
  // bytes instead of the link's own length.
  EXPECT_EQ(path_size(data / "cache/subtitles"), 5000u + 7 + 100 + 3 + 4);
  EXPECT_EQ(path_size(data / "elsewhere/big.mkv"), 5000u);
  EXPECT_EQ(path_size(data / "missing"), 0u);
}

TEST(CacheLimitTest, TrimsOldestFirstOnSparseFiles) {
  TempFolder folder("local-cache-limit");
  const fs::path dir = folder / "remote-images";
  // The stamp falls as the number rises: f0 has 100, the newest, and f29 has 71.
  for (int i = 0; i < 30; ++i) sparse_file(dir / ("f" + std::to_string(i) + ".png"), 10 * kMiB, 100 - i);
  sparse_file(dir / "same-second-b.png", 10 * kMiB, 50, 5);
  sparse_file(dir / "same-second-a.png", 10 * kMiB, 50, 5);
  // Older and larger than the rest, yet it must neither be deleted nor count towards the limit,
  // because the run does not enter subfolders.
  sparse_file(dir / "nested/deep.png", 500 * kMiB, 0);
  write_test_file(dir / "a.jpg.part", "x");
  {
    const InjectedRemovalFault fault(dir / "f29.png");  // the oldest, and it will not go
    // The 32 files hold 320 MiB. The two stamped 50 go first, f29 refuses, and f28 to f24 follow:
    // seven deletions leave 250 MiB, the first total under 256.
    enforce_directory_limit(dir, 256 * kMiB);
  }
  std::uint64_t total = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  EXPECT_LE(total, 256 * kMiB);
  // The lower bound shows that the run stops once the total fits; one more deletion would leave
  // 240 MiB.
  EXPECT_GT(total, 246 * kMiB);
  // A file that cannot be deleted still counts in the total, and the run goes on to the next one
  // instead of giving up.
  EXPECT_TRUE(fs::exists(dir / "f29.png"));
  EXPECT_FALSE(fs::exists(dir / "f28.png"));
  EXPECT_TRUE(fs::exists(dir / "f0.png"));
  EXPECT_TRUE(fs::exists(dir / "nested/deep.png"));
  EXPECT_FALSE(fs::exists(dir / "a.jpg.part"));
}

TEST(CacheLimitTest, UnderTheLimitOnlyStrayTemporariesGo) {
  TempFolder folder("local-cache-limit");
  // Only a name that ends in exactly ".part" is a stray: the text in the middle of a name or in
  // capitals does not count.
  for (const char* name : {"a.jpg.part", "a.part.jpg", "a.PART", "b.png"}) write_test_file(folder / name, "x");
  enforce_directory_limit(folder.path(), 1 * kMiB);
  EXPECT_FALSE(fs::exists(folder / "a.jpg.part"));
  EXPECT_TRUE(fs::exists(folder / "a.part.jpg"));
  EXPECT_TRUE(fs::exists(folder / "a.PART"));
  EXPECT_TRUE(fs::exists(folder / "b.png"));
}

TEST(ClearCategoryTest, CategoryTable) {
  struct Case {
    const char* category;
    std::vector<const char*> cleared;
  };
  const std::vector<const char*> all = {"cache/video",        "cache/local-posters", "cache/remote-images",
                                        "cache/subtitles",    "cache/downloads",     "cache/temp",
                                        "cache/ai-subtitles", "tmdb-cache",          "posters"};
  const Case cases[] = {
      {"all", all},
      {"video", {"cache/video"}},
      {"image", {"cache/local-posters", "cache/remote-images", "posters"}},
      {"library", {"tmdb-cache"}},
      {"subtitle", {"cache/subtitles"}},
      {"download", {"cache/downloads"}},
      {"temporary", {"cache/temp", "cache/ai-subtitles"}},
  };
  for (const Case& c : cases) {
    TempFolder data("local-cache-clear");
    // Every folder gets 5 bytes, so the expected total is 5 times the folders left: clearing
    // "temporary" removes two of nine and leaves 35.
    for (const char* folder : all) write_test_file(data / folder / "x.bin", "12345");
    const auto outcome = clear_category(data.path(), c.category, IdleRegistry());
    ASSERT_TRUE(std::holds_alternative<CacheInfo>(outcome)) << c.category;
    for (const char* folder : all) {
      // The string_view makes find compare text; two const char* would compare addresses.
      const bool cleared = std::find(c.cleared.begin(), c.cleared.end(), std::string_view(folder)) != c.cleared.end();
      // Clearing removes the folder itself, not just its content.
      EXPECT_EQ(fs::exists(data / folder), !cleared) << c.category << " " << folder;
    }
    EXPECT_EQ(std::get<CacheInfo>(outcome).total_bytes, 5 * (all.size() - c.cleared.size())) << c.category;
  }
}

TEST(ClearCategoryTest, RefusalsAndPartialFailure) {
  TempFolder data("local-cache-clear");
  for (const char* folder : {"cache/video", "cache/local-posters", "cache/remote-images", "cache/subtitles",
                             "cache/downloads", "cache/temp", "tmdb-cache"}) {
    write_test_file(data / folder / "x.bin", "1");
  }
  const auto invalid = clear_category(data.path(), "Image", IdleRegistry());
  EXPECT_EQ(std::get<CommandError>(invalid), cache_error("cache_category_invalid", "缓存分类无法识别", false));
  for (const char* busy : {"all", "temporary"}) {
    const auto refused = clear_category(data.path(), busy, NoisyRegistry());
    EXPECT_EQ(std::get<CommandError>(refused).code, "cache_clear_ai_subtitle_busy");
    EXPECT_TRUE(std::get<CommandError>(refused).retryable);
  }
  // The refusal comes before any deletion, so the folder is still there after both attempts.
  EXPECT_TRUE(fs::exists(data / "cache/temp"));
  EXPECT_TRUE(std::holds_alternative<CacheInfo>(clear_category(data.path(), "image", NoisyRegistry())));

  const InjectedRemovalFault fault(data / "cache/subtitles");
  // Fixes the order of deletion around the failure: cache/video goes before cache/subtitles, while
  // cache/downloads and tmdb-cache come after it and stay.
  const auto failed = clear_category(data.path(), "all", IdleRegistry());
  EXPECT_EQ(std::get<CommandError>(failed), cache_error("cache_clear_failed", "缓存目录清理失败", true));
  EXPECT_FALSE(fs::exists(data / "cache/video"));
  EXPECT_TRUE(fs::exists(data / "cache/subtitles"));
  EXPECT_TRUE(fs::exists(data / "cache/downloads"));
  EXPECT_TRUE(fs::exists(data / "tmdb-cache"));
}

// Missing folders must be skipped without an error, or "all" would stop before it reached the one
// folder that exists.
TEST(ClearCategoryTest, OnlyTmdbCacheExists) {
  TempFolder data("local-cache-clear");
  write_test_file(data / "tmdb-cache/a.jpg", "12345");
  const auto outcome = clear_category(data.path(), "all", IdleRegistry());
  EXPECT_EQ(std::get<CacheInfo>(outcome).library_cache_bytes, 0u);
  EXPECT_FALSE(fs::exists(data / "tmdb-cache"));
}

}  // namespace
}  // namespace ovidra::cache
