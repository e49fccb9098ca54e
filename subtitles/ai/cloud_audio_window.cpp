/*
 * Runs one attempt as a chain of steps in which a failure returns its CommandError at once, so
 * each step can rely on the results before it. The source list yields a stream URL with its
 * request headers, the playlist walk turns that URL into the address of a media playlist, and the
 * segments of that playlist become a local window with a seek offset for FFmpeg. The playlist
 * calls are not given the cancel flag, so it is tested between the steps as well.
 */
#include "subtitles/ai/cloud_audio_window.h"

#include <limits>

#include "cloud/ai_audio_window.h"
#include "cloud/playback_requests.h"
#include "cloud/token_upkeep.h"
#include "common/text/letter_case.h"
#include "common/text/white_space.h"
#include "subtitles/ai/ai_tools.h"
#include "subtitles/ai/cloud_hls_diagnostics.h"

namespace ovidra::ai_subtitles {

namespace {

// Retryable unless the caller says otherwise; the blank pick code passes false, because another
// attempt would meet the same input.
CommandError attempt_error(std::string_view code, std::string_view message, bool retryable = true) {
  return CommandError{std::string(code), std::string(message), retryable};
}

std::uint64_t area_of(const cloud115::ResolvedVideoSource& source) {
  // Dividing first detects an overflow without performing it, and a zero width skips the division.
  // An oversized area becomes the maximum, where a wrapped product could pass for a small picture.
  if (source.width != 0 && source.height > std::numeric_limits<std::uint64_t>::max() / source.width) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return source.width * source.height;
}

bool names_hls(std::string_view url) { return text::ascii_lower(url).find("m3u8") != std::string::npos; }

Outcome<cloud115::VideoSources> open_sources(cloud115::Cloud115State& state, const std::string& pick_code) {
  Outcome<cloud115::AccessGrant> grant = cloud115::ensure_access_token(state, false);
  if (!grant) return grant.error();
  Outcome<cloud115::VideoSources> sources =
      cloud115::fetch_open_video_sources(state, grant.value().client, grant.value().access_token, pick_code);
  // Success and errors other than a refused authorisation leave here. Otherwise a token is
  // requested with the flag set to true and the second answer is final, so a repeated refusal
  // cannot loop.
  if (sources || !cloud115::is_reauthorization(sources.error())) return sources;
  grant = cloud115::ensure_access_token(state, true);
  if (!grant) return grant.error();
  return cloud115::fetch_open_video_sources(state, grant.value().client, grant.value().access_token, pick_code);
}

// The lowest-bandwidth variant that is no I-frame stream, the first of equals.
const cloud115::HlsVariant* lowest_variant(const cloud115::HlsMasterPlaylist& master) {
  const cloud115::HlsVariant* chosen = nullptr;
  for (const cloud115::HlsVariant& variant : master.variants) {
    // The strict comparison keeps the earlier of two equal variants: 800, 500, 500 selects the
    // first 500. The pointer refers into `master`.
    if (!variant.iframe_only && (!chosen || variant.bandwidth < chosen->bandwidth)) chosen = &variant;
  }
  return chosen;
}

// Follows master playlists down to a media playlist URL; at most three fetches.
Outcome<url::Url> media_playlist_url(cloud115::Cloud115State& state, const http::Client& client, url::Url url,
                                     const std::string& headers) {
  // Master, master, media is the deepest chain accepted; a third master playlist ends in the
  // nesting error below.
  for (int fetch = 0; fetch < 3; ++fetch) {
    Outcome<cloud115::HlsPlaylist> playlist = cloud115::fetch_hls_playlist(state, client, url, headers);
    if (!playlist) return playlist.error();
    if (const auto* media = std::get_if<cloud115::HlsMediaPlaylist>(&playlist.value())) {
      if (media->segments.empty()) return attempt_error("cloud_ai_playlist_empty", "115 返回的 AI 音频分片清单为空");
      return url;
    }
    const cloud115::HlsVariant* variant = lowest_variant(std::get<cloud115::HlsMasterPlaylist>(playlist.value()));
    if (!variant) return attempt_error("cloud_ai_playlist_empty", "115 返回的 AI 音频主清单没有可用媒体流");
    // A variant address may be relative, so it is resolved against the playlist that named it:
    // "low/a.m3u8" in /v/master.m3u8 becomes /v/low/a.m3u8.
    std::optional<url::Url> next = url::parse_url(variant->uri, url);
    if (!next) return attempt_error("cloud_ai_playlist_invalid", "115 返回的 AI 音频子清单地址无效");
    url = std::move(*next);
  }
  return attempt_error("cloud_ai_playlist_nested", "115 返回的 AI 音频清单嵌套层级异常");
}

}  // namespace

const cloud115::ResolvedVideoSource* smallest_transcoded_source(const cloud115::VideoSources& sources) {
  const cloud115::ResolvedVideoSource* chosen = nullptr;
  // Subtracting one makes room for unknown sizes at the very end: 1280x720 ranks 921599, a
  // saturated area ranks one below the maximum, and area 0 ranks at the maximum.
  const auto rank = [](std::uint64_t area) { return area == 0 ? std::numeric_limits<std::uint64_t>::max() : area - 1; };
  for (const cloud115::ResolvedVideoSource& source : sources) {
    if (source.is_origin) continue;
    if (!chosen || rank(area_of(source)) < rank(area_of(*chosen))) chosen = &source;
  }
  return chosen;
}

std::optional<CommandError> extract_cloud_audio_window(cloud115::Cloud115State& state, const CloudAudioInputs& inputs) {
  if (inputs.cancel.is_set()) return cloud115::ai_cancelled();
  const std::string pick_code(text::trim(inputs.pick_code));
  if (pick_code.empty()) return attempt_error("cloud_file_missing_pick_code", "该云端文件没有可用的播放标识", false);
  Outcome<cloud115::VideoSources> sources = open_sources(state, pick_code);
  if (!sources) return sources.error();
  // Points into `sources`, which therefore has to stay alive until the last use of the URL and
  // headers.
  const cloud115::ResolvedVideoSource* source = smallest_transcoded_source(sources.value());
  if (!source) {
    return attempt_error("cloud_ai_stream_unavailable", "115 未返回可分段读取的转码流，为避免下载原画已停止 AI 字幕");
  }
  Outcome<http::Client> client = cloud115::cloned_client(state);
  if (!client) return client.error();
  std::string playlist_text_url = source->url;
  // An address without "m3u8" skips the walk and is refused by the same test further down, which
  // also covers the address the walk ended at.
  if (names_hls(playlist_text_url)) {
    const std::optional<url::Url> url = url::parse_url(playlist_text_url);
    if (!url) return attempt_error("cloud_ai_playlist_invalid", "115 返回的 AI 音频流地址无效");
    Outcome<url::Url> media = media_playlist_url(state, client.value(), *url, source->headers);
    if (!media) return media.error();
    playlist_text_url = media.value().href();
  }
  if (inputs.cancel.is_set()) return cloud115::ai_cancelled();
  if (!names_hls(playlist_text_url))
    return attempt_error("cloud_ai_stream_not_hls", "115 未返回可分段读取的 HLS 转码流");
  const std::optional<url::Url> playlist_url = url::parse_url(playlist_text_url);
  if (!playlist_url) return attempt_error("cloud_ai_playlist_invalid", "115 返回的 AI 音频流地址无效");

  // The walk returned an address and not the parsed playlist, so it is fetched again here, and its
  // kind is checked again because this is a separate answer.
  Outcome<cloud115::HlsPlaylist> playlist =
      cloud115::fetch_hls_playlist(state, client.value(), *playlist_url, source->headers);
  if (!playlist) return playlist.error();
  const auto* media = std::get_if<cloud115::HlsMediaPlaylist>(&playlist.value());
  if (!media) return attempt_error("cloud_ai_playlist_nested", "115 返回的 AI 音频清单仍是主清单");
  Outcome<cloud115::AiAudioWindow> window =
      cloud115::prepare_ai_audio_window(state, client.value(), *media, *playlist_url, source->headers, inputs.folder,
                                        inputs.cancel, inputs.start, inputs.length);
  if (!window) return window.error();
  if (inputs.cancel.is_set()) return cloud115::ai_cancelled();

  // Gathered before the cut, so the figures describe the input FFmpeg is about to read.
  const std::string statistics =
      localized_hls_diagnostic(inputs.folder, window.value().playlist, window.value().offset);
  // The seek is the window's own offset and not inputs.start, because the local playlist holds
  // just the copied part of the video. The header text is empty since the input is a local file.
  std::optional<CommandError> cut =
      extract_audio_window(inputs.ffmpeg, window.value().playlist.string(), "", inputs.wav, window.value().offset,
                           inputs.length, inputs.cancel);
  // A cancellation keeps its plain message; other failures keep their code and gain the statistics
  // on a new line.
  if (cut && cut->code != "ai_subtitle_cancelled") cut->message += "\nHLS 本地化统计：" + statistics;
  return cut;
}

CloudAudioAttempt cloud_audio_attempt(cloud115::Cloud115State& state) {
  // The state is captured by reference, so it must outlive the returned function and its copies.
  return [&state](const CloudAudioInputs& inputs) { return extract_cloud_audio_window(state, inputs); };
}

}  // namespace ovidra::ai_subtitles
