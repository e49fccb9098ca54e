/*
 * Checks image bytes and files them under a hash of their key. Downloads and data URLs both end in
 * cache_remote_image, which checks key and bytes first, then looks for an existing file, writes
 * and trims under one lock. The extension comes from the bytes, not from a server's content type
 * or a data URL's media type. Failures become nullopt, so a caller cannot tell a refused image
 * from a disk error.
 */
#include "cache/remote_images.h"

#include <sys/stat.h>

#include "cache/cache_folders.h"
#include "cache/cache_write.h"
#include "common/files/path_lock.h"
#include "common/hash/base64.h"
#include "common/hash/sha256.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"
#include "platform/stills/still_image.h"

namespace ovidra::cache {
namespace {

namespace fs = std::filesystem;

// An empty file counts as not stored, so the next store of its key writes it again.
bool non_empty_file(const fs::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

}  // namespace

std::optional<fs::path> cache_remote_image(const fs::path& data_folder, std::string_view key, std::string_view bytes) {
  const std::string_view trimmed = text::trim(key);
  if (trimmed.empty() || bytes.empty() || bytes.size() > kMaxRemoteImageBytes) return std::nullopt;
  const std::optional<stills::ImageFormat> format = stills::sniff_image_format(bytes);
  // Decoding comes before the lock, so a slow image does not hold up other stores.
  if (!format || !stills::decodes_completely(bytes)) return std::nullopt;

  const fs::path folder = data_folder / "cache/remote-images";
  const std::string name = hash::sha256_hex(trimmed);
  const files::PathLock lock(folder);
  // A key keeps the file it was first stored as, whatever format later bytes have.
  for (const stills::ImageFormat known :
       {stills::ImageFormat::kPng, stills::ImageFormat::kJpeg, stills::ImageFormat::kWebp, stills::ImageFormat::kGif}) {
    const fs::path stored = folder / (name + "." + std::string(stills::image_file_extension(known)));
    if (non_empty_file(stored)) return stored;
  }
  const fs::path path = folder / (name + "." + std::string(stills::image_file_extension(*format)));
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::nullopt;
  if (write_cache_file_atomic(path, bytes)) return std::nullopt;
  // The lock is already held, hence the locked variant. One image is at most 8 MiB against a limit
  // of 256 MiB, so it cannot exceed the limit alone.
  enforce_directory_limit_locked(folder, kRemoteImageLimitBytes);
  return path;
}

std::optional<fs::path> fetch_remote_image(const fs::path& data_folder, const http::Client& client,
                                           std::string_view url, std::string_view key) {
  http::Request request;
  request.url = std::string(url);
  request.connect_timeout = std::chrono::seconds(10);
  request.total_timeout = std::chrono::seconds(30);
  request.stall_timeout = std::chrono::seconds(15);
  request.max_body_bytes = kMaxRemoteImageBytes;
  // The key is looked up only after the download, so a key already stored still costs a request
  // and then answers its old file.
  const http::Result result = client.send(std::move(request));
  if (!result || !result.response().is_success()) return std::nullopt;
  return cache_remote_image(data_folder, key, result.response().body);
}

std::optional<std::string> decode_data_url(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = text.substr(0, comma);
  if (header.size() < 5 || !header.starts_with("data:") || header.find(";base64") == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view payload = text::trim(text.substr(comma + 1));
  // An empty payload is valid and gives an empty string, distinct from the nullopt of malformed
  // text.
  if (payload.empty()) return std::string();
  return hash::base64_decode(payload);
}

std::string_view data_url_extension(std::string_view text) {
  std::string_view header = text.substr(0, std::min(text.find(','), text.size()));
  if (text.find(',') == std::string_view::npos) header = {};
  // Without a semicolon the whole header is the type: "data:image/png,xx" gives png, while
  // "data:image/png" with no comma gives jpg.
  const std::string_view type = header.substr(0, std::min(header.find(';'), header.size()));
  if (type == "data:image/webp") return "webp";
  if (type == "data:image/png") return "png";
  if (type == "data:image/gif") return "gif";
  return "jpg";
}

std::optional<std::string> cache_poster_data(const fs::path& data_folder, std::string_view data_url) {
  const std::optional<std::string> bytes = decode_data_url(data_url);
  if (!bytes || bytes->empty() || bytes->size() > kMaxPosterDataBytes) return std::nullopt;
  // With the whole URL as key, the same bytes under two different headers make two files.
  const std::optional<fs::path> path = cache_remote_image(data_folder, data_url, *bytes);
  if (!path) return std::nullopt;
  return text::lossy_utf8(path->string());
}

}  // namespace ovidra::cache
