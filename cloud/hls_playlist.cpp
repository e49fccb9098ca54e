/*
 * Turns playlist text into structs and structs back into text. One Reader walks the lines once:
 * tags fill a pending variant or a pending segment, and the URI line that follows completes it and
 * appends it to its list. The key and map in force are held apart from the pending segment and
 * copied into each one, so the writer can start from any segment and emit a key or map only where
 * it changes. The kind of playlist is settled at the end, from flags the tags have set.
 */
#include "cloud/hls_playlist.h"

#include "common/text/integer_text.h"

#include <charconv>
#include <cstdio>

namespace ovidra::cloud115 {

namespace {

// The whole text must be a number: "9.009" reads, "9.009s" does not. Writing the test as !(value
// >= 0) also refuses NaN, which a test for value < 0 would let through.
std::optional<float> read_duration(std::string_view text) {
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !(value >= 0)) return std::nullopt;
  return value;
}

// "NAME=value,NAME="quoted, value"": a comma inside quotes belongs to the value.
HlsAttributes read_attributes(std::string_view text) {
  HlsAttributes attributes;
  while (!text.empty()) {
    const std::size_t equals = text.find('=');
    // A piece without "=" ends the reading; the pairs before it are kept.
    if (equals == std::string_view::npos) break;
    std::string name(text.substr(0, equals));
    text.remove_prefix(equals + 1);
    std::size_t end = 0;
    if (!text.empty() && text.front() == '"') {
      const std::size_t close = text.find('"', 1);
      end = close == std::string_view::npos ? text.size() : close + 1;
    }
    // The search for the comma starts behind a closing quote. In URI="a,b",X=1 the value begins at
    // the quote, close is 4 and end is 5, so the comma at 5 is taken and not the one at 2.
    end = std::min(text.find(',', end), text.size());
    attributes.items.emplace_back(std::move(name), std::string(text.substr(0, end)));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return attributes;
}

// A missing or unreadable BANDWIDTH counts as 0 and does not refuse the playlist.
std::uint64_t bandwidth_of(const HlsAttributes& attributes) {
  const std::optional<std::string> text = attributes.get("BANDWIDTH");
  return text ? text::parse_integer<std::uint64_t>(*text).value_or(0) : 0;
}

// The tag must end at the line's end or at a colon, so "#EXT-X-DISCONTINUITY" does not match
// "#EXT-X-DISCONTINUITY-SEQUENCE:3". value is written only on a match.
bool take_tag(std::string_view line, std::string_view tag, std::string_view& value) {
  if (!line.starts_with(tag)) return false;
  const std::string_view rest = line.substr(tag.size());
  if (!rest.empty() && rest.front() != ':') return false;
  value = rest.empty() ? rest : rest.substr(1);
  return true;
}

// The colon is part of each prefix: without it "#EXT-X-MEDIA" would also match
// "#EXT-X-MEDIA-SEQUENCE", a media tag. The contents of these tags are not kept.
bool is_master_tag(std::string_view line) {
  for (const std::string_view tag : {"#EXT-X-MEDIA:", "#EXT-X-SESSION-DATA:", "#EXT-X-SESSION-KEY:"}) {
    if (line.starts_with(tag)) return true;
  }
  return false;
}

// Holds the state of one pass over one text. Nothing resets it, so each parse needs a new Reader.
class Reader {
 public:
  std::optional<HlsPlaylist> read(std::string_view bytes) {
    // A UTF-8 byte order mark would make the exact comparison with "#EXTM3U" fail.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    bool first = true;
    while (!bytes.empty()) {
      const std::size_t end = std::min(bytes.find('\n'), bytes.size());
      std::string_view line = bytes.substr(0, end);
      bytes.remove_prefix(std::min(end + 1, bytes.size()));
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (first) {
        if (line != "#EXTM3U") return std::nullopt;
        first = false;
        continue;
      }
      if (!read_line(line)) return std::nullopt;
    }
    // first is still set when the text was empty; a waiting variant or duration means that a tag
    // never got its URI line.
    if (first || pending_variant_ || has_duration_) return std::nullopt;  // tags after the last URI are dropped
    if (master_) {
      if (media_tags_) return std::nullopt;
      return HlsPlaylist(std::move(master_playlist_));
    }
    return HlsPlaylist(std::move(media_));
  }

 private:
  // False refuses the whole playlist, not just the line.
  bool read_line(std::string_view line) {
    if (line.find_first_not_of(" \t") == std::string_view::npos) return true;
    if (!line.starts_with('#')) return read_uri(line);
    if (!line.starts_with("#EXT")) return true;  // a comment
    std::string_view value;
    if (take_tag(line, "#EXT-X-STREAM-INF", value)) {
      master_ = true;
      pending_variant_ = HlsVariant{"", bandwidth_of(read_attributes(value)), false};
      return true;
    }
    if (take_tag(line, "#EXT-X-I-FRAME-STREAM-INF", value)) {
      master_ = true;
      const HlsAttributes attributes = read_attributes(value);
      const std::optional<std::string> uri = attributes.get("URI");
      if (!uri) return false;
      // This tag carries its URI as an attribute, so the variant is complete at once and no URI
      // line is awaited.
      master_playlist_.variants.push_back({*uri, bandwidth_of(attributes), true});
      return true;
    }
    if (is_master_tag(line)) {
      master_ = true;
      return true;
    }
    return read_media_tag(line);
  }

  // Completes what the tags before it began. A waiting variant takes the line first; otherwise an
  // EXTINF must have come, or the playlist is refused.
  bool read_uri(std::string_view line) {
    if (pending_variant_) {
      pending_variant_->uri = std::string(line);
      master_playlist_.variants.push_back(std::move(*pending_variant_));
      pending_variant_.reset();
      return true;
    }
    if (!has_duration_) return false;
    segment_.uri = std::string(line);
    segment_.key = key_;
    segment_.map = map_;
    // Resolved here because the URI is not known when the BYTERANGE tag is read. After a range of
    // 1000 bytes at 500 of the same URI the next starts at 1500; after another URI, or a segment
    // without a range, it starts at 0.
    if (segment_.byte_range && !segment_.byte_range->offset) {
      const bool continues =
          !media_.segments.empty() && media_.segments.back().uri == segment_.uri && media_.segments.back().byte_range;
      const HlsByteRange* previous = continues ? &*media_.segments.back().byte_range : nullptr;
      segment_.byte_range->offset = previous ? previous->offset.value_or(0) + previous->length : 0;
    }
    media_.segments.push_back(std::move(segment_));
    // Clears the per-segment values; key_ and map_ stay, as they hold for later segments too.
    segment_ = HlsSegment{};
    has_duration_ = false;
    segment_started_ = false;
    return true;
  }

  bool read_media_tag(std::string_view line) {
    std::string_view value;
    if (take_tag(line, "#EXT-X-VERSION", value)) return playlist_number(value, media_.version);
    if (take_tag(line, "#EXT-X-TARGETDURATION", value)) return playlist_number(value, media_.target_duration);
    if (take_tag(line, "#EXT-X-MEDIA-SEQUENCE", value)) return playlist_number(value, media_.media_sequence);
    if (take_tag(line, "#EXT-X-DISCONTINUITY-SEQUENCE", value)) {
      return playlist_number(value, media_.discontinuity_sequence);
    }
    if (take_tag(line, "#EXT-X-PLAYLIST-TYPE", value)) {
      media_.playlist_type = std::string(value);
      return true;
    }
    if (take_tag(line, "#EXT-X-I-FRAMES-ONLY", value)) return set_flag(media_.iframes_only);
    if (take_tag(line, "#EXT-X-INDEPENDENT-SEGMENTS", value)) return set_flag(media_.independent_segments);
    if (take_tag(line, "#EXT-X-ENDLIST", value)) return set_flag(media_.end_list);
    if (take_tag(line, "#EXT-X-START", value)) return true;  // not carried into a window
    // The tags above leave media_tags_ unset, so a master playlist may carry EXT-X-VERSION or
    // EXT-X-INDEPENDENT-SEGMENTS; everything from here on conflicts with a master tag.
    media_tags_ = true;
    if (take_tag(line, "#EXTINF", value)) return read_extinf(value);
    if (take_tag(line, "#EXT-X-BYTERANGE", value)) {
      segment_.byte_range = read_byte_range(value);
      return started(segment_.byte_range.has_value());
    }
    if (take_tag(line, "#EXT-X-DISCONTINUITY", value)) return started(segment_.discontinuity = true);
    if (take_tag(line, "#EXT-X-KEY", value)) {
      HlsAttributes key = read_attributes(value);
      const std::optional<std::string> method = key.get("METHOD");
      if (!method) return false;
      key_ = *method == "NONE" ? std::nullopt : std::optional(std::move(key));
      return started(true);
    }
    if (take_tag(line, "#EXT-X-MAP", value)) {
      map_ = read_attributes(value);
      return started(map_->get("URI").has_value());
    }
    if (take_tag(line, "#EXT-X-PROGRAM-DATE-TIME", value)) {
      segment_.program_date_time = std::string(value);
      return started(true);
    }
    if (take_tag(line, "#EXT-X-DATERANGE", value)) {
      segment_.date_range = std::string(value);
      return started(true);
    }
    // Tags we do not know belong to the next segment once segments have begun; before that they
    // are playlist tags, which a window does not carry.
    if (segment_started_ || !media_.segments.empty()) {
      segment_.other_tags.emplace_back(line);
      segment_started_ = true;
    }
    return true;
  }

  bool read_extinf(std::string_view value) {
    const std::size_t comma = value.find(',');
    const std::optional<float> duration = read_duration(value.substr(0, comma));
    if (!duration) return false;
    segment_.duration = *duration;
    segment_.title = comma == std::string_view::npos ? "" : std::string(value.substr(comma + 1));
    has_duration_ = true;
    return started(true);
  }

  // A template because version is an optional and the other fields are plain integers. The field
  // changes only when the number reads.
  template <class Number>
  bool playlist_number(std::string_view value, Number& field) {
    const std::optional<std::uint64_t> number = text::parse_integer<std::uint64_t>(value);
    if (!number) return false;
    field = *number;
    return true;
  }

  bool set_flag(bool& flag) { return flag = true; }
  bool started(bool ok) {
    segment_started_ = true;
    return ok;
  }

  bool master_ = false;
  bool media_tags_ = false;
  HlsMasterPlaylist master_playlist_;
  std::optional<HlsVariant> pending_variant_;
  HlsMediaPlaylist media_;
  HlsSegment segment_;
  // An EXTINF has been read for segment_ and its URI is still due.
  bool has_duration_ = false;
  // A segment tag has been read since the last URI; this helps decide whether an unknown tag is
  // kept.
  bool segment_started_ = false;
  std::optional<HlsAttributes> key_;
  std::optional<HlsAttributes> map_;
};

// Six decimals are written: 4.5 becomes "4.500000". The largest finite float takes 46 characters,
// so the buffer holds it.
std::string duration_text(float duration) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6f", static_cast<double>(duration));
  return buffer;
}

}  // namespace

// "1000@500" gives length 1000 and offset 500; "1000" gives no offset, which read_uri fills in for
// a segment.
std::optional<HlsByteRange> read_byte_range(std::string_view text) {
  const std::size_t at = text.find('@');
  const std::optional<std::uint64_t> length = text::parse_integer<std::uint64_t>(text.substr(0, at));
  if (!length) return std::nullopt;
  if (at == std::string_view::npos) return HlsByteRange{*length, std::nullopt};
  const std::optional<std::uint64_t> offset = text::parse_integer<std::uint64_t>(text.substr(at + 1));
  if (!offset) return std::nullopt;
  return HlsByteRange{*length, offset};
}

std::optional<std::string> HlsAttributes::get(std::string_view name) const {
  for (const auto& [key, value] : items) {
    if (key != name) continue;
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

void HlsAttributes::set_quoted(std::string_view name, std::string_view value) {
  std::string quoted = "\"" + std::string(value) + "\"";
  for (auto& [key, current] : items) {
    if (key == name) {
      current = std::move(quoted);
      return;
    }
  }
  items.emplace_back(std::string(name), std::move(quoted));
}

// Removes every pair of that name, whereas get and set_quoted stop at the first.
void HlsAttributes::erase(std::string_view name) {
  std::erase_if(items, [name](const auto& item) { return item.first == name; });
}

std::string HlsAttributes::text() const {
  std::string out;
  for (const auto& [key, value] : items) {
    if (!out.empty()) out += ',';
    out += key + "=" + value;
  }
  return out;
}

std::optional<HlsPlaylist> parse_hls_playlist(std::string_view bytes) { return Reader().read(bytes); }

std::string write_media_playlist(const HlsMediaPlaylist& playlist) {
  std::string out = "#EXTM3U\n";
  if (playlist.version) out += "#EXT-X-VERSION:" + std::to_string(*playlist.version) + "\n";
  if (playlist.independent_segments) out += "#EXT-X-INDEPENDENT-SEGMENTS\n";
  out += "#EXT-X-TARGETDURATION:" + std::to_string(playlist.target_duration) + "\n";
  // Zero is what the reader assumes when the tag is absent, so leaving it out loses nothing.
  if (playlist.media_sequence != 0) out += "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(playlist.media_sequence) + "\n";
  if (playlist.discontinuity_sequence != 0) {
    out += "#EXT-X-DISCONTINUITY-SEQUENCE:" + std::to_string(playlist.discontinuity_sequence) + "\n";
  }
  if (playlist.playlist_type) out += "#EXT-X-PLAYLIST-TYPE:" + *playlist.playlist_type + "\n";
  if (playlist.iframes_only) out += "#EXT-X-I-FRAMES-ONLY\n";
  const std::optional<HlsAttributes> none;
  // These point at the key and map of the segment before and start at an empty one, so the first
  // segment writes out what is in force for it, even if those tags stood much earlier in the
  // playlist that was read.
  const std::optional<HlsAttributes>* key = &none;
  const std::optional<HlsAttributes>* map = &none;
  for (const HlsSegment& segment : playlist.segments) {
    if (segment.map && segment.map != *map) out += "#EXT-X-MAP:" + segment.map->text() + "\n";
    map = &segment.map;
    if (segment.discontinuity) out += "#EXT-X-DISCONTINUITY\n";
    // Going from a key to none has to be written as METHOD=NONE, or a player would keep using the
    // old key.
    if (segment.key != *key) out += "#EXT-X-KEY:" + (segment.key ? segment.key->text() : "METHOD=NONE") + "\n";
    key = &segment.key;
    if (segment.program_date_time) out += "#EXT-X-PROGRAM-DATE-TIME:" + *segment.program_date_time + "\n";
    if (segment.date_range) out += "#EXT-X-DATERANGE:" + *segment.date_range + "\n";
    for (const std::string& tag : segment.other_tags) out += tag + "\n";
    if (segment.byte_range) {
      // The offset is written out in each tag, so the range does not depend on which segment comes
      // before it.
      out += "#EXT-X-BYTERANGE:" + std::to_string(segment.byte_range->length) + "@" +
             std::to_string(segment.byte_range->offset.value_or(0)) + "\n";
    }
    out += "#EXTINF:" + duration_text(segment.duration) + "," + segment.title + "\n";
    out += segment.uri + "\n";
  }
  if (playlist.end_list) out += "#EXT-X-ENDLIST\n";
  return out;
}

}  // namespace ovidra::cloud115
