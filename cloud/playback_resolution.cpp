/*
 * Turns a pick code into playable sources or a single URL, with a short-lived cache in front of
 * the network. A video goes through resolve_video_sources_cached: the cache first, then
 * collect_web_sources and, if that yields too little, collect_open_sources. Both add to one list,
 * which is cached whole and filtered only for the answer. Other files bypass the cache through
 * direct_download_url. The cache is keyed by the pick code exactly as given, so the callers here
 * trim it first. A Status holds an error or nothing; an empty one means the step succeeded.
 */
#include "cloud/playback_resolution.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "cloud/credential_store.h"
#include "cloud/playback_headers.h"
#include "cloud/playback_requests.h"
#include "cloud/token_upkeep.h"
#include "common/media/media_type.h"
#include "common/text/integer_text.h"
#include "common/text/white_space.h"
#include "common/url/url.h"

namespace ovidra::cloud115 {

namespace {

bool has_origin(const VideoSources& list) {
  return std::any_of(list.begin(), list.end(), [](const auto& source) { return source.is_origin; });
}

// Nothing is returned when the network must be asked. A stale entry stays in the map until the
// next successful resolution overwrites it.
std::optional<VideoSources> cached_sources(Cloud115State& state, const std::string& pick_code, bool include_origin) {
  // The entry is copied out so that the lock is released before the URLs are parsed.
  std::optional<CachedPlaybackSources> entry;
  {
    auto cache = state.playback_source_cache.lock();
    if (cache.poisoned()) return std::nullopt;
    const auto found = cache->find(pick_code);
    if (found == cache->end()) return std::nullopt;
    entry = found->second;
  }
  const runtime::MonotonicTime now = state.clock().monotonic_now();
  // The cast drops fractions: an age of 89.9 s counts as 89 and is still served, 90.0 s is not. An
  // entry dated later than now counts as young.
  if (entry->cached_at <= now && std::chrono::duration_cast<std::chrono::seconds>(now - entry->cached_at).count() >=
                                     static_cast<std::int64_t>(kSourceCacheSeconds)) {
    return std::nullopt;
  }
  const std::uint64_t unix_now = now_unix_seconds(state);
  const auto fresh = [unix_now](const auto& source) { return playback_url_is_fresh(source.url, unix_now); };
  // One URL close to its expiry rejects the whole entry, so a cached answer never mixes usable and
  // expiring sources.
  if (!std::all_of(entry->sources.begin(), entry->sources.end(), fresh)) return std::nullopt;
  // An entry stored without an origin file cannot serve a call that wants one. The reverse works,
  // because the filter below takes the origin out.
  if (include_origin && !entry->includes_origin) return std::nullopt;
  return filter_video_sources(entry->sources, include_origin);
}

// The web interface's part; a failed lookup of the session ends the resolution.
Status collect_web_sources(Cloud115State& state, const std::string& pick_code, bool include_origin,
                           VideoSources& list) {
  auto session = try_get_playback_cookie(state);
  if (!session) return session.error();
  // Having no web session is not an error: the list stays as it is and the open platform takes
  // over.
  if (!session.value()) return std::nullopt;
  const auto& [client, cookie] = *session.value();
  // Each answer contributes one kind of source only: origins from this request, transcodes from
  // the next. Origins are merged first, so a transcode under a new id that repeats an origin's URL
  // is dropped by the merge.
  if (include_origin) {
    if (auto origin = fetch_cookie_video_sources(state, client, cookie, pick_code, true)) {
      merge_video_sources(list, filter_origin_sources(origin.value()));
    }
  }
  if (auto transcodes = fetch_cookie_video_sources(state, client, cookie, pick_code, false)) {
    merge_video_sources(list, filter_video_sources(transcodes.value(), false));
  }
  return std::nullopt;
}

// The open platform's part, with one forced renewal on an authorisation failure.
Status collect_open_sources(Cloud115State& state, const std::string& pick_code, bool include_origin,
                            VideoSources& list) {
  // The flag is both the loop's memory and the argument that forces a renewal. The two requests
  // below share this single renewal; a second authorisation failure is treated like any other.
  for (bool renewed = false;;) {
    Outcome<AccessGrant> grant = ensure_access_token(state, renewed);
    // Once the web interface has supplied something, a failure here is swallowed and the caller
    // gets the shorter list.
    if (!grant) return list.empty() ? Status(grant.error()) : std::nullopt;
    const auto& [client, token] = grant.value();
    // The list is tested again on each pass, so an origin added before a renewal is not requested
    // twice.
    if (include_origin && !has_origin(list)) {
      Outcome<std::optional<std::string>> download = fetch_download_url(state, client, token, pick_code);
      if (download && download.value()) {
        // The origin takes its size from the sources collected so far, because the open platform's
        // transcodes are merged only afterwards.
        append_origin_video_source(list, *download.value(), default_playback_headers(state.endpoints().cloud_site));
      } else if (!download && !renewed && is_reauthorization(download.error())) {
        renewed = true;
        continue;
      }
    }
    Outcome<VideoSources> sources = fetch_open_video_sources(state, client, token, pick_code);
    if (sources) {
      merge_video_sources(list, sources.value());
      return std::nullopt;
    }
    if (!renewed && is_reauthorization(sources.error())) {
      renewed = true;
      continue;
    }
    return list.empty() ? Status(sources.error()) : std::nullopt;
  }
}

// Asks for the download URL until it is fresh. One renewal and one repeat for a stale URL are
// allowed independently, so at most three download requests are made, for example authorisation
// failure, stale URL, fresh URL.
Outcome<std::string> direct_download_url(Cloud115State& state, const std::string& pick_code) {
  Outcome<AccessGrant> grant = ensure_access_token(state, false);
  if (!grant) return grant.error();
  bool renewed = false;
  bool stale_once = false;
  for (;;) {
    Outcome<std::optional<std::string>> download =
        fetch_download_url(state, grant.value().client, grant.value().access_token, pick_code);
    if (!download) {
      if (renewed || !is_reauthorization(download.error())) return download.error();
      renewed = true;
      // The whole grant is replaced, so the next pass uses the client and the token that belong
      // together.
      grant = ensure_access_token(state, true);
      if (!grant) return grant.error();
      continue;
    }
    if (!download.value()) return media_url_missing();
    if (playback_url_is_fresh(*download.value(), now_unix_seconds(state))) return *download.value();
    if (stale_once) return CommandError{"cloud_media_url_expired", "115 返回的媒体地址已过期，请稍后重试", true};
    stale_once = true;
  }
}

}  // namespace

CommandError missing_pick_code() {
  return CommandError{"cloud_file_missing_pick_code", "该云端文件没有可用的播放标识", false};
}

CommandError media_url_missing() {
  return CommandError{"cloud_media_url_missing", "115 未返回可播放地址，请检查文件权限或登录状态", true};
}

// The first "t" parameter decides. With now = 1000 the limit is 1030, so t=1030 is stale and
// t=1031 is fresh. A "t" that is not a number makes the URL stale, while a URL without "t" counts
// as lasting.
bool playback_url_is_fresh(std::string_view url_text, std::uint64_t now) {
  const std::optional<url::Url> parsed = url::parse_url(url_text);
  if (!parsed) return false;
  for (const auto& [key, value] : parsed->query_pairs()) {
    if (key != "t") continue;
    const std::optional<std::uint64_t> expiry = text::parse_integer<std::uint64_t>(value, {.plus_sign = true});
    // The sum is capped at the greatest value instead of wrapping round to a small limit, which
    // would make old URLs look fresh.
    const std::uint64_t limit = now > std::numeric_limits<std::uint64_t>::max() - kUrlFreshMargin
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : now + kUrlFreshMargin;
    return expiry && *expiry > limit;
  }
  return true;
}

Outcome<VideoSources> resolve_video_sources_cached(Cloud115State& state, const std::string& pick_code,
                                                   bool include_origin) {
  if (pick_code.empty()) return missing_pick_code();
  if (std::optional<VideoSources> cached = cached_sources(state, pick_code, include_origin)) return *cached;

  VideoSources list;
  if (Status failed = collect_web_sources(state, pick_code, include_origin, list)) return *failed;
  // Transcodes alone suffice only when the caller did not ask for the origin file.
  const bool web_enough = !list.empty() && (has_origin(list) || !include_origin);
  if (!web_enough) {
    if (Status failed = collect_open_sources(state, pick_code, include_origin, list)) return *failed;
  }
  // The unfiltered list is stored, with a flag for what it really holds, so a later call with the
  // other include_origin can often use it too.
  cache_video_sources(state, pick_code, list, has_origin(list));
  return filter_video_sources(list, include_origin);
}

bool is_video_file_name(std::string_view file_name) {
  const std::optional<std::string> extension = media::extension_of_path(std::filesystem::path(file_name));
  return extension && media::is_video_extension(*extension);
}

Outcome<std::string> resolve_playback_url(Cloud115State& state, std::string_view pick_code_text,
                                          std::string_view file_name) {
  const std::string pick_code(text::trim(pick_code_text));
  if (pick_code.empty()) return missing_pick_code();
  if (!is_video_file_name(file_name)) return direct_download_url(state, pick_code);
  Outcome<VideoSources> sources = resolve_video_sources_cached(state, pick_code, true);
  if (!sources) return sources.error();
  const ResolvedVideoSource* largest = largest_video_source(sources.value());
  if (!largest) return media_url_missing();
  return largest->url;
}

// Replaces the whole entry and restarts its age; nothing is merged with what was cached before.
void cache_video_sources(Cloud115State& state, const std::string& pick_code, const VideoSources& sources,
                         bool includes_origin) {
  auto cache = state.playback_source_cache.lock();
  if (cache.poisoned()) return;
  (*cache)[pick_code] = CachedPlaybackSources{sources, state.clock().monotonic_now(), includes_origin};
}

// Trims like the callers that fill the cache, otherwise a padded pick code would miss its entry.
void invalidate_playback_source_cache(Cloud115State& state, std::string_view pick_code) {
  auto cache = state.playback_source_cache.lock();
  if (cache.poisoned()) return;
  if (const auto found = cache->find(text::trim(pick_code)); found != cache->end()) cache->erase(found);
}

Outcome<json::Value> get_115_video_qualities(Cloud115State& state, std::string_view pick_code,
                                             std::optional<bool> include_origin) {
  Outcome<VideoSources> sources =
      resolve_video_sources_cached(state, std::string(text::trim(pick_code)), include_origin.value_or(true));
  if (!sources) return sources.error();
  json::Value qualities = json::Value::array();
  for (const ResolvedVideoSource& source : sources.value()) qualities.push_back(video_quality_json(source.quality()));
  const ResolvedVideoSource* chosen = default_video_source(sources.value());
  // The default is chosen from the filtered list, so its id is one of the listed qualities. It is
  // empty when filtering left no source.
  return json::Value{{"qualities", std::move(qualities)}, {"defaultQualityId", chosen ? chosen->id : ""}};
}

Outcome<json::Value> resolve_115_file_url(Cloud115State& state, std::string_view pick_code,
                                          std::string_view file_name) {
  Outcome<std::string> url = resolve_playback_url(state, pick_code, file_name);
  if (!url) return url.error();
  return json::Value{{"url", url.value()}};
}

}  // namespace ovidra::cloud115
