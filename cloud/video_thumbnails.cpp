/*
 * Finds a picture for a media item and returns the path of a local copy. media_thumbnail drives
 * the work: it builds a key, asks the memory cache, picks a source (the given poster, or for a
 * video the web interface), downloads the image, stores it on disk and remembers the path. Every
 * address passes normalize_thumbnail_url before it is fetched. A failed download or disk write is
 * remembered as no picture, while having no source at all is not remembered.
 */
#include "cloud/video_thumbnails.h"

#include "cache/remote_images.h"
#include "cloud/cloud_log.h"
#include "cloud/credential_store.h"
#include "cloud/json_readers.h"
#include "cloud/request_sending.h"
#include "cloud/response_checks.h"
#include "common/json/members.h"
#include "common/runtime/task_pool.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"
#include "common/url/url.h"

namespace ovidra::cloud115 {

namespace {

// A control character that keeps the key's parts apart: without it "ab" + "c" and "a" + "bc" would
// give the same key.
constexpr char kKeySeparator = '\x1f';

// Keys that are missing or hold no readable text are skipped, but the first text found decides for
// this object: if its address is refused, the later keys are not tried.
std::optional<std::string> candidate_url(const json::Value& candidate, std::string_view domain) {
  for (const std::string_view key : {"thumb_url", "thumb", "video_thumb", "cover_url"}) {
    const json::Value* found = json::member(candidate, key);
    if (!found) continue;
    const std::optional<std::string> text = value_string(*found);
    if (!text) continue;
    return normalize_thumbnail_url(*text, domain);
  }
  return std::nullopt;
}

struct ImageSource {
  std::string url;
  std::optional<std::string> cookie;  // set when the URL came from the web lookup
};

// The thumbnail URL the web interface gives for a video; nothing on any failure.
Outcome<std::optional<ImageSource>> look_up_video_thumbnail(Cloud115State& state, std::string_view pick_code) {
  auto session = try_get_playback_cookie(state);
  // An error in reading the session is passed up, while having no session is an empty answer.
  // Failures of the request or its answer further down also end as empty.
  if (!session) return session.error();
  if (!session.value()) return std::optional<ImageSource>();
  const auto& [client, cookie] = *session.value();
  http::Request request;
  request.url = state.endpoints().cloud_web + "/files/video?" +
                url::form_encode_pairs({{"pick_code", std::string(pick_code)}, {"share_id", "0"}});
  request.total_timeout = kThumbnailRequestTimeout;
  apply_playback_request_headers(request, cookie, state.endpoints());
  http::Result sent = send_data_request(state, client, std::move(request));
  if (!sent.ok()) return std::optional<ImageSource>();
  Outcome<json::Value> answer = read_playback_response(sent.response());
  if (!answer) return std::optional<ImageSource>();
  std::optional<std::string> found = parse_video_thumbnail_url(answer.value(), service_web_domain(state.endpoints()));
  if (!found) return std::optional<ImageSource>();
  // The cookie travels with the address, so download_image fetches the picture under the same
  // session that found it.
  return std::optional<ImageSource>(ImageSource{std::move(*found), cookie});
}

// Gives the raw body, or nothing for a failed request or a status other than success. The body is
// not checked to be an image here; that shows when cache_image tries to keep it.
std::optional<std::string> download_image(Cloud115State& state, const http::Client& client, const ImageSource& source) {
  http::Request request;
  request.url = source.url;
  request.total_timeout = kThumbnailRequestTimeout;
  request.max_body_bytes = cache::kMaxRemoteImageBytes;
  // The session cookie goes out only for an address the web lookup returned; a poster from the
  // caller gets just the user agent.
  if (source.cookie) {
    apply_playback_request_headers(request, *source.cookie, state.endpoints());
  } else {
    request.add_header("User-Agent", std::string(kDesktopUserAgent));
  }
  http::Result sent = send_data_request(state, client, std::move(request));
  if (!sent.ok() || !sent.response().is_success()) return std::nullopt;
  return std::move(sent).response().body;
}

std::optional<std::string> cache_image(Cloud115State& state, const std::string& url, const std::string& bytes) {
  try {
    const std::filesystem::path folder = state.settings.data_folder;
    std::optional<std::filesystem::path> stored =
        runtime::blocking_pool().spawn([&] { return cache::cache_remote_image(folder, url, bytes); }).get();
    if (!stored) return std::nullopt;
    return text::lossy_utf8(stored->string());
  } catch (const std::exception&) {
    log_line("thumbnail image cache task ended abnormally");
    return std::nullopt;
  }
}

}  // namespace

// An address without a readable host gives an empty domain, for which normalize_thumbnail_url
// refuses everything.
std::string service_web_domain(const http::Endpoints& endpoints) {
  const std::optional<url::Url> site = url::parse_url(endpoints.cloud_site);
  return site && site->host() ? *site->host() : std::string();
}

std::optional<std::string> normalize_thumbnail_url(std::string_view text, std::string_view domain) {
  std::optional<url::Url> parsed = url::parse_url(text);
  if (!parsed || !parsed->host() || domain.empty()) return std::nullopt;
  const std::string& host = *parsed->host();
  // For domain 115.com (7 characters) and host img.115.com (11), the character at 11 - 7 - 1 = 3
  // is the dot, so the host is accepted. In evil115.com the same position holds "l". The size
  // check requires at least one character before the dot.
  const bool on_domain = host == domain || (host.size() > domain.size() + 1 && host.ends_with(domain) &&
                                            host[host.size() - domain.size() - 1] == '.');
  if (!on_domain) return std::nullopt;
  if (parsed->scheme() == "http") {
    if (!parsed->set_scheme("https")) return std::nullopt;
  } else if (parsed->scheme() != "https") {
    return std::nullopt;
  }
  return parsed->href();
}

std::optional<std::string> parse_video_thumbnail_url(const json::Value& answer, std::string_view domain) {
  const json::Value* data = json::member(answer, "data");
  // A data member replaces the top level even when it is not an object, and then nothing is found.
  const json::Value& root = data ? *data : answer;
  const json::Value* candidates[] = {&root, json::member(root, "file"), json::member(root, "video_info")};
  for (const json::Value* candidate : candidates) {
    if (!candidate || !candidate->is_object()) continue;
    // An object whose address is refused does not end the search; the next one gets its turn.
    if (auto found = candidate_url(*candidate, domain)) return found;
  }
  return std::nullopt;
}

// Trims the first two parts but takes the poster as it is, so callers must pass the normalised
// address to hit the same entry. No poster and an empty one give the same key.
std::string thumbnail_key(std::string_view pick_code, std::string_view kind,
                          const std::optional<std::string>& poster_url) {
  std::string key(text::trim(pick_code));
  key += kKeySeparator;
  key += text::trim(kind);
  key += kKeySeparator;
  if (poster_url) key += *poster_url;
  return key;
}

bool is_fresh_media_entry(runtime::MonotonicTime stored_at, runtime::MonotonicTime now) {
  // Callers read the clock before they lock the cache, so another thread can store an entry with a
  // later time in between. Such an entry is new, not expired.
  if (now < stored_at) return true;
  // The age is cut to whole seconds, so an entry lasts until the full lifetime has passed.
  return std::chrono::duration_cast<std::chrono::seconds>(now - stored_at) < kMediaCacheLifetime;
}

void store_media_thumbnail(Cloud115State& state, const std::string& key, std::optional<std::string> path) {
  const runtime::MonotonicTime now = state.clock().monotonic_now();
  auto thumbnails = state.thumbnail_cache.lock();
  // With a poisoned cache the result is simply not remembered, and cached_media_thumbnail reports
  // a miss, so thumbnails still work without it.
  if (thumbnails.poisoned()) return;
  (*thumbnails)[key] = CachedMediaThumbnail{std::move(path), now};
}

// An empty outer value means there is no fresh entry and the picture must be fetched; an empty
// inner one means it is known that there is none. Stale entries stay until store_media_thumbnail
// overwrites them.
std::optional<std::optional<std::string>> cached_media_thumbnail(Cloud115State& state, std::string_view key) {
  const runtime::MonotonicTime now = state.clock().monotonic_now();
  auto thumbnails = state.thumbnail_cache.lock();
  if (thumbnails.poisoned()) return std::nullopt;
  const auto found = thumbnails->find(key);
  if (found == thumbnails->end() || !is_fresh_media_entry(found->second.stored_at, now)) return std::nullopt;
  return found->second.path;
}

Outcome<std::optional<std::string>> media_thumbnail(Cloud115State& state, std::string_view pick_code,
                                                    std::string_view kind,
                                                    const std::optional<std::string>& poster_url) {
  using Answer = std::optional<std::string>;
  const std::string_view pick = text::trim(pick_code);
  if (pick.empty()) return Answer();
  const std::string_view trimmed_kind = text::trim(kind);
  // A refused poster becomes no poster, both in the key and in the choice of source, so a video
  // with such a poster still gets the lookup.
  const std::optional<std::string> poster =
      poster_url ? normalize_thumbnail_url(text::trim(*poster_url), service_web_domain(state.endpoints()))
                 : std::nullopt;
  const std::string key = thumbnail_key(pick, trimmed_kind, poster);
  if (auto cached = cached_media_thumbnail(state, key)) return std::move(*cached);

  Outcome<http::Client> client = cloned_client(state);
  if (!client) return client.error();
  std::optional<ImageSource> source;
  // An accepted poster rules out the lookup, even if its download then fails.
  if (poster) {
    source = ImageSource{*poster, std::nullopt};
  } else if (trimmed_kind == kVideoKind) {
    Outcome<std::optional<ImageSource>> found = look_up_video_thumbnail(state, pick);
    if (!found) return found.error();
    source = std::move(found.value());
  }
  // Returns before anything is stored, so a video is looked up again on the next call, for
  // instance once a session exists.
  if (!source) return Answer();

  std::optional<std::string> path;
  if (std::optional<std::string> bytes = download_image(state, client.value(), *source))
    path = cache_image(state, source->url, *bytes);
  // Stored even when path is empty: that keeps a broken address from being downloaded on every
  // call until the entry expires.
  store_media_thumbnail(state, key, path);
  return path;
}

}  // namespace ovidra::cloud115
