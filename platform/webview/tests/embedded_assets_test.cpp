/*
 * Compares files compiled into the program with their sources on disk, and checks that lookups
 * fail cleanly for unknown paths and undecodable data. The content type table, which works from
 * the path alone, is tested here too.
 */
#include "platform/webview/embedded_assets.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/webview/mime_types.h"
#include "testing/paths/build_paths.h"
#include "testing/support/test_files.h"

namespace ovidra::webview::fixture {
// Defined outside this source file, so the namespace and signature must match that definition or
// the test will not link.
const EmbeddedAssets& fixture_page();
}

namespace ovidra::webview {
namespace {

// The count catches files embedded by mistake, which the loop would not notice. The empty file
// must come back as a present but empty value, distinct from a missing one.
TEST(EmbeddedAssets, EveryFileComesBackByteForByteUnderItsRootPath) {
  const auto& page = fixture::fixture_page();
  EXPECT_EQ(page.files().size(), 3u);
  for (const char* path : {"/index.html", "/assets/empty.txt", "/assets/海报 1.js"}) {
    const auto contents = page.read(path);
    ASSERT_TRUE(contents.has_value()) << path;
    EXPECT_EQ(*contents, testing::read_test_file(ovidra::testing::build_path(OVIDRA_FIXTURE_PAGE) + path)) << path;
  }
}

// The leading slash and the letter case both count, and a folder is not an entry even though files
// lie under it.
TEST(EmbeddedAssets, LookupIsExact) {
  const auto& page = fixture::fixture_page();
  for (const char* path : {"index.html", "/INDEX.html", "/assets", "/assets/", "/missing.js", ""}) {
    EXPECT_FALSE(page.read(path).has_value()) << path;
  }
}

// The path is found, but its four bytes do not decode, so read() gives nothing, just as for an
// unknown path. The arrays are static and so outlive the table built over them.
TEST(EmbeddedAssets, CorruptDataIsRefused) {
  static const std::uint8_t garbage[] = {1, 2, 3, 4};
  static const EmbeddedFile files[] = {{"/a.js", garbage, 10}};
  const EmbeddedAssets broken{files};
  EXPECT_FALSE(broken.read("/a.js").has_value());
}

// The extension is matched in any case, and only in the last path segment: the dot in
// "/assets.d/README" belongs to the folder, so the fallback type applies.
TEST(ContentType, ByExtensionWithCharsetForText) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/app-3f2a.js", "text/javascript; charset=utf-8"},
      {"/assets/app.CSS", "text/css; charset=utf-8"},
      {"/assets/icon-play.svg", "image/svg+xml"},
      {"/assets/movie-posters/movie poster_01.webp", "image/webp"},
      {"/assets/Video-cover-missing.jpg", "image/jpeg"},
      {"/media/a.mkv", "video/x-matroska"},
      {"/media/a.flac", "audio/flac"},
      {"/assets.d/README", "application/octet-stream"},
      {"/noextension", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace ovidra::webview
