/*
 * Fetches one film or show from TMDB, maps the JSON answer onto a TmdbMatch and swaps its artwork
 * URLs for local copies. The mapping makes no requests: it only composes image URLs, and
 * fetch_tmdb_detail afterwards passes the poster and backdrop through the image cache. That cache
 * is a folder on disk shared by concurrent callers, guarded by a path lock, while the time lost to
 * slow images is counted in the TmdbAccess. Artwork trouble never fails the detail lookup, because
 * the remote URL remains as the fallback.
 */
#include "library/tmdb/tmdb_detail.h"

#include "cache/cache_folders.h"
#include "common/files/atomic_write.h"
#include "common/files/path_lock.h"
#include "common/hash/stable_hash.h"
#include "common/json/strict_reader.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"
#include "common/url/web_url.h"
#include "platform/stills/still_image.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;

// Answers a shared null for a missing key or a non-object, so calls can be nested without checks
// between them. The reference points into the given object, which must outlive it.
const json::Value& member(const json::Value& object, std::string_view key) {
  static const json::Value kNull;
  if (!object.is_object()) return kNull;
  const auto found = object.find(key);
  return found == object.end() ? kNull : *found;
}

std::optional<std::string> image_of(const TmdbAccess& access, const json::Value& object, std::string_view key,
                                    std::string_view size) {
  const std::string* path = json_string(object, key);
  // An empty path would give a URL that ends at the size, so it counts as no image.
  if (path == nullptr || path->empty()) return std::nullopt;
  return tmdb_image_url(access, size, *path);
}

// The first non-blank certification of the first element of `region` in the rating list.
std::optional<std::string> regional_certification(const json::Value& results, std::string_view region, bool show) {
  for (const json::Value& item : results) {
    const std::string* code = json_string(item, "iso_3166_1");
    if (code == nullptr || *code != region) continue;
    // Shows carry one rating on the region's element itself; films carry a list of dated releases,
    // each with its own certification.
    if (show) {
      const std::string* rating = json_string(item, "rating");
      if (rating != nullptr && !rating->empty()) return *rating;
      return std::nullopt;
    }
    const json::Value& dates = member(item, "release_dates");
    if (!dates.is_array()) return std::nullopt;
    for (const json::Value& date : dates) {
      const std::string* certification = json_string(date, "certification");
      if (certification != nullptr && !text::is_blank(*certification)) return *certification;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> certification(const json::Value& answer, bool show) {
  const json::Value& results = member(member(answer, show ? "content_ratings" : "release_dates"), "results");
  if (!results.is_array() || results.empty()) return std::nullopt;
  // The US rating is a fallback for a missing region as well as for one without a usable value: a
  // CN element with only blank certifications and a US one of "PG-13" give "PG-13".
  if (auto value = regional_certification(results, "CN", show)) return value;
  return regional_certification(results, "US", show);
}

std::string cache_extension(std::string_view url) {
  // The query is cut off first, so "/w780/abc.jpg?v=1.2" yields "jpg" and not "2". Without a "?"
  // find answers npos, and min turns that into the whole length.
  std::string_view path = url.substr(0, std::min(url.find('?'), url.size()));
  while (path.ends_with('/')) path.remove_suffix(1);
  const std::string_view segment = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  const std::size_t dot = segment.rfind('.');
  // A name that only starts with a dot, such as ".jpg", has no extension. The result becomes part
  // of a file name, so anything longer than five characters or not ASCII alphanumeric is replaced
  // by "img" too.
  if (segment == ".." || dot == std::string_view::npos || dot == 0) return "img";
  const std::string_view extension = segment.substr(dot + 1);
  if (extension.size() > 5) return "img";
  for (const char c : extension) {
    const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alphanumeric) return "img";
  }
  return std::string(extension);
}

}  // namespace

LibraryPerson tmdb_people(const TmdbAccess& access, const json::Value& element, std::string_view role) {
  LibraryPerson person;
  const std::string* name = json_string(element, "name");
  person.name = name != nullptr ? *name : "未知";
  person.role = std::string(role);
  person.profile_url = image_of(access, element, "profile_path", "w185");
  return person;
}

std::vector<std::string> json_item_names(const json::Value& object, std::string_view key) {
  std::vector<std::string> names;
  const json::Value& items = member(object, key);
  if (!items.is_array()) return names;
  for (const json::Value& item : items) {
    const std::string* name = json_string(item, "name");
    if (name != nullptr && !text::is_blank(*name)) names.push_back(*name);
  }
  return names;
}

TmdbMatch build_tmdb_match(const TmdbAccess& access, const json::Value& answer, std::string_view media_type) {
  // Only "tv" selects the show keys; any other media type is read as a film, so callers check the
  // type beforehand as fetch_tmdb_detail does.
  const bool show = media_type == "tv";
  TmdbMatch match;
  // A match carries no role, whatever value a new LibraryMetadata starts with.
  match.metadata.media_role.clear();
  const std::string* title = json_string(answer, show ? "name" : "title");
  match.title = title != nullptr ? *title : "未命名影片";
  const std::string* original = json_string(answer, show ? "original_name" : "original_title");
  match.original_title = original != nullptr ? *original : match.title;
  // "2019-05-01" becomes "2019"; a missing date or an empty string falls to the placeholder text.
  match.year = date_year(json_string(answer, show ? "first_air_date" : "release_date")).value_or("未知年份");
  match.kind = std::string(show ? kKindSeries : kKindMovie);
  match.tmdb_id = json_int64(member(answer, "id"));
  if (const json::Value& vote = member(answer, "vote_average"); vote.is_number()) match.rating = vote.get<double>();
  const json::Value& genres = member(answer, "genres");
  if (genres.is_array()) {
    for (const json::Value& genre : genres) {
      if (const std::string* name = json_string(genre, "name")) match.genres.push_back(*name);
    }
  }
  const std::string* overview = json_string(answer, "overview");
  match.overview = overview != nullptr ? *overview : "TMDB 暂未提供简介。";
  match.poster_url = image_of(access, answer, "poster_path", "w780");
  match.backdrop_url = image_of(access, answer, "backdrop_path", "w1280");

  const json::Value& credits = member(answer, "credits");
  if (const json::Value& crew = member(credits, "crew"); crew.is_array()) {
    for (const json::Value& person : crew) {
      const std::string* job = json_string(person, "job");
      // The first crew entry with this exact job wins; further directors are not recorded.
      if (job == nullptr || *job != "Director") continue;
      match.director = tmdb_people(access, person, "导演");
      break;
    }
  }
  if (const json::Value& cast = member(credits, "cast"); cast.is_array()) {
    for (const json::Value& person : cast) {
      // Keeps the first eight entries in the order of the answer.
      if (match.cast.size() == 8) break;
      const std::string* character = json_string(person, "character");
      match.cast.push_back(tmdb_people(access, person, character != nullptr ? *character : "主演"));
    }
  }

  LibraryMetadata& metadata = match.metadata;
  metadata.certification = certification(answer, show);
  // Null or an empty object means the title belongs to no collection, and both collection fields
  // stay as they were.
  if (const json::Value& collection = member(answer, "belongs_to_collection");
      collection.is_object() && !collection.empty()) {
    metadata.collection_id = json_int64(member(collection, "id"));
    if (const std::string* name = json_string(collection, "name")) metadata.collection_name = *name;
  }
  metadata.production_companies = json_item_names(answer, "production_companies");
  metadata.countries = json_item_names(answer, "production_countries");
  metadata.languages = json_item_names(answer, "spoken_languages");
  if (const std::string* language = json_string(answer, "original_language")) metadata.original_language = *language;
  return match;
}

Outcome<TmdbMatch> fetch_tmdb_detail(const TmdbAccess& access, const TmdbSettings& settings,
                                     std::string_view media_type, std::int64_t tmdb_id) {
  if (media_type != "movie" && media_type != "tv") return error("tmdb_kind_invalid", "TMDB 媒体类型无效", false);
  const std::string path = "/" + std::string(media_type) + "/" + std::to_string(tmdb_id);
  // The age ratings sit under a different key for each type, and certification() reads the same
  // two keys. Appending them with the credits lets one request supply all that build_tmdb_match
  // reads.
  const std::string appended = media_type == "movie" ? "credits,release_dates" : "credits,content_ratings";
  const http::Result result =
      send_tmdb(access, tmdb_request(access, path, settings,
                                     {{"append_to_response", appended}, {"language", std::string(kTmdbLanguage)}}));
  if (!result) return error("tmdb_detail_failed", "TMDB 详情请求失败", true);
  if (!result.response().is_success()) {
    return error("tmdb_detail_failed", "没有找到对应的 TMDB 条目，请检查 ID 和类型", false);
  }
  const auto answer = json::parse_strict(result.response().body);
  if (!answer) return error("tmdb_invalid_response", "TMDB 详情数据无法识别", true);
  TmdbMatch match = build_tmdb_match(access, *answer, media_type);
  // From here each field holds either a local file path or the original URL, and readers must
  // accept both.
  match.poster_url = cache_tmdb_image(access, match.poster_url);
  match.backdrop_url = cache_tmdb_image(access, match.backdrop_url);
  return match;
}

std::string tmdb_cache_file_name(std::string_view url) {
  // The whole URL is hashed, size segment included, so the "w780" and "w1280" versions of one
  // picture get separate files.
  return hash::hex16(hash::stable_text_hash(url)) + "." + cache_extension(url);
}

std::optional<std::string> cache_tmdb_image(const TmdbAccess& access, const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string& url = *value;
  // A local path from an earlier call also ends here, so passing a cached value in again changes
  // nothing.
  if (!url::is_web_url(url)) return url;
  const fs::path folder = access.data_folder / kTmdbCacheFolder;
  const fs::path path = folder / tmdb_cache_file_name(url);
  std::error_code ignored;
  // An error while checking counts as "not there" and leads to a download.
  if (fs::is_regular_file(path, ignored)) return text::lossy_utf8(path.string());

  // One image that runs out of time costs that image; an image host that keeps doing it is given
  // up for the rest of the run once the time lost reaches the budget.
  if (access.image_time_lost->load() >= access.image_time_budget.count()) return url;
  http::Request request = bounded_get(access, url);
  // Replaces the smaller limit that bounded_get sets for API answers.
  request.max_body_bytes = kMaxTmdbImageBytes;
  const auto started = std::chrono::steady_clock::now();
  const http::Result result = access.client.send(std::move(request));
  // Only time-outs use up the budget; refusals and other failures do not. With the defaults, two
  // waits of 12 s give 24000 ms and downloads go on, while a third gives 36000, past the 30000
  // allowed, and later images keep their URLs.
  if (!result && result.error().kind == http::ErrorKind::kTimeout) {
    access.image_time_lost->fetch_add(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  }
  if (!result || !result.response().is_success()) return url;
  const std::string& body = result.response().body;
  // Checked before anything touches the disk, since a stored file is later used without another
  // look at its content.
  if (body.empty() || body.size() > kMaxTmdbImageBytes || !stills::decodes_completely(body)) return url;

  std::error_code failure;
  fs::create_directories(folder, failure);
  if (failure) return url;
  {
    // Held across the check, the write and the clean-up, so two callers cannot interleave them;
    // enforce_directory_limit_locked relies on the caller having the lock.
    const files::PathLock lock(folder);
    // Looks again because another caller may have stored the same image during the download. The
    // write runs only when the file is still absent, and a failed write answers the URL.
    if (!fs::is_regular_file(path, ignored) && files::write_file_atomic(path, body)) return url;
    cache::enforce_directory_limit_locked(folder, kTmdbCacheLimitBytes);
  }
  return text::lossy_utf8(path.string());
}

}  // namespace ovidra::library
