// The AI audio window: a stretch of a cloud video's transcoded HLS stream copied into a local,
// self-contained HLS window that FFmpeg can cut without the network.
//
// fetch_hls_playlist reads one playlist (8 s per request, up to 3 attempts 250 ms and 500 ms
// apart, the body capped at kHlsPlaylistLimit). prepare_ai_audio_window selects the segments that
// overlap [start, start + length), downloads each with its key and initialization section into
// the working folder ("segment-{:06}.{ext}", "key-{:06}.bin", "init-{:06}.mp4", numbered by the
// segment's position in the source) and writes "window.m3u8" pointing at those files by their
// absolute paths. It answers that playlist's path and how far into it the requested start lies.
//
// Every resource URI is resolved against the playlist it came from and must stay on the
// playlist's own origin or on the service's https hosts, since the source's header lines go with
// every request; anything else is refused as an invalid address. A key or initialization section
// that stays in force across segments is downloaded once, at the first selected segment that uses
// it. Each file is written through a uniquely named temporary file and a rename, so two windows
// written at once never mix their bytes. The caller owns the working folder: nothing here deletes
// what it wrote.
//
// Blocking (downloads one after another); task threads. The cancel flag is read before each
// segment and after its download; it holds no lock of the cloud-drive state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/cloud_state.h"
#include "cloud/hls_playlist.h"
#include "common/error/outcome.h"
#include "common/http/client.h"
#include "common/runtime/shared_flag.h"
#include "common/url/url.h"

namespace ovidra::cloud115 {

inline constexpr std::uint64_t kHlsPlaylistLimit = 4ull * 1024 * 1024;

// Inclusive byte positions (first, last).
using ByteSpan = std::pair<std::uint64_t, std::uint64_t>;

Outcome<HlsPlaylist> fetch_hls_playlist(Cloud115State& state, const http::Client& client, const url::Url& url,
                                        std::string_view header_text);

struct WindowSelection {
  std::size_t first = 0;  // position of the first selected segment in the source
  std::size_t count = 0;
  double first_start = 0;                    // its start time in the source
  std::uint64_t discontinuities_before = 0;  // flagged segments before `first`
};

// The segments overlapping [start, start + length); nothing when none does.
std::optional<WindowSelection> select_window_segments(const HlsMediaPlaylist& playlist, double start, double length);

// The inclusive span of a byte range (offset 0 when it has none), saturating at the largest value.
ByteSpan byte_span(const HlsByteRange& range);

struct AiAudioWindow {
  std::filesystem::path playlist;
  double offset = 0;
};

Outcome<AiAudioWindow> prepare_ai_audio_window(Cloud115State& state, const http::Client& client,
                                               const HlsMediaPlaylist& playlist, const url::Url& playlist_url,
                                               std::string_view header_text, const std::filesystem::path& folder,
                                               const runtime::SharedFlag& cancel, double start, double length);

Status fetch_hls_segment(Cloud115State& state, const http::Client& client, std::optional<ByteSpan> range,
                         const std::string& url, std::string_view header_text, const std::filesystem::path& target);

// The lower-cased extension of the URL path's last name when it is 1 to 8 ASCII letters or
// digits, else `fallback`.
std::string cloud_ai_resource_extension(const url::Url& url, std::string_view fallback);

// How a local file is named in the window playlist: its absolute path (FFmpeg reads file URLs
// without percent-decoding them, so a path with a space would not open as a URL). A relative
// path, or one with a line break or a quote, which the playlist cannot carry, is refused.
Outcome<std::string> local_playlist_entry(const std::filesystem::path& path);

CommandError ai_cancelled();

}  // namespace ovidra::cloud115
