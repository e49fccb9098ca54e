/*
 * Copies the part of an HLS stream that overlaps a time window into local files and writes a
 * playlist over them. Control runs from prepare_ai_audio_window: select_window_segments picks a
 * contiguous run, one WindowBuilder localizes each copied segment in order, and the playlist is
 * written last. Downloads of segments, keys and initialization sections all pass through
 * fetch_hls_segment, and local_playlist_entry turns the written path into the new URI. The first
 * failure or a set cancel flag ends the work with no playlist written, though files already stored
 * remain.
 */
#include "cloud/ai_audio_window.h"

#include <cstdio>
#include <limits>

#include "cloud/playback_headers.h"
#include "cloud/request_sending.h"
#include "common/files/atomic_write.h"
#include "common/http/status_line.h"
#include "common/text/letter_case.h"
#include "common/url/web_url.h"

namespace ovidra::cloud115 {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Compares against kMax - b because a + b would wrap before it could be tested. A sum past the
// largest value stays at that value.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// Errors count as retryable unless the caller says otherwise; cancellation and an unusable local
// path pass false.
CommandError window_error(std::string_view code, std::string_view message, bool retryable = true) {
  return CommandError{std::string(code), std::string(message), retryable};
}

// "segment-000012.ts": the source position, six digits at least.
std::string numbered_name(std::string_view prefix, std::size_t position, std::string_view extension) {
  // Six is a minimum width, not a limit: 12 gives "000012" and 1234567 keeps its seven digits. The
  // buffer has room for the 20 digits of the largest 64-bit position.
  char digits[32];
  std::snprintf(digits, sizeof digits, "%06zu", position);
  return std::string(prefix) + digits + "." + std::string(extension);
}

bool same_origin(const url::Url& a, const url::Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port_or_default() == b.port_or_default();
}

// A resource of the playlist: resolved against it, and only on its origin or the service's hosts.
std::optional<url::Url> resolve_resource(std::string_view uri, const url::Url& playlist_url) {
  std::optional<url::Url> resolved = url::parse_url(uri, playlist_url);
  if (!resolved || !url::is_web_scheme(resolved->scheme())) return std::nullopt;
  if (!same_origin(*resolved, playlist_url) && !is_service_https_url(resolved->href())) return std::nullopt;
  return resolved;
}

// What one attempt at a playlist gives: the playlist, or the failure text of the attempt.
std::variant<HlsPlaylist, std::string> playlist_attempt(Cloud115State& state, const http::Client& client,
                                                        const url::Url& url, std::string_view header_text) {
  http::Request request;
  request.url = url.href();
  request.total_timeout = std::chrono::seconds(8);
  request.max_body_bytes = kHlsPlaylistLimit;
  apply_required_playback_headers(request, header_text);
  http::Result result = send_data_request(state, client, std::move(request));
  // Failures come back as text instead of a CommandError because fetch_hls_playlist retries them
  // all alike and wraps the last one itself.
  if (!result.ok()) {
    if (result.error().kind == http::ErrorKind::kTooLarge) {
      return std::string("HLS 清单读取不完整");
    }
    return std::string("HLS 清单网络读取失败");
  }
  const http::Response& response = result.response();
  if (!response.is_success()) return "HLS 清单请求返回 HTTP " + http::status_line_text(response.status);
  std::optional<HlsPlaylist> playlist = parse_hls_playlist(response.body);
  if (!playlist) return std::string("HLS 清单内容无效");
  return std::move(*playlist);
}

// A key or initialization section already stored for an earlier segment of the window.
struct StoredResource {
  std::string url;
  std::optional<ByteSpan> span;
  std::string entry;
};

// Localizes the segments of one window, remembering the last key and the last initialization
// section so that neighbours can share them. It keeps references and a view, so the playlist URL,
// the header text and the folder must outlive it. Call localize one segment at a time in playlist
// order, or the sharing is lost.
class WindowBuilder {
 public:
  WindowBuilder(Cloud115State& state, const http::Client& client, const url::Url& playlist_url,
                std::string_view header_text, const fs::path& folder)
      : state_(state), client_(client), playlist_url_(playlist_url), header_text_(header_text), folder_(folder) {}

  // Downloads the segment at `position` and what it needs; rewrites it to point at the files.
  Status localize(HlsSegment& segment, std::size_t position, const runtime::SharedFlag& cancel) {
    const std::optional<url::Url> url = resolve_resource(segment.uri, playlist_url_);
    if (!url) return window_error("cloud_ai_segment_invalid", "115 返回了无效的音频分片地址");
    const fs::path target = folder_ / numbered_name("segment-", position, cloud_ai_resource_extension(*url, "ts"));
    const std::optional<ByteSpan> span =
        segment.byte_range ? std::optional(byte_span(*segment.byte_range)) : std::nullopt;
    // A Status that holds a value is a failure, so this branch is the error path and std::nullopt
    // means success.
    if (Status failed = fetch_hls_segment(state_, client_, span, url->href(), header_text_, target)) return failed;
    if (cancel.is_set()) return ai_cancelled();
    Outcome<std::string> entry = local_playlist_entry(target);
    if (!entry) return entry.error();
    segment.uri = std::move(entry).value();
    // The range has already gone into the request. Left in place, a reader would apply it a second
    // time, to the local file.
    segment.byte_range.reset();
    // A key without a URI, such as METHOD=NONE, has nothing to fetch and is kept unchanged.
    if (segment.key && segment.key->get("URI")) {
      if (Status failed = localize_key(*segment.key, position)) return failed;
    }
    if (segment.map) {
      if (Status failed = localize_map(*segment.map, position)) return failed;
    }
    return std::nullopt;
  }

 private:
  Status localize_key(HlsAttributes& key, std::size_t position) {
    const std::optional<url::Url> url = resolve_resource(*key.get("URI"), playlist_url_);
    if (!url) return window_error("cloud_ai_key_invalid", "115 返回了无效的 HLS 解密密钥地址");
    Outcome<std::string> entry = stored(key_, url->href(), std::nullopt, numbered_name("key-", position, "bin"));
    if (!entry) return entry.error();
    // Replaces the address alone, so other attributes such as an explicit IV still reach the
    // decoder.
    key.set_quoted("URI", entry.value());
    return std::nullopt;
  }

  Status localize_map(HlsAttributes& map, std::size_t position) {
    const std::optional<url::Url> url = resolve_resource(map.get("URI").value_or(""), playlist_url_);
    if (!url) return window_error("cloud_ai_map_invalid", "115 返回了无效的 HLS 初始化分片地址");
    std::optional<ByteSpan> span;
    if (const std::optional<std::string> range = map.get("BYTERANGE")) {
      const std::optional<HlsByteRange> parsed = read_byte_range(*range);
      if (!parsed) return window_error("cloud_ai_map_invalid", "115 返回了无效的 HLS 初始化分片地址");
      span = byte_span(*parsed);
    }
    Outcome<std::string> entry = stored(map_, url->href(), span, numbered_name("init-", position, "mp4"));
    if (!entry) return entry.error();
    map.set_quoted("URI", entry.value());
    // Dropped for the same reason as a segment's byte range: the offsets refer to the remote
    // resource, not to the local file.
    map.erase("BYTERANGE");
    return std::nullopt;
  }

  // The local entry of a key or map: the file stored for the segment before when it is the same
  // resource, else a new download named `name`.
  Outcome<std::string> stored(std::optional<StoredResource>& last, const std::string& url, std::optional<ByteSpan> span,
                              const std::string& name) {
    // The span is compared too, since two initialization sections may be cut from one URL. Just
    // the latest resource is remembered: for keys A, B, A the third is downloaded again, under a
    // name with its own position, so the first file is not overwritten.
    if (last && last->url == url && last->span == span) return last->entry;
    const fs::path target = folder_ / name;
    if (Status failed = fetch_hls_segment(state_, client_, span, url, header_text_, target)) return *failed;
    Outcome<std::string> entry = local_playlist_entry(target);
    if (!entry) return entry.error();
    // Recorded after the download and the path check succeed, so a failed fetch can never be
    // reused as a stored file.
    last = StoredResource{url, span, entry.value()};
    return entry;
  }

  Cloud115State& state_;
  const http::Client& client_;
  const url::Url& playlist_url_;
  std::string_view header_text_;
  const fs::path& folder_;
  std::optional<StoredResource> key_;
  std::optional<StoredResource> map_;
};

}  // namespace

CommandError ai_cancelled() { return window_error("ai_subtitle_cancelled", "AI 字幕生成已取消", false); }

// Network errors, HTTP error statuses and unreadable playlists are all tried again. If three
// requests all run into the 8 s timeout, the call takes about 24.75 s with its pauses of 250 and
// 500 ms, besides any waiting inside send_data_request. The error carries the text of the last
// attempt.
Outcome<HlsPlaylist> fetch_hls_playlist(Cloud115State& state, const http::Client& client, const url::Url& url,
                                        std::string_view header_text) {
  std::string failure;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) state.sleeper().sleep_for(milliseconds(250) * attempt);
    auto outcome = playlist_attempt(state, client, url, header_text);
    if (auto* playlist = std::get_if<HlsPlaylist>(&outcome)) return std::move(*playlist);
    failure = std::get<std::string>(outcome);
  }
  return window_error("cloud_ai_playlist_unavailable", "115 云端音频清单暂时不可读：" + failure);
}

// Start times are the running sum of the durations. With 10 s segments, start 25 and length 10,
// segments 2 (20 to 30) and 3 (30 to 40) overlap, giving first 2, count 2 and first_start 20. Both
// comparisons are strict, so a segment that ends exactly at the start, or begins exactly at the
// end, is left out.
std::optional<WindowSelection> select_window_segments(const HlsMediaPlaylist& playlist, double start, double length) {
  std::optional<WindowSelection> selection;
  std::uint64_t discontinuities = 0;
  double t = 0;
  for (std::size_t i = 0; i < playlist.segments.size(); ++i) {
    const HlsSegment& segment = playlist.segments[i];
    const double end = t + static_cast<double>(segment.duration);
    if (t < start + length && end > start) {
      if (!selection) selection = WindowSelection{i, 0, t, discontinuities};
      ++selection->count;
    } else if (!selection && segment.discontinuity) {
      // A flag on the first selected segment is not counted, because it travels with the copied
      // segment and would otherwise count twice.
      ++discontinuities;
    }
    t = end;
  }
  return selection;
}

// Offset 100 with length 50 gives 100 to 149. The test for a zero sum keeps an empty range at
// offset 0 from wrapping round to the largest value.
ByteSpan byte_span(const HlsByteRange& range) {
  const std::uint64_t first = range.offset.value_or(0);
  const std::uint64_t sum = saturating_add(first, range.length);
  return {first, sum == 0 ? 0 : sum - 1};
}

Outcome<AiAudioWindow> prepare_ai_audio_window(Cloud115State& state, const http::Client& client,
                                               const HlsMediaPlaylist& playlist, const url::Url& playlist_url,
                                               std::string_view header_text, const fs::path& folder,
                                               const runtime::SharedFlag& cancel, double start, double length) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return window_error("cloud_ai_cache_failed", "无法创建云端 AI 音频临时目录");
  const std::optional<WindowSelection> selection = select_window_segments(playlist, start, length);
  if (!selection) return window_error("cloud_ai_window_unavailable", "115 转码流不包含当前五分钟时间范围");

  HlsMediaPlaylist window;
  window.version = playlist.version;
  window.target_duration = playlist.target_duration;
  window.playlist_type = playlist.playlist_type;
  window.iframes_only = playlist.iframes_only;
  window.independent_segments = playlist.independent_segments;
  // Each segment must keep its source number: for an AES-128 key without an IV, HLS takes the
  // media sequence number as the IV, so a window restarting at 0 would decrypt wrongly. A source
  // starting at 100 with first 2 gives 102.
  window.media_sequence = saturating_add(playlist.media_sequence, selection->first);
  window.discontinuity_sequence = saturating_add(playlist.discontinuity_sequence, selection->discontinuities_before);
  // Marks the window as complete, even if the source is still growing, so a reader does not wait
  // for more segments or reload the playlist.
  window.end_list = true;
  WindowBuilder builder(state, client, playlist_url, header_text, folder);
  // Runs over source positions, which also number the files. The segment is a copy, so the
  // caller's playlist keeps its remote addresses.
  for (std::size_t i = selection->first; i < selection->first + selection->count; ++i) {
    if (cancel.is_set()) return ai_cancelled();
    HlsSegment segment = playlist.segments[i];
    if (Status failed = builder.localize(segment, i, cancel)) return *failed;
    window.segments.push_back(std::move(segment));
  }

  const fs::path target = folder / "window.m3u8";
  // Written after the loop, so the playlist appears only once the files it names are in place. A
  // true result from write_file_atomic means failure.
  if (files::write_file_atomic(target, write_media_playlist(window))) {
    return window_error("cloud_ai_playlist_write_failed", "无法保存云端 AI 音频临时清单");
  }
  // With start 25 and a first segment beginning at 20, the offset is 5. A negative start selects
  // from 0 and would give a negative offset, which is raised to 0.
  return AiAudioWindow{target, std::max(start - selection->first_start, 0.0)};
}

// Fetches one resource into `target`, with no retry of its own. Nothing is written unless the
// response is a success with a non-empty body. Without a range the whole resource is requested.
Status fetch_hls_segment(Cloud115State& state, const http::Client& client, std::optional<ByteSpan> range,
                         const std::string& url, std::string_view header_text, const fs::path& target) {
  http::Request request;
  request.url = url;
  request.total_timeout = std::chrono::seconds(30);
  request.max_body_bytes = kCloudBodyLimit;
  apply_required_playback_headers(request, header_text);
  // HTTP ranges include both ends, as ByteSpan does, so 100 and 149 go out unchanged as
  // "bytes=100-149" and ask for 50 bytes.
  if (range) request.add_header("Range", "bytes=" + std::to_string(range->first) + "-" + std::to_string(range->second));
  http::Result result = send_data_request(state, client, std::move(request));
  if (!result.ok()) return network_error("115 云端音频分片读取失败");
  const http::Response& response = result.response();
  if (!response.is_success()) {
    return window_error("cloud_ai_segment_unavailable",
                        "115 云端音频分片请求返回 HTTP " + http::status_line_text(response.status));
  }
  if (response.body.empty()) return window_error("cloud_ai_segment_empty", "115 返回了空的云端音频分片");
  if (files::write_file_atomic(target, response.body)) {
    return window_error("cloud_ai_segment_write_failed", "无法保存云端 AI 音频临时分片");
  }
  return std::nullopt;
}

// "/a/seg.TS/" gives "ts" and "/a/x.tar.gz" gives "gz", while "/a/.ts" and "/a/seg" give the
// fallback.
std::string cloud_ai_resource_extension(const url::Url& url, std::string_view fallback) {
  const std::string whole_path = url.path();
  std::string_view path = whole_path;
  while (path.ends_with('/')) path.remove_suffix(1);
  // With no slash in the path, rfind returns npos and adding 1 wraps to 0, which takes the whole
  // path as the name.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string_view::npos || dot == 0) return std::string(fallback);
  const std::string_view extension = name.substr(dot + 1);
  if (extension.empty() || extension.size() > 8) return std::string(fallback);
  // The result becomes part of a local file name, so one character outside the ASCII letters and
  // digits rejects the whole extension.
  for (const char c : extension) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return std::string(fallback);
  }
  return text::ascii_lower(extension);
}

Outcome<std::string> local_playlist_entry(const fs::path& path) {
  const std::string& text = path.native();
  // The explicit length of 4 brings the NUL into the searched set; built from the literal alone,
  // the view would stop before it.
  if (!path.is_absolute() || text.find_first_of(std::string_view("\r\n\"\0", 4)) != std::string::npos) {
    return window_error("cloud_ai_local_path_invalid", "云端 AI 音频临时文件路径无效", false);
  }
  return text;
}

}  // namespace ovidra::cloud115
