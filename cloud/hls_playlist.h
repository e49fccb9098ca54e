// HLS playlists (RFC 8216) as the AI audio window reads and writes them.
//
// parse_hls_playlist reads the bytes of a playlist and classifies it: a master playlist (its
// variant streams with URI, BANDWIDTH and whether they are I-frame-only) or a media playlist (its
// playlist tags and ordered segments). Keys and initialization sections are scoped as the
// standard scopes them: an EXT-X-KEY or EXT-X-MAP stays in force for every later segment until
// the next one (METHOD=NONE ends a key), so every segment carries what it needs on its own. A
// byte range without an offset continues after the previous segment's range of the same URI.
// Text that is no playlist (no #EXTM3U first line, both master and media tags, a bad EXTINF or
// BYTERANGE, an EXTINF without its URI line) gives nothing; tags after the last URI are dropped.
//
// write_media_playlist writes a media playlist back: the playlist tags it knows, then per segment
// its EXT-X-MAP and EXT-X-KEY where they change from the segment before, its other tags, EXTINF
// and URI; EXT-X-ENDLIST when set. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ovidra::cloud115 {

// An attribute list as written ("NAME=value" pairs, values kept with their quotes).
struct HlsAttributes {
  std::vector<std::pair<std::string, std::string>> items;

  // The value with surrounding quotes removed; nothing when absent.
  std::optional<std::string> get(std::string_view name) const;
  void set_quoted(std::string_view name, std::string_view value);
  void erase(std::string_view name);
  std::string text() const;
  bool operator==(const HlsAttributes&) const = default;
};

struct HlsByteRange {
  std::uint64_t length = 0;
  std::optional<std::uint64_t> offset;
  bool operator==(const HlsByteRange&) const = default;
};

struct HlsSegment {
  std::string uri;
  float duration = 0;
  std::string title;
  std::optional<HlsByteRange> byte_range;
  bool discontinuity = false;
  std::optional<HlsAttributes> key;  // in force for this segment (never METHOD=NONE)
  std::optional<HlsAttributes> map;  // in force for this segment
  std::optional<std::string> program_date_time;
  std::optional<std::string> date_range;
  std::vector<std::string> other_tags;  // whole lines, as read
};

struct HlsMediaPlaylist {
  std::optional<std::uint64_t> version;
  std::uint64_t target_duration = 0;
  std::uint64_t media_sequence = 0;
  std::uint64_t discontinuity_sequence = 0;
  std::optional<std::string> playlist_type;
  bool iframes_only = false;
  bool independent_segments = false;
  bool end_list = false;
  std::vector<HlsSegment> segments;
};

struct HlsVariant {
  std::string uri;
  std::uint64_t bandwidth = 0;
  bool iframe_only = false;
};

struct HlsMasterPlaylist {
  std::vector<HlsVariant> variants;
};

using HlsPlaylist = std::variant<HlsMasterPlaylist, HlsMediaPlaylist>;

std::optional<HlsPlaylist> parse_hls_playlist(std::string_view bytes);
// A BYTERANGE value, "<length>[@<offset>]" in decimal digits; nothing for any other text.
std::optional<HlsByteRange> read_byte_range(std::string_view text);
std::string write_media_playlist(const HlsMediaPlaylist& playlist);

}  // namespace ovidra::cloud115
