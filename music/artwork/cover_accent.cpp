/*
 * Turns picture bytes, given directly or fetched by URL, into one representative colour. The URL
 * path checks the address and the remote client's rules, downloads under a size cap and hands the
 * body to the byte path. That path sorts pixels into a fixed table of coarse colours, then scores
 * each filled entry by its mean.
 */
#include "music/artwork/cover_accent.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "music/artwork/cover_apply.h"
#include "music/remote/music_remote.h"
#include "platform/stills/still_image.h"

namespace ovidra::music {
namespace {

constexpr int kSide = 32;

// Channel sums for one coarse colour. At most 1024 pixels of 255 add up to 261120, well inside 32
// bits.
struct Bucket {
  std::uint32_t count = 0;
  std::uint32_t r = 0;
  std::uint32_t g = 0;
  std::uint32_t b = 0;
};

}  // namespace

json::Value to_json(const MusicCoverAccent& accent) {
  json::Value out = json::Value::object();
  out["r"] = accent.r;
  out["g"] = accent.g;
  out["b"] = accent.b;
  return out;
}

std::optional<MusicCoverAccent> extract_cover_accent(std::string_view bytes) {
  const std::optional<stills::RgbImage> image = stills::exact_rgb(bytes, kSide, kSide);
  if (!image) return std::nullopt;
  std::array<Bucket, 512> buckets{};
  for (std::size_t at = 0; at + 2 < image->pixels.size(); at += 3) {
    const std::uint8_t r = image->pixels[at];
    const std::uint8_t g = image->pixels[at + 1];
    const std::uint8_t b = image->pixels[at + 2];
    // Lightness is (max + min) / 510, so 200, 100, 30 gives 230 / 510, about 0.45, and is kept.
    const float lightness = static_cast<float>(std::max({r, g, b}) + std::min({r, g, b})) / 510.0f;
    if (lightness < 0.11f || lightness > 0.96f) continue;
    // Three bits per channel give indexes 0 to 511. For 200, 100, 30 the parts are 6, 3 and 0, so
    // the index is 384 + 24 + 0 = 408.
    Bucket& bucket = buckets[static_cast<std::size_t>(((r >> 5) << 6) | ((g >> 5) << 3) | (b >> 5))];
    ++bucket.count;
    bucket.r += r;
    bucket.g += g;
    bucket.b += b;
  }
  std::optional<MusicCoverAccent> best;
  float best_score = 0;
  for (const Bucket& bucket : buckets) {
    if (bucket.count == 0) continue;
    const MusicCoverAccent average{static_cast<std::uint8_t>(bucket.r / bucket.count),
                                   static_cast<std::uint8_t>(bucket.g / bucket.count),
                                   static_cast<std::uint8_t>(bucket.b / bucket.count)};
    const auto hi = static_cast<float>(std::max({average.r, average.g, average.b}));
    const auto lo = static_cast<float>(std::min({average.r, average.g, average.b}));
    // A mean of 200, 100, 30 gets 0.427 for chroma and 0.249 for lightness; 12 pixels add 0.04,
    // about 0.72 in all. Size stops counting at 24 pixels.
    float score = (hi - lo) / 255.0f * 0.64f + (1.0f - std::fabs((hi + lo) / 510.0f - 0.56f)) * 0.28f;
    score += std::min(static_cast<float>(bucket.count) / 24.0f, 1.0f) * 0.08f;
    // The strict comparison lets the lower index win a tie. If every pixel was skipped, best stays
    // empty.
    if (!best || score > best_score) {
      best = average;
      best_score = score;
    }
  }
  return best;
}

std::optional<MusicCoverAccent> cover_accent(std::string_view url) {
  const auto valid = validate_cover_url(url);
  if (error_of(valid)) return std::nullopt;
  const auto remote = remote_client();
  if (error_of(remote)) return std::nullopt;
  // Both references point into the local results above, which must outlive the request.
  const RemoteClient& client = std::get<RemoteClient>(remote);
  const std::string& address = std::get<std::string>(valid);
  if (!reply_url_allowed(address, client.endpoints)) return std::nullopt;
  http::Request request;
  request.url = address;
  // The client refuses a declared or received body over the cap before it is held whole.
  http::Result result = send_gated_request(client, std::move(request), kMaxRemoteImageBytes);
  if (!result || !result.response().is_success()) return std::nullopt;
  return extract_cover_accent(result.response().body);
}

}  // namespace ovidra::music
