/*
 * Checks posters and thumbnails from clip to pixels: decode() turns a data URL back into a
 * picture, and the mean colour tells which moment of the clip was taken. The cache tests run on a
 * ManualClock, so a source grows idle only when a test advances it. The two memory tests take one
 * poster first, so that the libraries' set-up isn't counted as kept memory.
 */
#include "platform/stills/media_stills.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "common/hash/base64.h"
#include "common/runtime/clock.h"
#include "platform/stills/still_image.h"
#include "platform/webview/frame_memory.h"
#include "testing/paths/build_paths.h"
#include "testing/support/process_memory.h"

namespace ovidra::stills {
namespace {

using ovidra::testing::anonymous_kib;

const std::string kClips = ovidra::testing::build_path(OVIDRA_STILLS_FIXTURE_DIR);
const std::string kMedia = ovidra::testing::build_path(OVIDRA_FIXTURE_DIR);

struct Mean {
  int r, g, b;
};

// The picture of a data URL, with its mean colour.
struct Decoded {
  std::string type;
  RgbImage image;
  Mean mean;
};

// A failed step gives nothing, so one ASSERT_TRUE covers a missing URL, bad base64 and an
// undecodable picture. The picture comes back scaled to a 480 box, small ones enlarged, so callers
// compare side ratios, not the encoded size.
std::optional<Decoded> decode(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  const std::size_t comma = url->find(',');
  const std::optional<std::string> bytes = hash::base64_decode(url->substr(comma + 1));
  if (!bytes) return std::nullopt;
  std::optional<RgbImage> image = fitted_rgb(*bytes, 480);
  if (!image) return std::nullopt;
  long sums[3] = {0, 0, 0};
  for (std::size_t i = 0; i < image->pixels.size(); ++i) sums[i % 3] += image->pixels[i];
  const long count = static_cast<long>(image->pixels.size() / 3);
  return Decoded{
      url->substr(0, comma),
      *image,
      {static_cast<int>(sums[0] / count), static_cast<int>(sums[1] / count), static_cast<int>(sums[2] / count)}};
}

// The dominant channel of the mean colour: 'r', 'g', 'b', or 'w' for white.
char dominant(const Mean& m) {
  // White can't also pass a test below: with all channels in 201 to 255 they differ by at most 54,
  // under the margin of 60. A mean of (200, 100, 90) gives 'r', (200, 150, 90) gives '?'.
  if (m.r > 200 && m.g > 200 && m.b > 200) return 'w';
  if (m.r > m.g + 60 && m.r > m.b + 60) return 'r';
  if (m.g > m.r + 60 && m.g > m.b + 60) return 'g';
  if (m.b > m.r + 60 && m.b > m.g + 60) return 'b';
  return '?';
}

TEST(MediaPosterTest, FrameTimesFollowTheDuration) {
  const auto short_clip = decode(media_poster_data_url(kClips + "/segments_1s.mp4"));
  ASSERT_TRUE(short_clip);
  EXPECT_EQ(short_clip->type, "data:image/jpeg;base64");
  EXPECT_EQ(dominant(short_clip->mean), 'r');  // 0.05 s
  const auto long_clip = decode(media_poster_data_url(kClips + "/segments_20s.mp4"));
  ASSERT_TRUE(long_clip);
  EXPECT_EQ(dominant(long_clip->mean), 'g');  // 0.8 s clamped to 0.5 s
  EXPECT_EQ(long_clip->image.width * 2, long_clip->image.height * 3);
}

TEST(MediaPosterTest, CoverPictureOfAnAudioFile) {
  const auto cover = decode(media_poster_data_url(kMedia + "/audio_cover.mp3"));
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->type, "data:image/jpeg;base64");
  EXPECT_FALSE(media_poster_data_url(kMedia + "/audio.flac"));
  EXPECT_FALSE(media_poster_data_url(kClips + "/missing.mp4"));
  EXPECT_FALSE(media_poster_data_url(""));
  // A pipe left by an aborted run would make mkfifo fail with EEXIST, hence the unlink before it.
  const std::string pipe = kClips + "/.pipe.mp4";
  ::unlink(pipe.c_str());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_FALSE(media_poster_data_url(pipe));  // no writer: opening it would block forever
  ::unlink(pipe.c_str());
}

TEST(MediaPosterTest, CInterface) {
  // The marker 0x1 tells an untouched result from one set to null: a null path and a negative time
  // leave it, an empty path clears it.
  char* out = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(ovra_extract_media_poster(nullptr, &out), 0);
  EXPECT_EQ(out, reinterpret_cast<char*>(0x1));
  EXPECT_EQ(ovra_extract_media_poster("", &out), 0);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(ovra_extract_media_poster((kClips + "/segments_1s.mp4").c_str(), &out), 1);
  EXPECT_EQ(std::string(out).rfind("data:image/jpeg;base64,", 0), 0u);
  ovra_free_media_poster(out);
  ovra_free_media_poster(nullptr);
  out = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(ovra_extract_media_thumbnail((kClips + "/segments_1s.mp4").c_str(), &out, -1), 0);
  EXPECT_EQ(out, reinterpret_cast<char*>(0x1));
  // The explicit length keeps the NUL and the 'b' in the path; without it the string would end at
  // "/a".
  EXPECT_FALSE(native_video::extract_local_media_thumbnail(std::string("/a\0b", 4), 1));
}

TEST(MediaPosterTest, APosterTakenOnAWorkerGivesItsPicturesBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own pages";
#endif
  // Under the program's heap setting, which keeps up to 32 MB freed per thread.
  webview::keep_frame_buffers_mapped();
  const std::string clip = kClips + "/hd_2s.mp4";
  ASSERT_TRUE(media_poster_data_url(clip));  // the libraries' one-time set-up, here
  long before = 0;
  long after = 0;
  std::optional<std::string> poster;
  std::thread([&] {
    // Both readings are taken inside the worker, while it still runs, and decode() waits until
    // after the join, so its own buffers don't enter the figure.
    before = anonymous_kib();
    poster = media_poster_data_url(clip);
    after = anonymous_kib();
  }).join();
  const auto decoded = decode(poster);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->image.width * 9, decoded->image.height * 16);
  // The decoder's own tables stay in the thread's heap (about 9 MB); its pictures, about 27 MB
  // more, must not.
  EXPECT_LT(after - before, 14 * 1024) << "kept " << (after - before) << " KiB";
}

TEST(MediaFramesTest, DeadlinesInterruptOpeningAndDecoding) {
  const std::string clip = kClips + "/segments_20s.mp4";
  // Only the named limit is set; the other keeps its default. So opening fails here, while below
  // it succeeds and only the frame is refused. The last line shows that the clip itself isn't the
  // cause.
  EXPECT_FALSE(MediaStillSource::open(clip, {.open = std::chrono::seconds(0)}));
  const auto late = MediaStillSource::open(clip, {.frame = std::chrono::seconds(-1)});
  ASSERT_TRUE(late);
  EXPECT_FALSE(late->frame_at(10, 480));
  EXPECT_TRUE(MediaStillSource::open(clip)->frame_at(10, 480));
}

TEST(MediaThumbnailTest, FramesAtTimesAndRotation) {
  runtime::ManualClock clock;
  ThumbnailCache cache(clock);
  const std::string clip = kClips + "/segments_20s.mp4";
  const struct {
    double position;
    char colour;
  } cases[] = {{0.1, 'r'}, {0.5, 'g'}, {10, 'b'}, {19.5, 'w'}, {9999, 'w'}, {0, 'r'}};
  // One cache serves all cases, so the position also jumps back, from 9999 to 0. A time far past
  // the end gives the closing white, not nothing.
  for (const auto& c : cases) {
    const auto frame = decode(cache.thumbnail(clip, c.position));
    ASSERT_TRUE(frame) << c.position;
    EXPECT_EQ(dominant(frame->mean), c.colour) << c.position;
  }
  const auto portrait = decode(cache.thumbnail(kClips + "/rotated.mp4", 0.5));
  ASSERT_TRUE(portrait);
  const RgbImage& upright = portrait->image;
  EXPECT_EQ(upright.width * 2, upright.height);
  // Index 2 is the blue byte of the top left pixel, size - 3 the red byte of the bottom right one.
  EXPECT_GT(upright.pixels[2], 200);                          // top: blue
  EXPECT_GT(upright.pixels[upright.pixels.size() - 3], 200);  // bottom: red
  EXPECT_FALSE(cache.thumbnail(kMedia + "/audio.flac", 1));
}

TEST(MediaThumbnailTest, AnOpenSourceKeepsNoPicturesBetweenFrames) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own pages";
#endif
  webview::keep_frame_buffers_mapped();
  const std::string clip = kClips + "/hd_2s.mp4";
  ASSERT_TRUE(media_poster_data_url(clip));  // the libraries' one-time set-up
  runtime::ManualClock clock;
  ThumbnailCache cache(clock);
  const long before = anonymous_kib();
  for (const double position : {0.5, 1.5}) {
    const auto frame = decode(cache.thumbnail(clip, position));
    ASSERT_TRUE(frame) << position;
    EXPECT_EQ(frame->image.width * 9, frame->image.height * 16);
  }
  const long after = anonymous_kib();
  // The clip must still be open here, or the low figure would only show that its source was
  // closed.
  EXPECT_EQ(cache.open_paths_for_testing(), std::vector<std::string>{clip});
  // The open decoder keeps its tables (in memory the set-up freed), not its pictures (about 23 MB).
  EXPECT_LT(after - before, 8 * 1024) << "kept " << (after - before) << " KiB";
}

TEST(MediaThumbnailTest, ThreeSourcesAndIdleEviction) {
  runtime::ManualClock clock;
  ThumbnailCache cache(clock);
  const std::string a = kClips + "/segments_1s.mp4", b = kClips + "/segments_20s.mp4", c = kClips + "/rotated.mp4",
                    d = kMedia + "/h264_aac.mp4";
  // Last uses are a at 0 s, b at 1 s, c at 2 s, and the clock then stands at 3 s. Using a again
  // makes b the oldest, so opening d as a fourth source drops b, and the list runs from the latest
  // use: d, a, c.
  for (const std::string& path : {a, b, c}) {
    ASSERT_TRUE(cache.thumbnail(path, 0.1));
    clock.advance(std::chrono::seconds(1));
  }
  ASSERT_TRUE(cache.thumbnail(a, 0.2));
  ASSERT_TRUE(cache.thumbnail(d, 0.2));
  EXPECT_EQ(cache.open_paths_for_testing(), (std::vector<std::string>{d, a, c}));
  clock.advance(std::chrono::seconds(25));
  // Now at 28 s, a and d have been idle for 25 s and c for 26 s, so taking b, which is opened
  // anew, leaves it alone in the cache.
  ASSERT_TRUE(cache.thumbnail(b, 0.2));
  EXPECT_EQ(cache.open_paths_for_testing(), std::vector<std::string>{b});
}

}  // namespace
}  // namespace ovidra::stills
