/*
 * Finds or makes the poster file of a local media file, and reduces a cached image to one accent
 * colour. A poster request goes from key to stored file; on a miss it takes the key's lock, looks
 * again, extracts, then takes the folder's lock to write and trim. The locks are always taken in
 * that order, key before folder, and new code must keep it to avoid a deadlock. Poster calls share
 * only the folder on disk, and the colour path writes nothing.
 */
#include "local/cache/local_posters.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "cache/cache_folders.h"
#include "cache/cache_write.h"
#include "cache/remote_images.h"
#include "common/files/path_lock.h"
#include "common/files/read_file.h"
#include "common/hash/sha256.h"
#include "common/text/utf8.h"
#include "platform/stills/poster_worker.h"
#include "platform/stills/still_image.h"

namespace ovidra::local {
namespace {

namespace fs = std::filesystem;

constexpr int kColourBox = 40;
constexpr std::uint32_t kBrightEnough = 24;

// Least significant byte first, whatever the machine: 258 in 4 bytes is 02 01 00 00. Order and
// width feed the poster key, so changing either orphans the stored posters.
void append_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Resolving links gives a file and a symlink to it the same key.
fs::path canonical_or_given(std::string_view path) {
  std::error_code error;
  const fs::path canonical = fs::canonical(fs::path(std::string(path)), error);
  return error ? fs::path(std::string(path)) : canonical;
}

bool non_empty_file(const fs::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// The first listed "<key>.*" poster that is a non-empty regular file.
std::optional<fs::path> stored_poster(const fs::path& folder, const std::string& key) {
  // A folder that does not exist yet gives a null listing, which simply means no poster. The
  // deleter closes the listing on every return.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder.c_str()), closedir);
  if (!listing) return std::nullopt;
  // The extension depends on the image that was extracted, so the lookup goes by prefix and not by
  // a full name.
  const std::string prefix = key + ".";
  while (const dirent* item = readdir(listing.get())) {
    const std::string_view name = item->d_name;
    if (!text::is_valid_utf8(name) || !name.starts_with(prefix)) continue;
    if (non_empty_file(folder / name)) return folder / name;
  }
  return std::nullopt;
}

std::optional<std::string> extract_poster(std::string_view path) {
  // A NUL would end the path early at the system call and name a different file.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::optional<std::string> url = stills::media_poster_isolated(std::string(path));
  if (!url || url->empty()) return std::nullopt;
  return text::lossy_utf8(*url);
}

// Compares whole components, so "/d/cache-old/x.png" is not under "/d/cache", though a plain
// string prefix would accept it.
bool under(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// 32 bits are enough for the sums: 40 × 40 pixels × 255 is 408,000.
struct Bucket {
  std::uint32_t count = 0, r = 0, g = 0, b = 0;
};

}  // namespace

json::Value to_json(const AccentColour& colour) {
  json::Value out = json::Value::object();
  out["r"] = colour.r;
  out["g"] = colour.g;
  out["b"] = colour.b;
  return out;
}

std::optional<std::string> poster_key(std::string_view path) {
  struct stat info {};
  const std::string given(path);
  if (stat(given.c_str(), &info) != 0) return std::nullopt;
  std::string message = text::lossy_utf8(canonical_or_given(path).string());
  append_le(message, static_cast<std::uint64_t>(info.st_size), 8);
  // Negative seconds would wrap to huge values in the cast, so both time fields become 0; such
  // files differ by path and size only.
  const bool before_1970 = info.st_mtim.tv_sec < 0;
  append_le(message, before_1970 ? 0 : static_cast<std::uint64_t>(info.st_mtim.tv_sec), 8);
  append_le(message, before_1970 ? 0 : static_cast<std::uint64_t>(info.st_mtim.tv_nsec), 4);
  return hash::sha256_hex(message);
}

std::optional<fs::path> local_media_poster_path(const fs::path& data_folder, std::string_view path) {
  std::error_code error;
  if (!fs::is_regular_file(fs::path(std::string(path)), error)) return std::nullopt;
  const std::optional<std::string> key = poster_key(path);
  if (!key) return std::nullopt;
  const fs::path folder = data_folder / "cache/local-posters";
  // A stored poster is answered without taking a lock.
  if (auto stored = stored_poster(folder, *key)) return stored;
  // One extraction per poster: decoding a large file costs a thread tens of megabytes, and both
  // windows ask for the playing file's poster at once.
  const files::PathLock extraction(folder / *key);
  // Looks again under the lock, because a request that waited usually finds the poster stored by
  // the one before it.
  if (auto stored = stored_poster(folder, *key)) return stored;

  const std::optional<std::string> url = extract_poster(path);
  if (!url) return std::nullopt;
  const std::optional<std::string> bytes = cache::decode_data_url(*url);
  if (!bytes || bytes->empty() || bytes->size() > cache::kMaxPosterDataBytes) return std::nullopt;
  const fs::path target = folder / (*key + "." + std::string(cache::data_url_extension(*url)));
  // Taken only after the extraction, so a slow decode does not hold up writes of other posters. It
  // stays held through the limit run.
  const files::PathLock lock(folder);
  fs::create_directories(folder, error);
  if (error) return std::nullopt;
  if (cache::write_cache_file_atomic(target, *bytes)) return std::nullopt;
  cache::enforce_directory_limit_locked(folder, cache::kPosterCacheLimitBytes);
  return target;
}

std::optional<AccentColour> cached_image_color(const fs::path& data_folder, std::string_view path) {
  std::error_code error;
  // Links and ".." are resolved before the folder check, so a path cannot start in an allowed
  // folder and lead out of it.
  const fs::path canonical = fs::canonical(fs::path(std::string(path)), error);
  if (error) return std::nullopt;
  const std::array<fs::path, 3> roots = {data_folder / "cache", data_folder / "tmdb-cache", data_folder / "posters"};
  if (std::none_of(roots.begin(), roots.end(), [&](const fs::path& root) { return under(canonical, root); })) {
    return std::nullopt;
  }
  if (!fs::is_regular_file(canonical, error)) return std::nullopt;
  const std::optional<std::string> bytes = files::read_file(canonical, error);
  if (!bytes || stills::sniff_image_format(*bytes) == stills::ImageFormat::kGif) return std::nullopt;
  const std::optional<stills::RgbImage> image = stills::fitted_rgb(*bytes, kColourBox);
  if (!image) return std::nullopt;

  std::unordered_map<int, Bucket> buckets;
  for (std::size_t i = 0; i + 2 < image->pixels.size(); i += 3) {
    const std::uint8_t r = image->pixels[i], g = image->pixels[i + 1], b = image->pixels[i + 2];
    // Four bits per channel give up to 4,096 buckets: r 200, g 100, b 50 become 12, 6, 3 and index
    // 3171.
    Bucket& bucket = buckets[(r >> 4) << 8 | (g >> 4) << 4 | (b >> 4)];
    ++bucket.count;
    bucket.r += r;
    bucket.g += g;
    bucket.b += b;
  }
  const Bucket* chosen = nullptr;
  const Bucket* most = nullptr;
  for (const auto& [index, bucket] : buckets) {
    if (most == nullptr || bucket.count > most->count) most = &bucket;
    // Integer division, so a mean of 23.9 counts as 23 and fails. The count is at least 1, as a
    // bucket is incremented as soon as it is created. Large black bars thus lose to a smaller but
    // brighter area.
    const bool bright = std::max({bucket.r, bucket.g, bucket.b}) / bucket.count >= kBrightEnough;
    if (bright && (chosen == nullptr || bucket.count > chosen->count)) chosen = &bucket;
  }
  // Reached when all buckets are dark; most is null only for an image without pixels.
  if (chosen == nullptr) chosen = most;
  if (chosen == nullptr) return std::nullopt;
  return AccentColour{static_cast<std::uint8_t>(chosen->r / chosen->count),
                      static_cast<std::uint8_t>(chosen->g / chosen->count),
                      static_cast<std::uint8_t>(chosen->b / chosen->count)};
}

}  // namespace ovidra::local
