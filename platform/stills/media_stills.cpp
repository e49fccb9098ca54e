/*
 * Makes JPEG data URLs from local media files and hands them to C callers as malloc'ed text. A
 * poster opens its own source for the call and falls back to cover art; a thumbnail goes through a
 * shared cache of open sources and has no such fallback. Both limit the requested time to the
 * file's duration, then fetch and encode the frame through the same helper. Inside, failures
 * travel as empty optionals, which the C functions turn into 0.
 */
#include "platform/stills/media_stills.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/hash/base64.h"
#include "common/text/utf8.h"

namespace ovidra::stills {
namespace {

constexpr int kFrameBox = 480;
constexpr int kArtworkLimit = 640;
// Distance kept from the end of the file, where a seek may find no frame, and the earliest time
// used when the duration is unknown.
constexpr double kEdge = 0.05;

std::string data_url(std::string_view type, std::string_view bytes) {
  return "data:" + std::string(type) + ";base64," + hash::base64_encode(bytes);
}

// Bytes of no recognised format are labelled JPEG.
std::string_view artwork_type(std::string_view bytes) {
  switch (sniff_image_format(bytes).value_or(ImageFormat::kJpeg)) {
    case ImageFormat::kPng:
      return "image/png";
    case ImageFormat::kGif:
      return "image/gif";
    case ImageFormat::kWebp:
      return "image/webp";
    case ImageFormat::kJpeg:
      return "image/jpeg";
  }
  return "image/jpeg";
}

double frame_time(const MediaStillSource& source, double position) {
  const std::optional<double> duration = source.duration();
  // In a 10 s file a position of 12 becomes 9.95. For a file shorter than kEdge the upper bound
  // would be negative, so it is raised to 0 and the first frame is asked for.
  if (duration) return std::min(std::max(position, 0.0), std::max(*duration - kEdge, 0.0));
  return std::max(position, kEdge);
}

std::optional<std::string> frame_jpeg(MediaStillSource& source, double position) {
  const std::optional<RgbImage> frame = source.frame_at(frame_time(source, position), kFrameBox);
  if (!frame) return std::nullopt;
  // frame_at has already fitted the picture into the same box, so this step encodes without
  // shrinking again.
  return encode_jpeg_fitted(*frame, kFrameBox);
}

}  // namespace

std::optional<std::string> media_poster_data_url(const std::string& path) {
  if (path.empty()) return std::nullopt;
  const std::unique_ptr<MediaStillSource> source = MediaStillSource::open(path);
  if (!source) return std::nullopt;
  const std::optional<double> duration = source->duration();
  // 4 % of 5 s is 0.2 s; a 1 s file gives 0.04, raised to 0.05, and a 60 s file gives 2.4, lowered
  // to 0.5.
  const double position = duration ? std::clamp(0.04 * *duration, kEdge, 0.5) : kEdge;
  if (const std::optional<std::string> jpeg = frame_jpeg(*source, position)) return data_url("image/jpeg", *jpeg);
  const std::optional<std::string> artwork = source->cover_picture();
  if (!artwork || artwork->empty()) return std::nullopt;
  if (const std::optional<std::string> jpeg = reencode_jpeg_fitted(*artwork, kArtworkLimit); jpeg && !jpeg->empty()) {
    return data_url("image/jpeg", *jpeg);
  }
  // Cover art that libvips cannot re-encode is passed on unchanged.
  return data_url(artwork_type(*artwork), *artwork);
}

ThumbnailCache::ThumbnailCache(const runtime::Clock& clock) : clock_(clock) {}

std::optional<std::string> ThumbnailCache::thumbnail(const std::string& path, double position) {
  std::optional<std::string> jpeg;
  {
    // Held while opening and decoding too, because a source may be used by one thread at a time.
    // Only the base64 step runs outside the lock.
    const std::lock_guard<std::mutex> lock(mutex_);
    const runtime::MonotonicTime now = clock_.monotonic_now();
    // Idle entries go before the lookup, so a file asked for again after too long is opened
    // afresh.
    entries_.remove_if([&](const Entry& entry) { return now - entry.last_access > kThumbnailIdle; });
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.path == path; });
    if (found == entries_.end()) {
      // The back of the list is the least recently used entry. It is closed before the new file is
      // opened, so the limit on open sources is not exceeded even briefly.
      if (entries_.size() >= kThumbnailSources) entries_.pop_back();
      std::unique_ptr<MediaStillSource> source = MediaStillSource::open(path);
      if (!source) return std::nullopt;
      entries_.push_front(Entry{path, std::move(source), now});
    } else {
      // splice relinks the list node, so the open source stays where it is and only the order
      // changes.
      entries_.splice(entries_.begin(), entries_, found);
    }
    Entry& entry = entries_.front();
    entry.last_access = now;
    jpeg = frame_jpeg(*entry.source, position);
  }
  if (!jpeg || jpeg->empty()) return std::nullopt;
  return data_url("image/jpeg", *jpeg);
}

std::vector<std::string> ThumbnailCache::open_paths_for_testing() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> paths;
  for (const Entry& entry : entries_) paths.push_back(entry.path);
  return paths;
}

ThumbnailCache& thumbnail_cache() {
  // Never deleted, so a late call during process exit does not meet a destroyed mutex or list.
  static ThumbnailCache* cache = new ThumbnailCache(runtime::system_clock());  // lives for the process
  return *cache;
}

}  // namespace ovidra::stills

namespace {

// Uses malloc because ovra_free_media_poster releases with free. Empty text counts as no result,
// and `*out` then keeps the null its callers stored.
int hand_out(const std::optional<std::string>& text, char** out) {
  if (!text || text->empty()) return 0;
  char* copy = static_cast<char*>(std::malloc(text->size() + 1));
  if (copy == nullptr) return 0;
  // The extra byte copies the terminating zero that c_str guarantees.
  std::memcpy(copy, text->c_str(), text->size() + 1);
  *out = copy;
  return 1;
}

}  // namespace

extern "C" int ovra_extract_media_poster(const char* path, char** out) {
  if (path == nullptr || out == nullptr) return 0;
  *out = nullptr;
  return hand_out(ovidra::stills::media_poster_data_url(path), out);
}

extern "C" int ovra_extract_media_thumbnail(const char* path, char** out, double position) {
  if (path == nullptr || out == nullptr || !std::isfinite(position) || position < 0) return 0;
  *out = nullptr;
  if (*path == '\0') return 0;
  return hand_out(ovidra::stills::thumbnail_cache().thumbnail(path, position), out);
}

extern "C" void ovra_free_media_poster(char* text) { std::free(text); }

namespace ovidra::native_video {

std::optional<std::string> extract_local_media_thumbnail(std::string_view path, double position) {
  // A zero byte inside the view would cut the C string short and name a different file.
  if (path.find('\0') != std::string_view::npos || !std::isfinite(position) || position < 0) return std::nullopt;
  char* text = nullptr;
  const std::string c_path(path);
  if (ovra_extract_media_thumbnail(c_path.c_str(), &text, position) != 1 || text == nullptr) return std::nullopt;
  // The text is copied into a std::string before the C buffer is freed.
  std::string copy = text::lossy_utf8(text);
  ovra_free_media_poster(text);
  if (copy.empty()) return std::nullopt;
  return copy;
}

}  // namespace ovidra::native_video
