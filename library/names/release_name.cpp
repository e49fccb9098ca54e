/*
 * Derives a title, a year, an episode position, a role and technical facts from a media file name,
 * using word lists and substring tables. The title reader and the episode reader both start from
 * the stem of the name, or the whole name if there is no stem, and split it into pieces. The
 * metadata reader instead searches the lower-cased directory and file name for known fragments.
 * file_name_preview runs all three on the same trimmed name and gathers their results in one JSON
 * object.
 */
#include "library/names/release_name.h"

#include <array>

#include "common/json/members.h"
#include "common/text/letter_case.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"

namespace ovidra::library {
namespace {

// All ASCII, so replacing or splitting at these bytes never cuts a multi-byte UTF-8 character.
constexpr std::string_view kSeparators = "._-[](){}";

constexpr std::array<std::string_view, 37> kNoiseWords = {
    "2160p",  "1080p", "720p",  "4k",       "web",  "webdl", "web-dl",  "bluray", "brrip", "hdr",
    "x264",   "x265",  "h264",  "h265",     "hevc", "aac",   "dts",     "10bit",  "remux", "proper",
    "webrip", "hdtv",  "hdrip", "dvdrip",   "xvid", "multi", "dual",    "audio",  "subs",  "sub",
    "中字",   "简中",  "繁中",  "中英双字", "字幕", "全集",  "人人影视"};

// Compared with the lower-cased token, so entries must be in lower case. These words are dropped
// from the title without ending it.
constexpr std::array<std::string_view, 14> kCategoryWords = {"tv",   "movie",  "美剧",   "英剧",  "日剧",
                                                             "韩剧", "剧集",   "动画",   "动漫",  "series",
                                                             "电影", "国产剧", "电视剧", "纪录片"};

// Looked up only for tokens already found in kCategoryWords; a word listed here alone would have
// no effect.
constexpr std::array<std::string_view, 6> kTvCategoryWords = {"电视剧", "美剧", "英剧", "日剧", "韩剧", "剧集"};

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  for (std::string_view candidate : words) {
    if (word == candidate) return true;
  }
  return false;
}

bool is_noise_word(std::string_view token) {
  for (std::string_view noise : kNoiseWords) {
    if (text::ascii_iequals(token, noise)) return true;
  }
  return false;
}

bool all_digits(std::string_view text) {
  // Empty text is not a number, which makes digits_after reject a bare prefix such as ep.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool digits_after(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix) && all_digits(text.substr(prefix.size()));
}

// s<digits>e<digits or nothing>
bool is_episode_marker(std::string_view lower) {
  if (lower.starts_with('s')) {
    // s01e02 has its e at index 3, with 01 before it and 02 after it. s01e passes too, but season
    // has its e at index 1 with no digits before it and fails.
    const std::size_t e = lower.find('e', 1);
    if (e != std::string_view::npos && all_digits(lower.substr(1, e - 1))) {
      const std::string_view rest = lower.substr(e + 1);
      if (rest.empty() || all_digits(rest)) return true;
    }
  }
  return digits_after(lower, "episode") || digits_after(lower, "ep") || digits_after(lower, "e");
}

// 第<digits>季 or 全<digits>季
bool is_season_marker(std::string_view lower) {
  for (std::string_view first : {std::string_view("第"), std::string_view("全")}) {
    if (!lower.starts_with(first) || !lower.ends_with("季")) continue;
    // Sizes are bytes: each of these characters takes three in UTF-8, so 第2季 has 7 bytes and its
    // middle is 2. A Chinese numeral, as in 第二季, is not matched.
    const std::string_view middle =
        lower.substr(first.size(), lower.size() - first.size() - std::string_view("季").size());
    if (lower.size() >= first.size() + std::string_view("季").size() && all_digits(middle)) return true;
  }
  return false;
}

bool is_year(std::string_view token) {
  return token.size() == 4 && all_digits(token) && (token.starts_with("19") || token.starts_with("20"));
}

// The final component without its last extension; nothing for "", "/", "..", "." or invalid UTF-8.
std::optional<std::string_view> stem_of(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // A dot at index 0 belongs to the name, so .nfo stays whole, while a.b.mkv becomes a.b.
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  if (!text::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

std::string_view stem_or_whole(std::string_view name) { return stem_of(name).value_or(name); }

std::string with_separators_as_spaces(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (kSeparators.find(c) != std::string_view::npos) c = ' ';
  }
  return out;
}

std::string join(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::string_view word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// [+]digits, at most 65535.
std::optional<std::uint16_t> read_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so value never exceeds 655359 and cannot overflow 32 bits however
    // long the text is. Leading zeros do no harm: 007 gives 7.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<EpisodePosition> segment_position(std::string_view segment) {
  if (segment.starts_with('s')) {
    const std::size_t e = segment.find('e');
    // Requires at least one character between s and e. s01e02 gives season 1, episode 2; s01e,
    // which is_episode_marker accepts, has no episode number and gives no position.
    if (e != std::string_view::npos && e >= 2) {
      const auto season = read_number(segment.substr(1, e - 1));
      const auto episode = read_number(segment.substr(e + 1));
      if (season && episode) return EpisodePosition{*season, *episode};
    }
  }
  for (std::string_view prefix : {std::string_view("episode"), std::string_view("ep"), std::string_view("e")}) {
    if (!segment.starts_with(prefix)) continue;
    // Without a season in the segment the season is 1, so ep05 gives season 1, episode 5.
    if (const auto episode = read_number(segment.substr(prefix.size()))) return EpisodePosition{1, *episode};
  }
  return std::nullopt;
}

// A Rule only refers to its needles and value, so it must not outlive the call whose braces build
// it.
struct Rule {
  std::initializer_list<std::string_view> needles;
  std::string_view value;
};

bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  for (std::string_view needle : needles) {
    if (haystack.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

// The first matching rule wins, so the order of a table is its priority.
std::optional<std::string> first_match(std::string_view haystack, std::initializer_list<Rule> rules) {
  for (const Rule& rule : rules) {
    if (contains_any(haystack, rule.needles)) return std::string(rule.value);
  }
  return std::nullopt;
}

}  // namespace

ParsedMediaName parse_media_name(std::string_view name) {
  // The tokens and words below are views into spaced, which has to live until join has copied
  // them.
  const std::string spaced = with_separators_as_spaces(stem_or_whole(name));
  const std::vector<std::string_view> tokens = text::split_white_space(spaced);
  ParsedMediaName parsed;
  std::vector<std::string_view> words;
  for (std::string_view token : tokens) {
    const std::string lower = text::to_lower(token);
    // The title ends at the first season or episode marker, year or noise word, and whatever
    // follows is ignored. Show.Name.S01E02.1080p.mkv gives the title Show Name and the TV hint;
    // 1080p is never reached.
    if (is_episode_marker(lower) || is_season_marker(lower) || digits_after(lower, "s")) {
      parsed.tv_hint = true;
      break;
    }
    if (is_year(token)) {
      parsed.year = std::string(token);
      break;
    }
    if (is_noise_word(token)) break;
    if (is_one_of(lower, kCategoryWords)) {
      if (is_one_of(lower, kTvCategoryWords)) parsed.tv_hint = true;
      continue;
    }
    words.push_back(token);
  }
  // No title word stood before the stopping token, so the title takes every token except noise
  // words: 2012.mkv has 2012 both as title and as year.
  if (words.empty()) {
    for (std::string_view token : tokens) {
      if (!is_noise_word(token)) words.push_back(token);
    }
  }
  parsed.title = join(words);
  return parsed;
}

std::optional<EpisodePosition> episode_position(std::string_view name) {
  const std::string_view stem = stem_or_whole(name);
  std::size_t start = 0;
  while (start <= stem.size()) {
    std::size_t end = stem.find_first_of(kSeparators, start);
    if (end == std::string_view::npos) end = stem.size();
    // Skips the empty pieces between neighbouring separators. The first piece that yields a
    // position wins.
    if (end > start) {
      if (const auto position = segment_position(text::ascii_lower(stem.substr(start, end - start)))) return position;
    }
    start = end + 1;
  }
  return std::nullopt;
}

LibraryMetadata infer_media_metadata(std::string_view file_name, std::string_view directory) {
  std::string lower = text::ascii_lower(directory);
  lower += ' ';
  lower += text::ascii_lower(file_name);
  // This second copy gets blanks so that Behind.The.Scenes matches its needle. The technical
  // tables search lower, because needles such as h.265 and dts-hd need their punctuation.
  std::string spaced = lower;
  for (char& c : spaced) {
    if (c == '-' || c == '.' || c == '_') c = ' ';
  }

  LibraryMetadata metadata;
  metadata.extra_type = first_match(spaced, {{{"featurette", "花絮"}, "花絮"},
                                             {{"deleted scene", "删减片段"}, "删减片段"},
                                             {{"trailer", "预告"}, "预告片"},
                                             {{"interview", "访谈"}, "访谈"},
                                             {{"behind the scenes", "幕后"}, "幕后"}});
  // Only a fallback: a trailer inside an extras folder stays 预告片.
  if (!metadata.extra_type && contains_any(lower, {"/extras", "\\extras"})) metadata.extra_type = "其他附加内容";
  metadata.media_role = std::string(metadata.extra_type ? kRoleExtra : kRoleMain);

  LibraryTechnicalInfo& technical = metadata.technical;
  technical.resolution =
      first_match(lower, {{{"4320p", "8k"}, "8K"}, {{"2160p", "4k"}, "4K"}, {{"1080p"}, "1080P"}, {{"720p"}, "720P"}});
  // HDR10+ has to stand before HDR, whose needle is also part of hdr10+. A name with both .dv. and
  // hdr10+ is reported as Dolby Vision.
  technical.hdr = first_match(lower, {{{"dolby vision", "dovi", ".dv."}, "Dolby Vision"},
                                      {{"hdr10+", "hdr10plus"}, "HDR10+"},
                                      {{"hdr"}, "HDR"},
                                      {{"hlg"}, "HLG"}});
  technical.video_codec = first_match(
      lower,
      {{{"av1"}, "AV1"}, {{"x265", "h.265", "h265", "hevc"}, "HEVC"}, {{"x264", "h.264", "h264", "avc"}, "H.264"}});
  technical.audio_codec = first_match(lower, {{{"atmos"}, "Dolby Atmos"},
                                              {{"truehd"}, "TrueHD"},
                                              {{"dts:x", "dts-x"}, "DTS:X"},
                                              {{"dts-hd", "dtshd"}, "DTS-HD"},
                                              {{"ddp", "eac3"}, "Dolby Digital Plus"},
                                              {{"aac"}, "AAC"}});
  technical.edition = first_match(lower, {{{"director's cut", "directors cut", "导演剪辑"}, "导演剪辑版"},
                                          {{"extended", "加长版"}, "加长版"},
                                          {{"criterion"}, "Criterion"},
                                          {{"remux"}, "REMUX"},
                                          {{"theatrical", "院线版"}, "院线版"}});
  technical.has_subtitle_hint = contains_any(lower, {"字幕", "chs", "cht", "sub"});
  return metadata;
}

std::string normalize_match_text(std::string_view text) { return text::to_lower(join(text::split_white_space(text))); }

std::string tmdb_query(const ParsedMediaName& parsed) {
  // Without the TV hint even these two titles are passed on unchanged.
  if (parsed.tv_hint) {
    const std::string normal = normalize_match_text(parsed.title);
    if (normal == "超女" || normal == "女超人") return "Supergirl";
  }
  return parsed.title;
}

// Unlike stem_or_whole, this gives an empty string when there is no stem, for example for a path
// ending in .. or a stem that is not valid UTF-8.
std::string lowercase_stem(std::string_view path) {
  const auto stem = stem_of(path);
  return stem ? text::ascii_lower(*stem) : std::string();
}

std::optional<json::Value> file_name_preview(std::string_view file_name, std::string_view directory) {
  const std::string_view input = text::trim(file_name);
  if (input.empty()) return std::nullopt;
  const ParsedMediaName parsed = parse_media_name(input);
  const LibraryMetadata metadata = infer_media_metadata(input, directory);
  const auto position = episode_position(input);
  json::Value out = json::Value::object();
  out["input"] = std::string(input);
  out["matchQuery"] = tmdb_query(parsed);
  out["preferredKind"] = std::string(parsed.tv_hint ? kKindSeries : kKindMovie);
  out["year"] = json::or_null(parsed.year);
  // Season and episode come from one position, so they are either both numbers or both null.
  out["season"] = position ? json::Value(position->first) : json::Value(nullptr);
  out["episode"] = position ? json::Value(position->second) : json::Value(nullptr);
  out["mediaRole"] = metadata.media_role;
  out["extraType"] = json::or_null(metadata.extra_type);
  out["technical"] = to_json(metadata.technical);
  return out;
}

}  // namespace ovidra::library
