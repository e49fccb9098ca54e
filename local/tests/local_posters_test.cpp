/*
 * Extracts posters from real media files and reads accent colours from cached images. A poster is
 * kept in the data folder under a name made from a key, so asking again for an unchanged file
 * finds the stored one, while a new modification time leads to a new name. Reuse is judged by the
 * returned path, by the number of stored files and, for requests made at once, by the inode. Where
 * no poster or colour can be had, the answer is an empty optional.
 */
#include "local/cache/local_posters.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <barrier>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/stills/tests/test_images.h"
#include "testing/paths/build_paths.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::local {
namespace {

namespace fs = std::filesystem;
using ovidra::testing::read_test_file;
using ovidra::testing::TempFolder;
using ovidra::testing::write_test_file;
using stills::testing::Encoding;

const fs::path kClips = ovidra::testing::build_path(OVIDRA_STILLS_FIXTURE_DIR);
const fs::path kMedia = ovidra::testing::build_path(OVIDRA_FIXTURE_DIR);

class LocalPostersTest : public ::testing::Test {
 protected:
  fs::path posters() const { return data / "cache/local-posters"; }
  // With an error code the iterator of a missing folder equals the end iterator, so the count is 0
  // instead of an exception.
  std::size_t poster_count() const {
    std::error_code error;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(posters(), error), fs::directory_iterator()));
  }
  TempFolder data{"local-posters-data"};
  TempFolder media{"local-posters-media"};
};

TEST_F(LocalPostersTest, ExtractsOnceAndSharesThroughLinks) {
  fs::copy_file(kClips / "segments_1s.mp4", media / "clip.mp4");
  fs::create_symlink(media / "clip.mp4", media / "link.mp4");
  const auto first = local_media_poster_path(data.path(), (media / "clip.mp4").string());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->parent_path(), posters());
  EXPECT_EQ(first->filename(), *poster_key((media / "clip.mp4").string()) + ".jpg");
  // A link and its target share one poster: the name follows the resolved file, so the count stays
  // at 1.
  EXPECT_EQ(local_media_poster_path(data.path(), (media / "link.mp4").string()), first);
  EXPECT_EQ(poster_count(), 1u);

  // Moving the modification time by five seconds changes the key. The earlier poster is not
  // removed, hence two files.
  fs::last_write_time(media / "clip.mp4", fs::last_write_time(media / "clip.mp4") + std::chrono::seconds(5));
  const auto touched = local_media_poster_path(data.path(), (media / "clip.mp4").string());
  ASSERT_TRUE(touched);
  EXPECT_NE(touched, first);
  EXPECT_EQ(poster_count(), 2u);

  // An empty stored file does not count as a poster: the next request extracts again and fills the
  // same name.
  fs::resize_file(*touched, 0);
  EXPECT_EQ(local_media_poster_path(data.path(), (media / "clip.mp4").string()), touched);
  EXPECT_GT(fs::file_size(*touched), 0u);
}

// Both windows ask for the playing file's poster at once: it is extracted and stored once, so
// every request answers the same stored file (a second extraction would replace it).
TEST_F(LocalPostersTest, RequestsAtOnceExtractOnce) {
  fs::copy_file(kClips / "hd_2s.mp4", media / "hd.mp4");
  constexpr int kRequests = 6;
  // Holds each thread until all six have arrived, so that their requests overlap instead of
  // running one after another.
  std::barrier start(kRequests);
  // Each thread writes only its own element, so no lock is needed, and the joins come before the
  // reads. A 0 that stays marks a failed request and fails the comparison below.
  std::vector<ino_t> answered(kRequests, 0);
  std::vector<std::thread> requests;
  for (int i = 0; i < kRequests; ++i) {
    requests.emplace_back([&, i] {
      start.arrive_and_wait();
      const auto poster = local_media_poster_path(data.path(), (media / "hd.mp4").string());
      struct stat info {};
      if (poster && stat(poster->c_str(), &info) == 0) answered[static_cast<std::size_t>(i)] = info.st_ino;
    });
  }
  for (std::thread& request : requests) request.join();
  ASSERT_EQ(poster_count(), 1u);
  struct stat stored {};
  // The count was just asserted to be 1, so the first directory entry is the poster.
  ASSERT_EQ(stat(fs::directory_iterator(posters())->path().c_str(), &stored), 0);
  for (const ino_t inode : answered) EXPECT_EQ(inode, stored.st_ino) << "the stored poster was written again";
}

TEST_F(LocalPostersTest, CoverPictureAndRefusals) {
  // An audio file can give a poster too. The refusals cover a FLAC that yields no picture, a
  // folder, a missing file, and text that only has a media extension.
  EXPECT_TRUE(local_media_poster_path(data.path(), (kMedia / "audio_cover.mp3").string()));
  EXPECT_FALSE(local_media_poster_path(data.path(), (kMedia / "audio.flac").string()));
  EXPECT_FALSE(local_media_poster_path(data.path(), media.path().string()));
  EXPECT_FALSE(local_media_poster_path(data.path(), (media / "missing.mkv").string()));
  write_test_file(media / "notes.mkv", "not media");
  EXPECT_FALSE(local_media_poster_path(data.path(), (media / "notes.mkv").string()));
}

TEST_F(LocalPostersTest, AccentColours) {
  // Writes the file and returns its full path, so the table below creates its own images while it
  // is being initialised.
  const auto store = [&](const char* relative, const std::string& bytes) {
    write_test_file(data / relative, bytes);
    return (data / relative).string();
  };
  struct Case {
    std::string path;
    std::optional<AccentColour> colour;
  };
  // Images under cache, posters and tmdb-cache are accepted. Plain black and very dark images keep
  // their own colour, but in the quarter-red one the answer is pure red, not a blend with the
  // black. Refused are a GIF, a broken PNG, and "cachet", which shows that the folder has to match
  // as a whole name and not as a text prefix.
  const Case cases[] = {
      {store("cache/local-posters/black.png", stills::testing::solid_image(Encoding::kPng, 30, 30, {0, 0, 0})),
       AccentColour{0, 0, 0}},
      {store("cache/local-posters/dim.png", stills::testing::solid_image(Encoding::kPng, 30, 30, {10, 12, 20})),
       AccentColour{10, 12, 20}},
      {store("posters/quarter-red.png",
             stills::testing::encoded_image(Encoding::kPng, 40, 40, {255, 0, 0}, {0, 0, 0}, 10)),
       AccentColour{255, 0, 0}},
      {store("tmdb-cache/w500/one.png", stills::testing::solid_image(Encoding::kPng, 1, 1, {40, 180, 90})),
       AccentColour{40, 180, 90}},
      {store("cache/remote-images/a.webp", stills::testing::solid_image(Encoding::kWebp, 300, 20, {0, 0, 200})),
       AccentColour{0, 0, 200}},
      {store("cache/local-posters/a.gif", stills::testing::solid_image(Encoding::kGif, 8, 8, {200, 0, 0})),
       std::nullopt},
      {store("cachet/a.png", stills::testing::solid_image(Encoding::kPng, 8, 8, {200, 0, 0})), std::nullopt},
      {store("cache/broken.png", "\x89PNG\r\n\x1a\nbroken"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cached_image_color(data.path(), c.path), c.colour) << c.path;
}

}  // namespace
}  // namespace ovidra::local
