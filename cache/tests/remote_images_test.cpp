/*
 * Covers the image cache from its three entrances: bytes given directly, a download from a local
 * fake server, and a data URL. Images are generated in each format, so the checks on the bytes run
 * for real and the stored file can be compared with its source. Refusals are seen as an empty
 * optional, and for downloads also by the cache folder not having been created.
 */
#include "cache/remote_images.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "common/hash/base64.h"
#include "common/hash/sha256.h"
#include "platform/stills/tests/test_images.h"
#include "testing/http/fake_server.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::cache {
namespace {

namespace fs = std::filesystem;
using ovidra::testing::read_test_file;
using ovidra::testing::TempFolder;
using stills::testing::Encoding;
using stills::testing::solid_image;

// Gives each test its own data folder, so files and keys do not carry over from one test to the
// next.
class RemoteImagesTest : public ::testing::Test {
 protected:
  fs::path folder() const { return data / "cache/remote-images"; }
  TempFolder data{"local-remote-images"};
};

TEST_F(RemoteImagesTest, FetchedFormatsAreStoredUnderTheirKeys) {
  ovidra::testing::FakeServer server;
  const struct {
    Encoding encoding;
    const char* path;
    const char* extension;
  } cases[] = {{Encoding::kPng, "/a.png", ".png"},
               {Encoding::kJpeg, "/a.jpg", ".jpg"},
               {Encoding::kGif, "/a.gif", ".gif"},
               {Encoding::kWebp, "/a.webp", ".webp"}};
  http::Client client;
  for (const auto& c : cases) {
    const std::string bytes = solid_image(c.encoding, 12, 12, {0, 90, 200});
    // The content type names no real format, so the extension can only have come from the bytes.
    server.serve_bytes(c.path, bytes, "image/whatever");
    const auto path = fetch_remote_image(data.path(), client, server.url(c.path), std::string("thumb:") + c.path);
    ASSERT_TRUE(path) << c.path;
    EXPECT_EQ(*path, folder() / (hash::sha256_hex(std::string("thumb:") + c.path) + c.extension));
    EXPECT_EQ(read_test_file(*path), bytes);
    // Spaces and the line break around the key are trimmed before hashing, so this finds the file
    // just fetched.
    EXPECT_EQ(cache_remote_image(data.path(), std::string("  thumb:") + c.path + "\n", bytes), path);
  }
  // One file per format: the second stores added nothing, and no temporary file is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 4);
}

TEST_F(RemoteImagesTest, FetchLimits) {
  ovidra::testing::FakeServer server;
  http::Client client;
  server.serve_bytes("/huge.png", std::string(kMaxRemoteImageBytes + 1, 'x'));
  // The body is a valid image, so the 404 status alone must cause the refusal.
  server.reply("GET", "/missing.png", {.status = 404, .body = solid_image(Encoding::kPng, 4, 4, {1, 1, 1})});
  EXPECT_FALSE(fetch_remote_image(data.path(), client, server.url("/huge.png"), "k"));
  EXPECT_FALSE(fetch_remote_image(data.path(), client, server.url("/missing.png"), "k"));
  EXPECT_FALSE(fetch_remote_image(data.path(), client, "file:///etc/passwd", "k"));
  EXPECT_FALSE(fetch_remote_image(data.path(), client, "ftp://127.0.0.1/a.png", "k"));
  // Each refusal comes before the step that creates the folder.
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(RemoteImagesTest, StoreRules) {
  const std::string png = solid_image(Encoding::kPng, 8, 8, {255, 0, 0});
  const auto stored = cache_remote_image(data.path(), "K", png);
  ASSERT_TRUE(stored);
  // Keys are hashed as they stand, so "K" and "k" are two entries.
  EXPECT_NE(cache_remote_image(data.path(), "k", png), stored);
  // The lookup tries all four extensions, so JPEG bytes under a key stored as PNG answer the PNG
  // file and are dropped.
  EXPECT_EQ(cache_remote_image(data.path(), "K", solid_image(Encoding::kJpeg, 8, 8, {0, 0, 0})), stored);
  EXPECT_EQ(read_test_file(*stored), png);
  EXPECT_FALSE(cache_remote_image(data.path(), "empty", ""));
  EXPECT_FALSE(cache_remote_image(data.path(), "   ", png));
  EXPECT_FALSE(cache_remote_image(data.path(), "text", std::string(100, 't')));
  // Starts with a valid PNG and is refused for its size, which passes the limit by the length of
  // that PNG.
  EXPECT_FALSE(cache_remote_image(data.path(), "big", png + std::string(kMaxRemoteImageBytes, '\0')));
  // Dimensions of 100000 by 100000 would mean 10 billion pixels, so the image is refused.
  EXPECT_FALSE(cache_remote_image(data.path(), "bomb", stills::testing::claimed_png(100000, 100000)));
  // Emptied by hand, the file no longer counts as stored, and the next store fills the same path
  // again.
  fs::resize_file(*stored, 0);
  EXPECT_EQ(cache_remote_image(data.path(), "K", png), stored);
  EXPECT_EQ(read_test_file(*stored), png);
}

TEST_F(RemoteImagesTest, ConcurrentStoresOfOneKeyAnswerOnePath) {
  const std::string png = solid_image(Encoding::kPng, 64, 64, {3, 4, 5});
  // Sized before the threads start: each thread writes its own element, and the vector must not
  // move while they run.
  std::vector<std::optional<fs::path>> answers(8);
  std::vector<std::thread> threads;
  for (auto& answer : answers) threads.emplace_back([&] { answer = cache_remote_image(data.path(), "same", png); });
  for (auto& thread : threads) thread.join();
  for (const auto& answer : answers) EXPECT_EQ(answer, answers[0]);
  EXPECT_EQ(read_test_file(*answers[0]), png);
}

TEST(DataUrlTest, DecodingAndExtensions) {
  // Spaces and the line break around the payload are trimmed; "aGk=" is Base64 for "hi".
  EXPECT_EQ(decode_data_url("data:image/png;base64, aGk= \n"), "hi");
  EXPECT_EQ(decode_data_url("data:;base64,"), "");
  EXPECT_FALSE(decode_data_url("data:image/png,aGk="));
  EXPECT_FALSE(decode_data_url("DATA:image/png;base64,aGk="));
  // Trimming reaches only the ends, so a line break inside the payload is an error, as is the
  // missing padding in the next case.
  EXPECT_FALSE(decode_data_url("data:image/png;base64,aG\nk="));
  EXPECT_FALSE(decode_data_url("data:image/png;base64,aGk"));
  EXPECT_FALSE(decode_data_url("no comma"));
  EXPECT_EQ(data_url_extension("data:image/webp;base64,xx"), "webp");
  EXPECT_EQ(data_url_extension("data:image/png;base64,xx"), "png");
  EXPECT_EQ(data_url_extension("data:image/gif;base64,xx"), "gif");
  // The media type is compared exactly, so capitals fall through to the default.
  EXPECT_EQ(data_url_extension("data:image/PNG;base64,xx"), "jpg");
  EXPECT_EQ(data_url_extension("data:image/png"), "jpg");
}

TEST_F(RemoteImagesTest, PosterDataBounds) {
  // A PNG padded after its end to an exact size still decodes.
  const std::string png = solid_image(Encoding::kPng, 8, 8, {9, 9, 9});
  const auto url_of = [](const std::string& bytes) { return "data:image/png;base64," + hash::base64_encode(bytes); };
  // Fills the image up to exactly 1 MiB, the largest size accepted; the limit applies to the
  // decoded bytes, not to the longer URL text.
  const std::string exact = png + std::string(kMaxPosterDataBytes - png.size(), '\0');
  const auto stored = cache_poster_data(data.path(), url_of(exact));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->ends_with(".png"));
  // One byte more, 1048577, is refused.
  EXPECT_FALSE(cache_poster_data(data.path(), url_of(exact + '\0')));
  EXPECT_FALSE(cache_poster_data(data.path(), "data:image/png," + hash::base64_encode(png)));
  // Decodes to an empty string without error, so it is the check for empty bytes that refuses it.
  EXPECT_FALSE(cache_poster_data(data.path(), "data:image/png;base64,"));
}

}  // namespace
}  // namespace ovidra::cache
