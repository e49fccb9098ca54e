#include "library/store/legacy_library.h"

#include <array>
#include <charconv>
#include <system_error>
#include <vector>

#include "common/hash/stable_hash.h"
#include "common/json/strict_reader.h"
#include "common/text/integer_text.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"
#include "library/names/release_name.h"

namespace ovidra::library {
namespace {

// Rating is missing on purpose: it may be a number or a string, so it must not fall under the rule
// that these keys hold strings.
constexpr std::array<std::string_view, 16> kTextKeys = {
    "Title",        "Kind",           "SourcePath", "OriginalTitle", "Overview", "Year",     "Genres",   "Director",
    "DirectorName", "DirectorAvatar", "Cast",       "CastAvatars",   "Poster",   "Backdrop", "PickCode", "TmdbId"};

// One known key is enough, as an old entry need not have them all.
bool has_legacy_key(const json::Value& object) {
  if (object.contains("Rating")) return true;
  for (std::string_view key : kTextKeys) {
    if (object.contains(key)) return true;
  }
  return false;
}

// Every text key is a string when present.
bool texts_are_strings(const json::Value& object) {
  for (std::string_view key : kTextKeys) {
    const auto found = object.find(key);
    if (found != object.end() && !found->is_string()) return false;
  }
  return true;
}

// Gives the text untrimmed, and an empty string for a missing key. The value must be a string,
// which texts_are_strings has established before convert() runs; a null is refused there as well.
std::string raw(const json::Value& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? std::string() : found->get<std::string>();
}

// A missing key, an empty text and one of blanks only all give nothing. The trimmed view points
// into the local copy, so it is copied again before returning.
std::optional<std::string> present(const json::Value& object, std::string_view key) {
  const std::string value = raw(object, key);
  const std::string_view trimmed = text::trim(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A decimal number as written in the file: an optional sign, digits with an optional fraction, an optional
// exponent. Read without the process locale, and no hex, "inf" or "nan" forms.
std::optional<double> read_decimal(std::string_view text) {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at - start;
  };
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  // Digits on both sides of the point count together, so "5." and ".5" pass and "." does not.
  std::size_t mantissa = digits();
  if (at < text.size() && text[at] == '.') {
    ++at;
    mantissa += digits();
  }
  if (mantissa == 0) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    // An exponent needs digits of its own: "1e" and "1e+" are refused.
    if (digits() == 0) return std::nullopt;
  }
  // Anything left over refuses the text, blanks included, so "7.5 " gives no rating.
  if (at != text.size()) return std::nullopt;
  // std::from_chars accepts a minus sign but no plus, so "+7.5" is passed on as "7.5". The digits
  // found above ensure that the text is not empty here.
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The form is right by now, but a value out of range such as "1e999" still ends here.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A rating that cannot be read is dropped and the entry is kept; another type, such as a boolean,
// also gives none.
std::optional<double> read_rating(const json::Value& object) {
  const auto found = object.find("Rating");
  if (found == object.end()) return std::nullopt;
  if (found->is_number()) return found->get<double>();
  if (!found->is_string()) return std::nullopt;
  return read_decimal(found->get<std::string>());
}

// DirectorName wins when it has text. Otherwise the name is what follows the first middle dot in
// Director: "A · B" gives "B".
std::optional<LibraryPerson> read_director(const json::Value& object) {
  std::optional<std::string> name = present(object, "DirectorName");
  if (!name) {
    const std::string director = raw(object, "Director");
    constexpr std::string_view kMiddleDot = "·";
    const std::size_t dot = director.find(kMiddleDot);
    // The test for npos comes first, because adding the dot's length to npos would wrap round to a
    // small offset.
    const std::string_view after = dot == std::string::npos
                                       ? std::string_view()
                                       : text::trim(std::string_view(director).substr(dot + kMiddleDot.size()));
    // Without a dot, or with nothing after it, the whole trimmed text is the name. The views point
    // into director, so the copy is made before it goes out of scope.
    name = std::string(after.empty() ? text::trim(director) : after);
  }
  if (name->empty()) return std::nullopt;
  return LibraryPerson{*name, "导演", present(object, "DirectorAvatar")};
}

// The path's components: pieces between slashes, with empty pieces (repeated or trailing slashes) and
// "." left out, each kept as its place in the path so the parent keeps the path's own spelling.
std::vector<std::string_view> components_of(std::string_view path) {
  // The pieces are views into path and parent_of measures their distance from its start, so the
  // path has to outlive them. "/a//b/./c/" gives a, b and c.
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view piece = path.substr(start, slash - start);
    if (!piece.empty() && piece != ".") components.push_back(piece);
    start = slash + 1;
  }
  return components;
}

// The last component, unless the path ends at its root or climbs with "..".
std::string_view last_component(std::string_view path) {
  const std::vector<std::string_view> components = components_of(path);
  if (components.empty() || components.back() == "..") return {};
  return components.back();
}

// The path without its last component: empty for a bare name, the root for a name right under it, and
// nothing for the root itself.
std::optional<std::string> parent_of(std::string_view path) {
  const std::vector<std::string_view> components = components_of(path);
  const bool rooted = path.starts_with('/');
  if (components.empty()) return std::nullopt;
  // "a.mkv" gives an empty parent and "/a.mkv" gives "/".
  if (components.size() == 1) return rooted ? std::string("/") : std::string();
  // The parent ends where the last component but one ends. In "/a//b/c" that is b, at offset 4
  // with length 1, so the first 5 bytes, "/a//b", are kept with their double slash.
  const std::string_view before = components[components.size() - 2];
  const std::size_t end = static_cast<std::size_t>(before.data() - path.data()) + before.size();
  return text::lossy_utf8(path.substr(0, end));
}

// Fields are filled in an order that later ones depend on: the path gives the file name and
// directory, and these give the source, the id and the inferred metadata.
LibraryEntry convert(const json::Value& object) {
  LibraryEntry entry;
  const std::string source_path = raw(object, "SourcePath");
  entry.source_path = std::string(text::trim(source_path));
  const std::string_view last = last_component(entry.source_path);
  if (!last.empty() && text::is_valid_utf8(last)) {
    // A path with no usable last component, or one that is not valid UTF-8, falls back to the
    // title and then to a fixed text, so the name is not left empty.
    entry.file_name = std::string(last);
  } else {
    entry.file_name = present(object, "Title").value_or("未命名媒体");
  }
  const std::optional<std::string> parent = parent_of(entry.source_path);
  // For a bare name or the root the path stands in for its own directory: "a.mkv" gives "a.mkv".
  entry.directory = parent && !parent->empty() ? *parent : entry.source_path;
  if (entry.source_path.starts_with("cloud://")) {
    entry.source_id = "cloud115:legacy";
    entry.source_type = std::string(kSourceCloud);
    // The id depends only on the path, the TMDB id and the title as written, so reading the same
    // file again gives the same id. Entries that agree in all three share it.
    const std::uint64_t hash = hash::StableHash()
                                   .add_text(entry.source_path)
                                   .add_text(raw(object, "TmdbId"))
                                   .add_text(raw(object, "Title"))
                                   .value();
    // A 64-bit value has at most 16 hex digits, so std::to_chars has room for any hash. Leading
    // zeros are not written, and a small hash gives a shorter id.
    char digits[17] = {};
    const auto [end, ec] = std::to_chars(digits, digits + 16, hash, 16);
    entry.id = "legacy:" + std::string(digits, end);
  } else {
    entry.source_id = "local:" + entry.directory;
    entry.source_type = std::string(kSourceLocal);
    entry.id = entry.source_id + "|" + entry.source_path;
  }
  entry.genres = split_legacy_list(raw(object, "Genres"));
  const std::vector<std::string> names = split_legacy_list(raw(object, "Cast"));
  const std::vector<std::string> portraits = split_legacy_list(raw(object, "CastAvatars"));
  // Portraits go to names by position. With three names and two portraits, the third person has
  // none.
  for (std::size_t i = 0; i < names.size(); ++i) {
    entry.cast.push_back({names[i], "演员", i < portraits.size() ? std::optional(portraits[i]) : std::nullopt});
  }
  entry.director = read_director(object);
  entry.rating = read_rating(object);
  const std::string tmdb_id = raw(object, "TmdbId");
  // Blanks around the number and a leading plus are accepted. Text that is no integer gives no id,
  // and the entry is then pending and not matched.
  entry.tmdb_id = text::parse_integer<std::int64_t>(text::trim(tmdb_id), {.plus_sign = true});
  entry.scrape_state = std::string(entry.tmdb_id ? kScrapeMatched : kScrapePending);
  entry.title = present(object, "Title").value_or("未匹配媒体");
  entry.original_title = present(object, "OriginalTitle");
  entry.kind = present(object, "Kind");
  entry.year = present(object, "Year");
  entry.overview = present(object, "Overview");
  entry.poster_url = present(object, "Poster");
  entry.backdrop_url = present(object, "Backdrop");
  entry.pick_code = present(object, "PickCode");
  entry.thumbnail = entry.poster_url;
  entry.metadata = infer_media_metadata(entry.file_name, entry.directory);
  // The time of this conversion, not a value taken from the old file.
  entry.added_at = now();
  return entry;
}

}  // namespace

std::vector<std::string> split_legacy_list(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // The loop runs once more when start equals the size, for the empty piece after a final comma,
  // and then stops because start moves past the end. "a, ,b," gives a and b.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view piece = text::trim(text.substr(start, comma - start));
    if (!piece.empty()) pieces.emplace_back(piece);
    start = comma + 1;
  }
  return pieces;
}

std::optional<std::vector<LibraryEntry>> read_legacy_library(std::string_view text) {
  const auto value = json::parse_strict(text);
  if (!value || !value->is_array()) return std::nullopt;
  bool any_legacy_key = false;
  for (const json::Value& element : *value) {
    // One element that is no object, has an "id" or holds a text key of another type refuses the
    // whole file.
    if (!element.is_object() || element.contains("id") || !texts_are_strings(element)) return std::nullopt;
    any_legacy_key = any_legacy_key || has_legacy_key(element);
  }
  // An empty array ends here too, so the caller gets no result and not an empty library.
  if (!any_legacy_key) return std::nullopt;
  std::vector<LibraryEntry> entries;
  entries.reserve(value->size());
  for (const json::Value& element : *value) entries.push_back(convert(element));
  return entries;
}

}  // namespace ovidra::library
