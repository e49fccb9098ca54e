/*
 * Reads an NFO file into NfoMetadata and, as a separate step, lays that over a library entry. The
 * bytes are read under a cap, checked as UTF-8 and parsed by pugixml; walk_document then turns the
 * tree into open, text and close calls on NfoWalk, which remembers the current element and fills
 * the result. References are decoded here, not by the parser, in text and in the attribute values
 * that are looked at. Applying touches no file, and a failed read or parse returns an error
 * without any partial metadata.
 */
#include "library/nfo/nfo_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <pugixml.hpp>

#include "common/text/integer_text.h"
#include "common/text/letter_case.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"

namespace ovidra::library {
namespace {

CommandError read_failed() { return error("library_nfo_read_failed", "NFO 文件读取失败", true); }
CommandError invalid() { return error("library_nfo_invalid", "NFO 文件格式无法识别", false); }

// The file's bytes, refused above the cap (one byte more is read to tell).
std::optional<std::string> read_capped(const std::filesystem::path& path) {
  // Binary mode keeps line ends untranslated, so the cap counts the bytes on disk.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kMaxNfoBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets the end and fail flags, which is the normal case; bad()
  // alone marks a real read error.
  if (in.bad()) return std::nullopt;
  const auto count = static_cast<std::size_t>(in.gcount());
  // A file of exactly 4194304 bytes passes; one byte more fills the buffer and is refused.
  if (count > kMaxNfoBytes) return std::nullopt;
  bytes.resize(count);
  return bytes;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':';
}

// Takes the reference without "&#" and ";": "65" and "x41" both give "A". Zero, the surrogates
// D800 to DFFF and values above 10FFFF are refused, as they cannot stand for a character here.
std::optional<char32_t> numeric_reference(std::string_view body) {
  const bool hex = body.starts_with("x") || body.starts_with("X");
  const std::string_view digits = hex ? body.substr(1) : body;
  const std::optional<std::uint32_t> number = text::parse_integer<std::uint32_t>(digits, {.base = hex ? 16 : 10});
  if (!number) return std::nullopt;
  const std::uint32_t value = *number;
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// Character data with its references replaced; nothing for an "&" that starts no reference.
std::optional<std::string> decode_references(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  while (!raw.empty()) {
    const std::size_t amp = raw.find('&');
    // With no "&" left, amp is npos and this appends the whole rest before the loop ends.
    out.append(raw.substr(0, amp));
    if (amp == std::string_view::npos) break;
    raw.remove_prefix(amp + 1);
    const std::size_t semicolon = raw.find(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    const std::string_view body = raw.substr(0, semicolon);
    raw.remove_prefix(semicolon + 1);
    if (body.starts_with("#")) {
      const auto scalar = numeric_reference(body.substr(1));
      if (!scalar) return std::nullopt;
      text::append_utf8(out, *scalar);
      continue;
    }
    // The semicolon may lie far away, so the name is checked too: "a & b; c" yields the body " b",
    // whose space makes the text invalid.
    if (body.empty() || !std::all_of(body.begin(), body.end(), is_name_char)) return std::nullopt;
    if (body == "amp") {
      out += '&';
    } else if (body == "lt") {
      out += '<';
    } else if (body == "gt") {
      out += '>';
    } else if (body == "quot") {
      out += '"';
    } else if (body == "apos") {
      out += '\'';
    } else {
      out.append("&").append(body).append(";");  // not ours to resolve
    }
  }
  return out;
}

// The whole run must be a number: "8.5" is taken, while "8.5/10" and "8,5" give nothing.
std::optional<double> parse_rating(std::string_view run) {
  double value = 0;
  const auto [end, failure] = std::from_chars(run.data(), run.data() + run.size(), value);
  if (failure != std::errc() || end != run.data() + run.size()) return std::nullopt;
  // JSON has no infinity or NaN to store.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// A value that cannot be decoded counts as no match and does not fail the document.
bool names_tmdb(const pugi::xml_node& element) {
  for (const pugi::xml_attribute& attribute : element.attributes()) {
    if (text::ascii_lower(attribute.name()) != "type") continue;
    const auto value = decode_references(attribute.value());
    if (value && text::ascii_lower(*value) == "tmdb") return true;
  }
  return false;
}

// Keeps one current element, not a stack. After a child closes, later text of its parent belongs
// to no element: in a plot holding "One", a nested element and "three", only "One" reaches the
// overview. The NfoMetadata passed in must outlive the walk.
class NfoWalk {
 public:
  explicit NfoWalk(NfoMetadata& out) : out_(out) {}

  void open(const pugi::xml_node& element) {
    current_ = text::ascii_lower(element.name());
    note_root(*current_);
    // Set afresh on each open, so one uniqueid's type does not carry over to the next.
    tmdb_note_ = *current_ == "uniqueid" && names_tmdb(element);
  }

  void pass_empty(const pugi::xml_node& element) { note_root(text::ascii_lower(element.name())); }

  void close() {
    current_.reset();
    tmdb_note_ = false;
  }

  void text_run(std::string_view run) {
    // An empty run must not reach set_once, or it would block a later element that has a value.
    if (run.empty() || !current_) return;
    const std::string& name = *current_;
    if (name == "title") {
      set_once(out_.title, std::string(run));
    } else if (name == "originaltitle") {
      set_once(out_.original_title, std::string(run));
    } else if (name == "year" || name == "premiered") {
      // Both elements share one field and the earlier in the document wins; "2019-05-01" gives
      // "2019".
      set_once(out_.year, std::string(text::take_scalars(run, 4)));
    } else if (name == "plot" || name == "outline") {
      set_once(out_.overview, std::string(run));
    } else if (name == "rating") {
      if (!out_.rating) out_.rating = parse_rating(run);
    } else if (name == "tmdbid" || (name == "uniqueid" && tmdb_note_)) {
      // Text that is no integer leaves the field empty, so a later tmdbid or uniqueid can still
      // fill it.
      if (!out_.tmdb_id) out_.tmdb_id = text::parse_integer<std::int64_t>(run, {.plus_sign = true});
    } else if (name == "genre") {
      out_.genres.emplace_back(run);
    } else if (name == "studio") {
      out_.studios.emplace_back(run);
    } else if (name == "country") {
      out_.countries.emplace_back(run);
    } else if (name == "tag") {
      out_.tags.emplace_back(run);
    }
  }

 private:
  void note_root(const std::string& name) {
    if (!root_seen_) out_.root = name;
    root_seen_ = true;
  }

  static void set_once(std::optional<std::string>& field, std::string value) {
    if (!field) field = std::move(value);
  }

  NfoMetadata& out_;
  std::optional<std::string> current_;
  bool root_seen_ = false;
  bool tmdb_note_ = false;
};

// Document order without recursion (a hostile file may nest deeply). An element without content
// counts as self-closing: it names the root when first but changes no current element.
bool walk_document(const pugi::xml_document& document, NfoWalk& walk) {
  pugi::xml_node node = document.first_child();
  while (node) {
    if (node.type() == pugi::node_element) {
      // The parse options drop comments and text of white space alone, so an element holding
      // nothing else has no child and counts as empty.
      if (node.first_child()) {
        walk.open(node);
        node = node.first_child();
        continue;
      }
      walk.pass_empty(node);
    } else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
      // CDATA is literal, so an "&" in it needs no decoding and cannot make the file invalid.
      const auto run =
          node.type() == pugi::node_cdata ? std::optional<std::string>(node.value()) : decode_references(node.value());
      if (!run) return false;
      walk.text_run(text::trim(*run));
    }
    // Climbs out of each element whose last child is done, pairing one close with each open.
    // Reaching the document node, which is no element, ends the walk.
    while (node && !node.next_sibling()) {
      node = node.parent();
      if (node.type() != pugi::node_element) return true;
      walk.close();
    }
    node = node.next_sibling();
  }
  return true;
}

}  // namespace

Outcome<NfoMetadata> read_nfo(const std::filesystem::path& path) {
  const std::optional<std::string> bytes = read_capped(path);
  if (!bytes) return read_failed();
  return parse_nfo(*bytes);
}

Outcome<NfoMetadata> parse_nfo(std::string_view text) {
  if (!text::is_valid_utf8(text)) return read_failed();
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  pugi::xml_document document;
  // References are decoded here, so that an "&" that starts none is caught.
  const unsigned options = pugi::parse_cdata | pugi::parse_eol | pugi::parse_fragment;
  // parse_fragment admits text outside the root and input without any element. Outside text has no
  // current element and is ignored, though an undecodable "&" in it still fails the file.
  const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  if (!parsed) return invalid();
  NfoMetadata out;
  NfoWalk walk(out);
  if (!walk_document(document, walk)) return invalid();
  return out;
}

void apply_nfo_metadata(LibraryEntry& entry, const NfoMetadata& nfo) {
  std::vector<std::string>& locks = entry.metadata.locked_fields;
  // Fields the file does not name keep the entry's values.
  const auto take = [](auto& target, const auto& value) {
    if (value) target = value;
  };
  const auto take_list = [](std::vector<std::string>& target, const std::vector<std::string>& value) {
    if (value.empty()) return false;
    target = value;
    return true;
  };

  // A blank title neither replaces the entry's title nor locks it.
  if (nfo.title && !text::is_blank(*nfo.title)) {
    entry.title = *nfo.title;
    entry.match_name = *nfo.title;
    locks.emplace_back("title");
  }
  take(entry.original_title, nfo.original_title);
  take(entry.year, nfo.year);
  take(entry.overview, nfo.overview);
  take(entry.rating, nfo.rating);
  take(entry.tmdb_id, nfo.tmdb_id);
  take_list(entry.genres, nfo.genres);
  take_list(entry.metadata.production_companies, nfo.studios);
  take_list(entry.metadata.countries, nfo.countries);
  if (take_list(entry.metadata.tags, nfo.tags)) locks.emplace_back("tags");
  // The root was lower-cased while reading. Any other root, even an empty one, makes the entry a
  // movie, whatever its kind was before.
  const bool series = nfo.root == "tvshow" || nfo.root == "episodedetails";
  entry.kind = std::string(series ? kKindSeries : kKindMovie);
  // Also finds a lock set before this call, so an entry locked earlier becomes matched even when
  // this file has no title.
  if (std::find(locks.begin(), locks.end(), "title") != locks.end()) {
    entry.scrape_state = std::string(kScrapeMatched);
    entry.scrape_error.reset();
  }
}

}  // namespace ovidra::library
