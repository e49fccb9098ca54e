/*
 * Gathers the subtitles for one cloud video and leaves them as local files the page can open.
 * prepare_115_matching_subtitles drives it: candidates from the service's list come first, then
 * matching files of the video's folder, and both become RemoteSubtitleCandidate records that share
 * one download loop. The name rules decide which folder files belong to the video and in what
 * order, while the parse functions turn loose JSON into records with every field filled. The cache
 * folder is the state kept between calls, and its file names derive from a candidate's id, URL and
 * format, so an unchanged candidate is found again without a download.
 */
#include "cloud/cloud_subtitles.h"

#include <algorithm>
#include <fstream>
#include <set>

#include "cloud/directory_listing.h"
#include "cloud/json_readers.h"
#include "cloud/playback_resolution.h"
#include "cloud/request_sending.h"
#include "cloud/response_checks.h"
#include "cloud/token_upkeep.h"
#include "common/hash/base64.h"
#include "common/hash/secure_random.h"
#include "common/hash/sha256.h"
#include "common/json/members.h"
#include "common/text/letter_case.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"
#include "common/url/form_encoding.h"

namespace ovidra::cloud115 {

namespace {

namespace fs = std::filesystem;

// Each folder match kept costs a call to resolve_playback_url, so this also bounds those calls.
constexpr std::size_t kFolderCandidates = 8;
// Counts distinct URLs tried, including those already cached and those left out after a failed
// download.
constexpr std::size_t kDownloads = 16;
constexpr std::string_view kFormats[] = {"srt", "ass", "ssa", "sub", "vtt", "lrc"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [text](std::string_view part) { return contains(text, part); });
}

// Matches the whole text, not a part of it, and returns the table's own lower-case spelling: "SRT"
// gives "srt", "srt2" gives nothing.
std::optional<std::string> known_format(std::string_view text) {
  const std::string lowered = text::ascii_lower(text);
  for (const std::string_view format : kFormats) {
    if (lowered == format) return std::string(format);
  }
  return std::nullopt;
}

// The stem of the name's last path component, trimmed and lower-cased, for comparisons.
std::string comparable_stem(std::string_view name) {
  std::string_view component = name;
  while (component.size() > 1 && component.ends_with('/')) component.remove_suffix(1);
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  component = component.substr(component.rfind('/') + 1);
  std::string_view stem = name;
  // When no usable component is left, as for "/" or "..", the stem stays the full name instead of
  // becoming empty.
  if (!component.empty() && component != "." && component != "..") {
    const std::size_t dot = component.rfind('.');
    // A leading dot does not start an extension: "Show/Movie.2020.MKV" ends as "movie.2020", but
    // ".srt" stays ".srt".
    stem = dot == std::string_view::npos || dot == 0 ? component : component.substr(0, dot);
  }
  return text::to_lower(text::trim(stem));
}

CommandError subtitle_error(std::string_view code, std::string_view message) {
  return CommandError{std::string(code), std::string(message), true};
}

// Asks the open platform for the subtitles it lists under a pick code. A failure at any step, from
// the access token to the reading of the answer, is returned as the error, whereas an answer
// without usable entries is a success with an empty list.
Outcome<std::vector<RemoteSubtitleCandidate>> service_candidates(Cloud115State& state, std::string_view pick_code) {
  Outcome<AccessGrant> grant = ensure_access_token(state, false);
  if (!grant) return grant.error();
  constexpr std::string_view kContext = "115 视频字幕列表获取失败";
  http::Request request;
  request.url = state.endpoints().cloud_open + "/open/video/subtitle?" +
                url::form_encode_pairs({{"pick_code", std::string(pick_code)}});
  request.add_header("Authorization", "Bearer " + grant.value().access_token, true);
  Outcome<http::Response> response = send_cloud_request(state, grant.value().client, std::chrono::nanoseconds::zero(),
                                                        std::move(request), kContext, true);
  if (!response) return response.error();
  Outcome<json::Value> answer = read_api_response(response.value(), false, true);
  if (!answer) return answer.error();
  return parse_open_subtitle_candidates(answer.value());
}

// Lists the video's folder, keeps the files that match by name, and resolves a URL for the best of
// them. One URL that cannot be resolved fails the whole call, so no partial list is returned.
Outcome<std::vector<RemoteSubtitleCandidate>> folder_candidates(Cloud115State& state, const std::string& parent_id,
                                                                std::string_view video_file_name) {
  Outcome<std::vector<CloudFileItem>> listing =
      list_directory(state, parent_id, std::chrono::nanoseconds::zero(), false);
  if (!listing) return listing.error();
  // These point into `listing`, which must stay alive and unchanged until the last loop below is
  // done.
  std::vector<const CloudFileItem*> matches;
  for (const CloudFileItem& item : listing.value()) {
    if (!item.is_folder && item.pick_code && matching_subtitle_name(video_file_name, item.name)) {
      matches.push_back(&item);
    }
  }
  // Stable, so files of equal rank keep the order of the folder listing and the cut below gives a
  // repeatable choice for the same listing.
  std::stable_sort(matches.begin(), matches.end(), [video_file_name](const CloudFileItem* a, const CloudFileItem* b) {
    return subtitle_match_rank(video_file_name, a->name) < subtitle_match_rank(video_file_name, b->name);
  });
  // Must follow the sort, or better matches could be dropped, and precede the loop, so that no URL
  // is resolved for a file that will not be used.
  if (matches.size() > kFolderCandidates) matches.resize(kFolderCandidates);
  std::vector<RemoteSubtitleCandidate> candidates;
  for (const CloudFileItem* item : matches) {
    Outcome<std::string> url = resolve_playback_url(state, *item->pick_code, item->name);
    if (!url) return url.error();
    candidates.push_back({*item->pick_code, item->name, subtitle_language(item->name),
                          subtitle_extension(item->name).value_or("srt"), std::move(url).value()});
  }
  return candidates;
}

// The body of a subtitle download; nothing when the candidate is to be left out.
Outcome<std::optional<std::string>> download_subtitle(Cloud115State& state, const http::Client& client,
                                                      const std::string& url) {
  http::Request request;
  request.url = url;
  request.total_timeout = std::chrono::seconds(20);
  request.max_body_bytes = kSubtitleDownloadLimit;
  request.add_header("User-Agent", std::string(kDesktopUserAgent));
  http::Result result = send_data_request(state, client, std::move(request));
  if (!result.ok()) {
    // An oversized body concerns this candidate alone, so it is reported as "nothing" and the
    // caller goes on; the other transport errors end the call.
    if (result.error().kind == http::ErrorKind::kTooLarge) return std::optional<std::string>();
    return network_error(result.error().kind == http::ErrorKind::kNetwork ? "115 云端字幕读取失败"
                                                                          : "115 云端字幕下载失败");
  }
  http::Response response = std::move(result).response();
  // An empty body is treated like a refused one; otherwise an empty file would be cached and then
  // reused by later calls.
  if (!response.is_success() || response.body.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(response.body));
}

// Writes `bytes` under a temporary name of this download alone, then renames it into place.
Status commit_subtitle(const fs::path& target, const std::string& bytes) {
  const std::optional<std::string> random = hash::secure_random_bytes(8);
  if (!random) return subtitle_error("cloud_subtitle_cache_write_failed", "云端字幕无法写入本机缓存");
  // The 8 random bytes become 16 hex digits in the name. The part file lies beside its target, so
  // the rename stays within one folder and readers of the final name do not see a half-written
  // file.
  const fs::path part = target.string() + "." + hash::sha256_hex(*random).substr(0, 16) + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check because buffered bytes may fail to reach the disk only now. A failed
    // open is caught by the same check, since the stream then stays in its failed state.
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(part, ignored);
      return subtitle_error("cloud_subtitle_cache_write_failed", "云端字幕无法写入本机缓存");
    }
  }
  std::error_code error;
  fs::rename(part, target, error);
  if (error) {
    // `error` is reused here, so the reason for the failed rename is lost; the returned message
    // does not need it.
    fs::remove(part, error);
    return subtitle_error("cloud_subtitle_cache_commit_failed", "云端字幕缓存提交失败");
  }
  // An empty Status means success.
  return std::nullopt;
}

json::Value subtitle_item_json(const RemoteSubtitleCandidate& candidate, const fs::path& path) {
  std::string format = candidate.format;
  // Upper-cases ASCII letters only, for display: "srt" becomes "SRT". The candidate keeps its
  // lower-case format, which the cache file name uses.
  std::transform(format.begin(), format.end(), format.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return json::Value{{"id", candidate.id},
                     {"label", candidate.title},
                     {"language", candidate.language},
                     {"format", format},
                     {"path", text::lossy_utf8(path.string())}};
}

}  // namespace

// Reads the "autoload" object before the "list" array. The order matters later: the caller keeps
// the first candidate of each URL, so an autoload entry wins over its repeat in the list. Missing
// or wrongly typed parts are skipped, not reported as errors.
std::vector<RemoteSubtitleCandidate> parse_open_subtitle_candidates(const json::Value& response) {
  std::vector<RemoteSubtitleCandidate> candidates;
  const json::Value* data = json::member(response, "data");
  if (!data || !data->is_object()) return candidates;
  const auto add = [&candidates](const json::Value& entry) {
    if (std::optional<RemoteSubtitleCandidate> candidate = parse_open_subtitle_candidate(entry)) {
      candidates.push_back(std::move(*candidate));
    }
  };
  if (const json::Value* autoload = json::member(*data, "autoload"); autoload && autoload->is_object()) add(*autoload);
  if (const json::Value* list = json::member(*data, "list"); list && list->is_array()) {
    for (const json::Value& entry : *list) {
      if (entry.is_object()) add(entry);
    }
  }
  return candidates;
}

// Builds one candidate, or nothing when the entry has no https URL. Every other field has a
// fallback, so an entry with only a URL still gives a complete record.
std::optional<RemoteSubtitleCandidate> parse_open_subtitle_candidate(const json::Value& entry) {
  const auto text_of = [&entry](std::string_view key) -> std::optional<std::string> {
    const json::Value* value = json::member(entry, key);
    return value ? value_string(*value) : std::nullopt;
  };
  // Takes the first key whose text is not blank, so the order of the keys is their priority.
  const auto first_filled = [&text_of](std::initializer_list<std::string_view> keys) -> std::optional<std::string> {
    for (const std::string_view key : keys) {
      if (std::optional<std::string> text = text_of(key); text && !text::is_blank(*text)) return text;
    }
    return std::nullopt;
  };
  RemoteSubtitleCandidate candidate;
  std::optional<std::string> url = text_of("url");
  if (!url || !url->starts_with("https://")) return std::nullopt;
  candidate.url = std::move(*url);
  candidate.title = first_filled({"title", "file_name", "language"}).value_or("云端字幕");
  std::optional<std::string> type = text_of("type");
  std::optional<std::string> format;
  // Strips leading dots before the lookup, so ".SRT" gives "srt". For a text of dots alone the
  // search returns npos, and the min keeps substr within range, giving an empty, unknown format.
  if (type) format = known_format(std::string_view(*type).substr(std::min(type->find_first_not_of('.'), type->size())));
  // An unknown type falls back to the title's extension and then to "srt": type "text" with title
  // "a.ass" gives "ass".
  candidate.format = format ? *format : subtitle_extension(candidate.title).value_or("srt");
  // The id enters the cache name; the URL stands in when the entry carries none.
  candidate.id = first_filled({"sid", "file_id", "key", "caption_map_id"}).value_or(candidate.url);
  const std::optional<std::string> language = text_of("language");
  candidate.language = language && !text::is_blank(*language) ? *language : "未知";
  return candidate;
}

std::optional<std::string> subtitle_extension(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  // Every known format has three letters, so other lengths are refused at once. For "a.srt" the
  // size is 5 and the dot at 1, leaving 5 - 1 - 1 = 3.
  if (dot == std::string_view::npos || file_name.size() - dot - 1 != 3) return std::nullopt;
  return known_format(file_name.substr(dot + 1));
}

std::string subtitle_language(std::string_view file_name) {
  const std::string name = text::ascii_lower(file_name);
  // The first group that matches wins, so "a.en.chs.srt" is English. The short marker needs its
  // separators; a bare "en" would also match a name such as "legend.srt".
  if (contains_any(name, {".en.", "_en.", "english"})) return "English";
  if (contains_any(name, {"cht", "繁中", "繁体"})) return "繁体中文";
  if (contains_any(name, {"chs", "zh-cn", "简中", "简体"})) return "简体中文";
  return "自动识别";
}

// For the video "Movie.mkv", "Movie.srt" and "Movie.en.srt" match, while "Movie2.srt" does not
// because "2" is no separator.
bool matching_subtitle_name(std::string_view video_file_name, std::string_view file_name) {
  if (!subtitle_extension(file_name)) return false;
  const std::string video = comparable_stem(video_file_name);
  const std::string stem = comparable_stem(file_name);
  if (stem == video) return true;
  if (stem.size() <= video.size() || !stem.starts_with(video)) return false;
  const char next = stem[video.size()];
  return next == '-' || next == '.' || next == '_';
}

std::uint8_t subtitle_match_rank(std::string_view video_file_name, std::string_view subtitle_file_name) {
  const std::string video = comparable_stem(video_file_name);
  const std::string stem = comparable_stem(subtitle_file_name);
  if (stem == video) return 0;
  // Only the part after the video's stem is searched, so markers inside the title itself do not
  // count. A stem that does not start with the video's leaves nothing to search and ranks 4.
  const std::string_view rest = stem.starts_with(video) ? std::string_view(stem).substr(video.size()) : "";
  // Tested before the next group because "zh-cn" also contains "zh": ".zh-cn" ranks 1, ".zh-tw"
  // ranks 2.
  if (contains_any(rest, {"zh-cn", "chs", "简中", "简体"})) return 1;
  if (contains_any(rest, {"zh", "chi", "bilingual", "双语"})) return 2;
  if (contains_any(rest, {"en", "eng"})) return 3;
  return 4;
}

// Both id and URL are hashed, so a changed URL gives a new file. The 32 digest bytes encode to 43
// characters without "/", which keeps them a single path component.
std::string subtitle_cache_name(const RemoteSubtitleCandidate& candidate) {
  const hash::Sha256Digest digest = hash::sha256(candidate.id + ":" + candidate.url);
  return hash::base64url_encode(std::span<const std::uint8_t>(digest), hash::Base64Padding::kNone) + "." +
         candidate.format;
}

Outcome<json::Value> prepare_115_matching_subtitles(Cloud115State& state, std::string_view pick_code,
                                                    const std::optional<std::string>& parent_id,
                                                    std::string_view video_file_name) {
  // Taken first, so an unusable state fails before the folder is created or any request is sent.
  Outcome<http::Client> client = cloned_client(state);
  if (!client) return client.error();
  const fs::path folder = state.settings.data_folder / "subtitles" / "cloud115";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return subtitle_error("cloud_subtitle_cache_unavailable", "无法创建云端字幕缓存目录");

  std::vector<RemoteSubtitleCandidate> candidates;
  const std::string_view pick = text::trim(pick_code);
  // A blank pick code skips the service and a blank or missing parent skips the folder; with
  // neither, the result is an empty array.
  if (!pick.empty()) {
    Outcome<std::vector<RemoteSubtitleCandidate>> offered = service_candidates(state, pick);
    if (!offered) return offered.error();
    candidates = std::move(offered).value();
  }
  if (parent_id && !text::is_blank(*parent_id)) {
    Outcome<std::vector<RemoteSubtitleCandidate>> beside = folder_candidates(state, *parent_id, video_file_name);
    if (!beside) return beside.error();
    for (RemoteSubtitleCandidate& candidate : beside.value()) candidates.push_back(std::move(candidate));
  }

  json::Value items = json::Value::array();
  std::set<std::string, std::less<>> seen_urls;
  for (const RemoteSubtitleCandidate& candidate : candidates) {
    if (seen_urls.size() >= kDownloads) break;
    // The URL is recorded before the download, so a candidate left out still uses up one of the 16
    // places. Of two candidates with one URL the earlier is kept, with its title and language.
    if (!seen_urls.insert(candidate.url).second) continue;
    const fs::path path = folder / subtitle_cache_name(candidate);
    // A check that fails counts as "not there" and leads to a download instead of an error.
    if (!fs::is_regular_file(path, error)) {
      Outcome<std::optional<std::string>> body = download_subtitle(state, client.value(), candidate.url);
      if (!body) return body.error();
      if (!body.value()) continue;
      if (Status failed = commit_subtitle(path, *body.value())) return *failed;
    }
    items.push_back(subtitle_item_json(candidate, path));
  }
  return items;
}

}  // namespace ovidra::cloud115
