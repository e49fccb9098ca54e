// The text rules lyrics share: match keys, the normalised form of a lyric, the usability test,
// the duration conflict and the decoding of service lyrics.
//
// A match key keeps only Unicode letters and numbers, lower-cased (ICU full mapping), so
// "Blue Sky - 晴天!" and "bluesky晴天" compare equal. A lyric is normalised to LF lines, each
// trimmed of white space and zero-width marks, without empty lines or lines that are a bare time
// tag. A lyric is usable when at least one line, after its leading "[...]" tags, is neither a
// credit ("作词…", "Composer …") nor a placeholder ("暂无歌词", "纯音乐请欣赏"); for a title that
// names an instrumental any non-credit line counts. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovidra::music {

std::string match_key(std::string_view text);
// Empty key, "unknown", "unknownartist", "未知艺人" or "未知歌手".
bool unknown_artist(std::string_view artist);
// Both keys non-empty, and equal or one containing the other.
bool loose_match(std::string_view a, std::string_view b);

// The cleaned, non-empty lines of a text (CR LF and CR read as LF), time-tag-only lines kept.
std::vector<std::string> lyric_lines(std::string_view text);
std::optional<std::string> normalize_lyric_text(std::string_view text);

bool lyric_content_is_usable(std::string_view lyric, std::string_view title);

// More than 12 s apart and more than an eighth of the requested duration; never with an unknown
// (absent or zero) side.
bool durations_conflict(std::optional<std::uint64_t> requested, std::optional<std::uint64_t> found);

// Base64 of UTF-8 text or the text itself, normalised.
std::optional<std::string> decode_lyric(std::string_view text);

}  // namespace ovidra::music
