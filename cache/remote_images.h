// The key-addressed image cache in cache/remote-images, data URLs, and the page's poster store.
//
// cache_remote_image stores a PNG, JPEG, WebP or GIF image (1 byte to 8 MiB, decoded once to
// prove it is whole, within the stills pixel limit) as "<sha256 of the trimmed key>.<png|jpg|webp|gif>"
// and answers the file's absolute path; a key already stored keeps its file (the content never
// enters the name). After each write the folder is held under 256 MiB, oldest first. Stores and
// limit runs of the folder are serialised by the folder's PathLock, so two stores of one key never
// share a temporary file and both answer the same path. Every refusal or failure is nothing.
//
// fetch_remote_image GETs an http or https URL with timeouts and an 8 MiB body cap and caches the
// answer of a 2xx status under the key.
//
// decode_data_url reads "data:<type>[;…];base64,<canonical Base64>" (the payload trimmed);
// data_url_extension gives "webp", "png", "gif" or else "jpg" from the media type, exactly.
// cache_poster_data is the page's command: a data URL of 1 byte to 1 MiB stored under the whole URL
// as key. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/http/client.h"

namespace ovidra::cache {

inline constexpr std::size_t kMaxRemoteImageBytes = 8388608;
inline constexpr std::size_t kMaxPosterDataBytes = 1048576;

std::optional<std::filesystem::path> cache_remote_image(const std::filesystem::path& data_folder, std::string_view key,
                                                        std::string_view bytes);

std::optional<std::filesystem::path> fetch_remote_image(const std::filesystem::path& data_folder,
                                                        const http::Client& client, std::string_view url,
                                                        std::string_view key);

std::optional<std::string> decode_data_url(std::string_view text);
std::string_view data_url_extension(std::string_view text);

// The stored path as text (invalid UTF-8 replaced), or nothing.
std::optional<std::string> cache_poster_data(const std::filesystem::path& data_folder, std::string_view data_url);

}  // namespace ovidra::cache
