/*
 * Checks the path from a downloaded subtitle to a file on disk: an offered name is reduced to a
 * plain tail, the bytes are written under a time-stamped name, and the result is either a path or
 * a coded error. Separate tables cover which names count as direct subtitle files and which
 * addresses may be downloaded from. Only the persisting tests touch the disk, each in its own
 * temporary folder.
 */
#include "subtitles/download/subtitle_storage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "subtitles/download/download_host.h"
#include "testing/support/temp_folder.h"

namespace ovidra::subtitles {
namespace {

// Each non-ASCII character becomes one underscore, not one per byte, so 电影 gives "__". The final
// extension is lowercased while the stem keeps its case, as in "__.Chs.srt". The fallback serves
// names without an extension: ".srt" counts as a bare "srt" and becomes "srt.srt".
TEST(SubtitleStorageTest, StoredNameTable) {
  struct Case {
    std::string offered;
    std::string fallback;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"../x/电影.SRT", "srt", "__.srt"},
      {"", "srt", "subtitle.srt"},
      {"..", "srt", "subtitle.srt"},
      {"a.b.srt", "srt", "a.b.srt"},
      {"...srt", "srt", ".srt"},
      {"movie", "srt", "movie.srt"},
      {".srt", "srt", "srt.srt"},
      {"movie.zip", "zip", "movie.zip"},
      {"name.", "", "name."},
      {"电影.Chs.SRT", "srt", "__.Chs.srt"},
      {" a b .vtt", "srt", "a b.vtt"},
  };
  for (const Case& c : cases) EXPECT_EQ(stored_name_tail(c.offered, c.fallback), c.stored) << c.offered;
}

// The last extension decides, whatever its case, and it needs a stem before it: "a.srt.zip" and
// ".srt" both fail.
TEST(SubtitleStorageTest, DirectExtensions) {
  EXPECT_TRUE(is_direct_subtitle_file("A.SRT"));
  EXPECT_TRUE(is_direct_subtitle_file("dir/x.vtt"));
  EXPECT_FALSE(is_direct_subtitle_file("a.srt.zip"));
  EXPECT_FALSE(is_direct_subtitle_file("name."));
  EXPECT_FALSE(is_direct_subtitle_file(".srt"));
  EXPECT_FALSE(is_direct_subtitle_file(""));
}

std::string read_stored(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(SubtitleStorageTest, SameNameInOneMillisecondKeepsBothFiles) {
  ovidra::testing::TempFolder data;
  // Both names reduce to "__" and share the stamp 1234, which forces a collision; the second file
  // must get "-2" before its extension instead of replacing the first.
  const auto first = persist_subtitle_bytes(data.path(), "one", "电影.srt", "srt", 1234);
  const auto second = persist_subtitle_bytes(data.path(), "two", "影片.srt", "srt", 1234);
  ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(first));
  ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(second));
  const auto& one = std::get<std::filesystem::path>(first);
  const auto& two = std::get<std::filesystem::path>(second);
  EXPECT_EQ(one, data.path() / "subtitles" / "1234-__.srt");
  EXPECT_EQ(two, data.path() / "subtitles" / "1234-__-2.srt");
  EXPECT_EQ(read_stored(one), "one");
  EXPECT_EQ(read_stored(two), "two");
}

TEST(SubtitleStorageTest, RefusesEmptyOversizedAndNulNames) {
  ovidra::testing::TempFolder data;
  EXPECT_EQ(std::get<CommandError>(persist_subtitle_bytes(data.path(), "", "a.srt", "srt", 1)).code,
            "subtitle_file_invalid");
  const std::string over(kSubtitleFileLimit + 1, 'x');
  EXPECT_EQ(std::get<CommandError>(persist_subtitle_bytes(data.path(), over, "a.srt", "srt", 1)).code,
            "subtitle_file_invalid");
  // The explicit length keeps the bytes after the NUL; built from the bare literal, the string
  // would end at "a".
  const std::string nul_name("a\0/../../b.srt", 14);
  EXPECT_EQ(std::get<CommandError>(persist_subtitle_bytes(data.path(), "x", nul_name, "srt", 1)).code,
            "subtitle_file_write_failed");
  EXPECT_EQ(std::get<CommandError>(persist_subtitle_bytes(data.path(), "x", "a.zip", std::string("s\0rt", 4), 1)).code,
            "subtitle_file_write_failed");
  // The limit is inclusive: exactly kSubtitleFileLimit bytes are stored, one more is refused.
  const std::string exact(kSubtitleFileLimit, 'x');
  EXPECT_TRUE(std::holds_alternative<std::filesystem::path>(persist_subtitle_bytes(data.path(), exact, "a", "srt", 1)));
}

TEST(DownloadHostTest, OnlyPublicWebAddresses) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://dl.opensubtitles.com/x.srt?sig=1", true},
      {"http://8.8.8.8/a", true},
      {"ftp://example.com/a.srt", false},
      {"file:///etc/passwd", false},
      {"http://127.0.0.1:8080/a", false},
      {"http://localhost/a", false},
      {"http://a.localhost./a", false},
      {"http://10.1.2.3/a", false},
      {"http://172.16.0.1/a", false},
      {"http://192.168.1.1/a", false},
      {"http://169.254.169.254/latest", false},
      {"http://0x7f.1/a", false},
      {"http://2130706433/a", false},
      {"http://[::1]/a", false},
      {"http://[::ffff:127.0.0.1]/a", false},
      {"http://[fd00::1]/a", false},
      {"http://[fe80::1]/a", false},
      {"http://[2001:db8::1]/a", true},
      {"not a url", false},
  };
  for (const auto& [address, allowed] : cases) EXPECT_EQ(is_public_download_url(address), allowed) << address;
}

}  // namespace
}  // namespace ovidra::subtitles
