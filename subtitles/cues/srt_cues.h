// SRT cues: the cue record of the AI subtitles, the SRT reader and writer, the merge order and
// the page's JSON form of a cue list.
//
// The reader is fed the output of outside tools: it never fails, it drops every block it cannot
// read (no " --> " time line, an unreadable time, an empty text) and goes on. The writer numbers
// the cues from 1 and drops blank lines inside a cue's text, since a blank line ends an SRT block
// and the rest of the text would be lost when the file is read back. Times are whole
// milliseconds. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"

namespace ovidra::ai_subtitles {

struct SrtCue {
  std::uint64_t start = 0;  // milliseconds from the start of the medium
  std::uint64_t end = 0;
  std::string text;  // lines joined with "\n"

  bool operator==(const SrtCue&) const = default;
};

struct SrtCueHash {
  std::size_t operator()(const SrtCue& cue) const;
};

std::vector<SrtCue> parse_srt(std::string_view text);
// One block (the text between blank lines); nothing when it holds no readable cue.
std::optional<SrtCue> parse_srt_block(std::string_view block);
// "HH:MM:SS,mmm" (a dot reads as the comma; fields unbounded); nothing when unreadable.
std::optional<std::uint64_t> parse_srt_timestamp(std::string_view text);

std::string format_srt(const std::vector<SrtCue>& cues);
std::string format_srt_timestamp(std::uint64_t milliseconds);

// Stable sort by start, then end; the text takes no part.
void sort_for_merge(std::vector<SrtCue>& cues);

// [{"startSeconds", "endSeconds", "text"}, ...] in list order.
json::Value cues_to_json(const std::vector<SrtCue>& cues);

}  // namespace ovidra::ai_subtitles
