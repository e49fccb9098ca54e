/*
 * Checks the extension tests and the path helpers against tables of expected answers. The first
 * test feeds bare extensions to both predicates; the second sends paths through the path helpers
 * and through the name-only variant, which must agree on what is media.
 */
#include "common/media/media_type.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ovidra::media {
namespace {

TEST(MediaTypeTest, ExtensionTable) {
  struct Case {
    const char* extension;
    bool video;
    bool audio;
  };
  const Case cases[] = {
      {"mkv", true, false},  {"MKV", true, false},   {"Mkv", true, false},
      {"M2TS", true, false}, {"iso", true, false},   {"m3u8", true, false},
      {"rm", true, false},   {"ts", true, false},    {"FLAC", false, true},
      {"Flac", false, true}, {"M4A", false, true},   {"iff", false, true},
      {"wv", false, true},   {"aiff", false, true},  {"mp4v", false, false},
      {"jpg", false, false}, {"srt", false, false},  {"mpeg4", false, false},
      {"m4b", false, false}, {"aifc", false, false}, {"ape", false, false},
      {"", false, false},    {"m", false, false},    {"\xEF\xBD\x8D\xEF\xBD\x8B\xEF\xBD\x96", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_video_extension(c.extension), c.video) << c.extension;
    EXPECT_EQ(is_audio_extension(c.extension), c.audio) << c.extension;
  }
}

TEST(MediaTypeTest, PathExtensionsAndTypes) {
  struct Case {
    const char* path;
    const char* type;
    bool media;
  };
  // For a path that is not media the expected type is still "video", the fallback of
  // media_type_for_path, so only the last column tells a real video from a default.
  const Case cases[] = {
      {"/a/b/notes", "video", false},    {"/a/b/.mp3", "video", false},
      {"/a/b/film.", "video", false},    {"/a/b/Song.FLAC", "audio", true},
      {"/a/b/Song.mkv", "video", true},  {"/a/b/archive.tar.mp3", "audio", true},
      {"/a/b/x.mp3/..", "video", false}, {"/", "video", false},
      {"/a/b/.film.mkv", "video", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media_type_for_path(c.path), c.type) << c.path;
    EXPECT_EQ(is_media_path(c.path), c.media) << c.path;
    // The name variant takes just the final component; for "/" that is an empty string, which must
    // give nothing.
    const std::string name = std::filesystem::path(c.path).filename().string();
    EXPECT_EQ(media_type_of_name(name), c.media ? std::optional<std::string_view>(c.type) : std::nullopt) << c.path;
  }
  EXPECT_EQ(extension_of_path("/a/b/archive.tar.mp3"), "mp3");
  // A trailing dot gives an extension that is present but empty, whereas ".." below has none at
  // all.
  EXPECT_EQ(extension_of_path("/a/b/film."), "");
  EXPECT_FALSE(extension_of_path("/a/b/x.mp3/.."));
}

}  // namespace
}  // namespace ovidra::media
