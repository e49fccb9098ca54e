// Posters and thumbnails of local media files as data URLs, for the local media and caches.
//
// ovra_extract_media_poster: a frame at 4 % of the duration, clamped to 0.05–0.5 s (0.05 s without
// a duration), rotated upright and fitted into 480 × 480, as "data:image/jpeg;base64,…"; without a
// frame, the first cover picture, re-encoded as JPEG within 640 pixels when it decodes, else its
// stored bytes typed by their leading bytes (png, gif, webp, else jpeg). 1 with *out set, 0 with
// *out null; 0 without touching out for a null path or out. Any thread, no shared state.
//
// ovra_extract_media_thumbnail: the frame at `position` (clamped to the duration less 0.05 s) as a
// JPEG data URL within 480 × 480. 0 without touching out for a null argument or a negative or
// non-finite position. Requests are serialised through one ThumbnailCache, which keeps the open
// sources of at most 3 files, dropping those idle for more than 24 s at the next request and the
// least recently used one when a fourth file is asked for.
//
// Texts are allocated with malloc and freed by the caller with ovra_free_media_poster (null allowed).
// native_video::extract_local_media_thumbnail wraps the thumbnail call for C++ callers.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/runtime/clock.h"
#include "platform/stills/media_frames.h"

extern "C" {
int ovra_extract_media_poster(const char* path, char** out);
int ovra_extract_media_thumbnail(const char* path, char** out, double position);
void ovra_free_media_poster(char* text);
}

namespace ovidra::stills {

inline constexpr std::size_t kThumbnailSources = 3;
inline constexpr std::chrono::seconds kThumbnailIdle{24};

// The poster's data URL, or nothing.
std::optional<std::string> media_poster_data_url(const std::string& path);

class ThumbnailCache {
 public:
  explicit ThumbnailCache(const runtime::Clock& clock);
  // The frame's JPEG data URL, or nothing. Serialised across threads.
  std::optional<std::string> thumbnail(const std::string& path, double position);
  // The files whose sources are open, most recently used first.
  std::vector<std::string> open_paths_for_testing() const;

 private:
  struct Entry {
    std::string path;
    std::unique_ptr<MediaStillSource> source;
    runtime::MonotonicTime last_access;
  };
  const runtime::Clock& clock_;
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
};

ThumbnailCache& thumbnail_cache();

}  // namespace ovidra::stills

namespace ovidra::native_video {

std::optional<std::string> extract_local_media_thumbnail(std::string_view path, double position);

}  // namespace ovidra::native_video
