/*
 * Turns the JSON answers of two differently shaped interfaces into one list of sources, and offers
 * the operations that merge, filter and choose from such lists. parse_video_source_entry reads one
 * entry, parse_video_sources an array of them, and the two response parsers gather several arrays
 * and add what is particular to their interface. The order by size is shared ground: the stable
 * sort keeps equal sizes in the order they were read, and the choosers take the later of equals.
 * Ids matter beyond display, since merge_video_sources matches sources by them first.
 */
#include "cloud/playback_sources.h"

#include <algorithm>
#include <initializer_list>

#include "cloud/json_readers.h"
#include "cloud/playback_headers.h"
#include "common/json/members.h"
#include "common/text/letter_case.h"
#include "common/text/white_space.h"
#include "common/url/url.h"
#include "common/url/web_url.h"

namespace ovidra::cloud115 {

namespace {

using Keys = std::initializer_list<std::string_view>;

std::optional<std::uint64_t> unsigned_member(const json::Value& object, std::string_view key) {
  const json::Value* value = json::member(object, key);
  return value ? json_u64(*value) : std::nullopt;
}

// An absent or unreadable size becomes 0, which stands for "unknown" in the labels and in
// default_video_source.
std::uint64_t dimension(const json::Value& object, std::string_view key) {
  return unsigned_member(object, key).value_or(0);
}

// A value that json_bool cannot read counts as false, like an absent one.
bool truth(const json::Value& object, std::string_view key) {
  const json::Value* value = json::member(object, key);
  return value && json_bool(*value) == true;
}

// Height decides before width, so 1920x1080 sorts below 1280x1440. It must stay a strict
// comparison, with equal sizes less in neither direction, because std::stable_sort relies on that.
bool size_less(const ResolvedVideoSource& a, const ResolvedVideoSource& b) {
  return a.height != b.height ? a.height < b.height : a.width < b.width;
}

// The greatest admitted source by (height, width); the later one among equals.
template <class Admits>
const ResolvedVideoSource* greatest_source(const VideoSources& list, Admits admits) {
  // Points into the caller's list, so the result is valid only until that list changes or is
  // destroyed.
  const ResolvedVideoSource* best = nullptr;
  for (const ResolvedVideoSource& source : list) {
    if (admits(source) && (!best || !size_less(source, *best))) best = &source;
  }
  return best;
}

void sort_sources(VideoSources& list) { std::stable_sort(list.begin(), list.end(), size_less); }

// Only neighbours are compared, and the first of them stays. Two sources with the same URL both
// survive when a source of a size in between separates them.
void sort_and_drop_adjacent_urls(VideoSources& list) {
  sort_sources(list);
  list.erase(std::unique(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.url == b.url; }),
             list.end());
}

// Keeps ASCII letters, digits and hyphens for use in an id: "1080P HD" becomes "1080phd", and a
// purely Chinese name becomes empty, which makes the caller fall back to the size.
std::string normalised_quality(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter || (c >= '0' && c <= '9') || c == '-') kept += c;
  }
  return text::ascii_lower(kept);
}

// Any one mark is enough. The flags and numbers are tried before the name, and an absent
// definition simply does not equal 100.
bool marks_origin(const json::Value& entry, std::optional<std::uint64_t> definition, const std::string& quality) {
  if (truth(entry, "is_origin") || truth(entry, "origin") || definition == 100u) return true;
  if (unsigned_member(entry, "definition_n") == 100u) return true;
  if (text::ascii_lower(quality).find("origin") != std::string::npos) return true;
  for (std::string_view mark : {"原画", "原码", "源文件"}) {
    if (quality.find(mark) != std::string::npos) return true;
  }
  return false;
}

// The web interface's transcoded stream: one source per member of "definition_list" (keys in byte
// order), or the single "transcoded" source.
void append_web_stream(VideoSources& list, const json::Value& body, std::string_view site_root) {
  const std::optional<std::string> stream = first_text(body, {"video_url"});
  if (!stream) return;
  const std::uint64_t width = dimension(body, "width");
  const std::uint64_t height = dimension(body, "height");
  const std::string headers = response_playback_headers(&body, site_root);
  // Without a usable list of definitions the stream is offered once, with the size the body
  // states.
  const json::Value* definitions = json::member(body, "definition_list");
  if (!definitions || !definitions->is_object() || definitions->empty()) {
    list.push_back({"transcoded", video_quality_label(width, height, false), width, height, false, *stream, headers});
    return;
  }
  const json::Value* index = json::member(body, "definition_index");
  for (const auto& [key, value] : members_by_key(*definitions)) {
    // The key names the source and the mapped code goes into the URL. With {"3": "1080P"} and an
    // index {"3": "4"}, the source gets the id "definition-3", the size 1920x1080 and a URL with
    // definition=4. Without a mapping the key itself is the code.
    std::string code(key);
    if (index && index->is_object()) {
      if (std::optional<std::string> mapped = first_text(*index, {key})) code = *mapped;
    }
    std::string name = "云端转码";
    if (value->is_string() && !text::is_blank(value->get_ref<const std::string&>())) {
      name = std::string(text::trim(value->get_ref<const std::string&>()));
    }
    struct Size {
      std::uint64_t width, height;
    };
    const std::string lower = text::ascii_lower(name);
    const auto has = [&lower](std::string_view mark) { return lower.find(mark) != std::string::npos; };
    // The size is guessed from the name, and a name without a known mark keeps the body's size.
    // The first match wins, from the greatest down, so "4K (1080P)" becomes 3840x2160.
    Size size{width, height};
    if (has("8k")) {
      size = {7680, 4320};
    } else if (has("4k") || has("2160")) {
      size = {3840, 2160};
    } else if (has("2k") || has("1440")) {
      size = {2560, 1440};
    } else if (has("1080")) {
      size = {1920, 1080};
    } else if (has("720")) {
      size = {1280, 720};
    } else if (has("480")) {
      size = {854, 480};
    } else if (has("360")) {
      size = {640, 360};
    }
    // A stream URL that cannot be parsed is used unchanged, without the definition parameter.
    std::string url = *stream;
    if (std::optional<url::Url> parsed = url::parse_url(*stream)) {
      parsed->append_query_pair("definition", code);
      url = parsed->href();
    }
    // The name itself is the label here, and these sources are never marked as origin, whatever
    // the name says.
    list.push_back({"definition-" + std::string(key), name, size.width, size.height, false, url, headers});
  }
}

// Accepts answers with or without the "data" wrapper. The reference points into the response,
// which must therefore outlive its use.
const json::Value& response_body(const json::Value& response) {
  const json::Value* data = json::member(response, "data");
  return data ? *data : response;
}

}  // namespace

json::Value video_quality_json(const VideoQuality& quality) {
  return json::Value{{"id", quality.id},
                     {"label", quality.label},
                     {"width", quality.width},
                     {"height", quality.height},
                     {"isOrigin", quality.is_origin}};
}

// Maps nearby heights to a familiar name, so cropped films keep their class: 1920x804 is "1080P",
// while 1920x800 falls just inside "720P". Heights up to 576 are shown as they are. Above 1600 a
// source counts as "4K" unless it is both narrower than 3800 and lower than 2000: 3200x1800 gives
// "1800P".
std::string video_quality_label(std::uint64_t width, std::uint64_t height, bool is_origin) {
  std::string base;
  if (height == 0) {
    base = "云端";
  } else if (height <= 576) {
    base = std::to_string(height) + "P";
  } else if (height <= 800) {
    base = "720P";
  } else if (height <= 1200) {
    base = "1080P";
  } else if (height <= 1600) {
    base = "2K";
  } else if (width <= 3799 && height <= 1999) {
    base = std::to_string(height) + "P";
  } else {
    base = "4K";
  }
  return is_origin ? base + " 原画" : base;
}

// Reads one entry, or gives nothing if it has no web URL. The counter belongs to the array being
// read and is touched only for accepted entries, so skipped ones leave no gap in the numbering.
std::optional<ResolvedVideoSource> parse_video_source_entry(const json::Value& entry, SourceIdCounter& counter,
                                                            std::string_view site_root) {
  if (!entry.is_object()) return std::nullopt;
  const std::optional<std::string> url = first_text(entry, {"url", "video_url", "play_url", "m3u8", "hls_url"});
  if (!url || url->size() < 7 || !url::is_web_url(*url)) return std::nullopt;

  ResolvedVideoSource source;
  source.url = *url;
  source.width = dimension(entry, "width");
  source.height = dimension(entry, "height");
  const std::optional<std::uint64_t> definition = unsigned_member(entry, "definition");
  const std::string quality =
      first_text(entry, {"definition", "definition_name", "quality", "name", "title"}).value_or("");
  const std::string normalised = normalised_quality(quality);
  const std::string size = std::to_string(source.width) + "x" + std::to_string(source.height);
  std::string base;
  // The id is built from the most specific thing known: the numeric definition, else the quality
  // name with the size, else the size alone, such as "1080p-1920x1080" or "1920x1080".
  if (definition) {
    base = "definition-" + std::to_string(*definition);
  } else if (!normalised.empty()) {
    base = normalised + "-" + size;
  } else {
    base = size;
  }
  // Repeated base ids are numbered from the second on: two entries with definition 4 become
  // "definition-4" and "definition-4-2".
  const std::uint64_t seen = counter[base]++;
  source.id = seen == 0 ? base : base + "-" + std::to_string(seen + 1);
  source.is_origin = marks_origin(entry, definition, quality);
  source.label = video_quality_label(source.width, source.height, source.is_origin);
  source.headers = response_playback_headers(&entry, site_root);
  return source;
}

VideoSources parse_video_sources(const json::Value& array, std::string_view site_root) {
  VideoSources list;
  if (!array.is_array()) return list;
  // The count starts anew for each array, so ids are kept apart within one array but may repeat
  // across several arrays of a response.
  SourceIdCounter counter;
  for (const json::Value& entry : array) {
    if (std::optional<ResolvedVideoSource> source = parse_video_source_entry(entry, counter, site_root)) {
      list.push_back(std::move(*source));
    }
  }
  sort_sources(list);
  return list;
}

VideoSources parse_open_video_sources(const json::Value& response, std::string_view site_root) {
  const json::Value& body = response_body(response);
  if (body.is_array()) return parse_video_sources(body, site_root);
  VideoSources list;
  if (!body.is_object()) return list;
  // "video_url" is looked up as an array here. The web parser leaves it out of its own keys,
  // because append_web_stream reads it there as a single text.
  for (const char* key : {"video_url", "video_list", "video_url_list", "url_list", "list", "urls"}) {
    const json::Value* array = json::member(body, key);
    if (!array || !array->is_array()) continue;
    VideoSources part = parse_video_sources(*array, site_root);
    list.insert(list.end(), part.begin(), part.end());
  }
  // Needed although each part is sorted already: joining sorted parts does not give a sorted list.
  sort_and_drop_adjacent_urls(list);
  return list;
}

VideoSources parse_cookie_video_sources(const json::Value& response, std::string_view cookie,
                                        std::string_view site_root) {
  const json::Value& body = response_body(response);
  VideoSources list;
  if (body.is_array()) {
    list = parse_video_sources(body, site_root);
  } else if (body.is_object()) {
    for (const char* key : {"video_list", "video_url_list", "url_list", "list", "urls"}) {
      const json::Value* array = json::member(body, key);
      if (!array || !array->is_array()) continue;
      VideoSources part = parse_video_sources(*array, site_root);
      list.insert(list.end(), part.begin(), part.end());
    }
    append_web_stream(list, body, site_root);
  } else {
    return list;
  }
  // The cookie line depends on each source's own URL, so it is added once the sources are
  // complete. The origin below comes after this loop and gets its cookie line separately.
  for (ResolvedVideoSource& source : list) {
    source.headers = cookie_header_line(std::move(source.headers), cookie, source.url);
  }
  if (body.is_object()) {
    // The first key with a web URL wins and the rest are ignored. This runs after the streams are
    // in the list, so the origin can take over their greatest size.
    for (const char* key : {"origin_file_url", "origin_url", "download_url"}) {
      const std::optional<std::string> origin = first_text(body, {key});
      if (!origin || !url::is_web_url(*origin)) continue;
      append_origin_video_source(list, *origin,
                                 cookie_header_line(response_playback_headers(&body, site_root), cookie, *origin));
      break;
    }
  }
  sort_and_drop_adjacent_urls(list);
  return list;
}

// The size is borrowed, since the caller has only a URL; with an empty list it is 0x0 and the
// label "云端 原画". Because the new source has the greatest size and goes last, a sorted list stays
// sorted, and largest_video_source then prefers it to the transcode it copied the size from.
void append_origin_video_source(VideoSources& list, std::string url, std::string headers) {
  if (std::any_of(list.begin(), list.end(), [&url](const auto& source) { return source.url == url; })) return;
  const ResolvedVideoSource* largest = largest_video_source(list);
  // The numbers are copied before push_back, which may move the elements and leave the pointer
  // dangling.
  const std::uint64_t width = largest ? largest->width : 0;
  const std::uint64_t height = largest ? largest->height : 0;
  list.push_back({std::string(kOriginSourceId), video_quality_label(width, height, true), width, height, true,
                  std::move(url), std::move(headers)});
}

// The later list wins on equal ids: when the open platform's sources are merged over the web's, a
// shared "definition-4" takes the new URL and headers together. The final sort is needed because a
// replacement may have another size.
void merge_video_sources(VideoSources& list, const VideoSources& further) {
  for (const ResolvedVideoSource& source : further) {
    const auto same_id = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.id == source.id; });
    if (same_id != list.end()) {
      *same_id = source;
    } else if (std::none_of(list.begin(), list.end(), [&](const auto& s) { return s.url == source.url; })) {
      list.push_back(source);
    }
  }
  sort_sources(list);
}

VideoSources filter_video_sources(const VideoSources& list, bool include_origin) {
  if (include_origin) return list;
  VideoSources kept;
  std::copy_if(list.begin(), list.end(), std::back_inserter(kept), [](const auto& s) { return !s.is_origin; });
  return kept;
}

VideoSources filter_origin_sources(const VideoSources& list) {
  VideoSources kept;
  std::copy_if(list.begin(), list.end(), std::back_inserter(kept), [](const auto& s) { return s.is_origin; });
  return kept;
}

const ResolvedVideoSource* largest_video_source(const VideoSources& list) {
  return greatest_source(list, [](const auto&) { return true; });
}

const ResolvedVideoSource* default_video_source(const VideoSources& list) {
  // Heights of 0 are kept out of this first choice, as their size is unknown. With transcodes of
  // 2160, 1080 and 720 lines the answer is 1080. With only 2160 and 1440 the next step takes 2160,
  // the greatest and not the one nearest to the limit.
  if (auto* fitting =
          greatest_source(list, [](const auto& s) { return !s.is_origin && s.height >= 1 && s.height <= 1200; })) {
    return fitting;
  }
  if (auto* transcode = greatest_source(list, [](const auto& s) { return !s.is_origin; })) return transcode;
  return largest_video_source(list);
}

}  // namespace ovidra::cloud115
