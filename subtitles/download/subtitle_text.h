// Whether downloaded bytes are subtitle text of a format the player reads, so that a login page,
// a JSON error or an archive a file host answers with is never stored as a subtitle.
//
// Known: SubRip and WebVTT (a cue timing line "00:00:01,000 --> 00:00:02,000", or a "WEBVTT"
// head), ASS/SSA (a "[Script Info]", "[V4+ Styles]", "[V4 Styles]" or "[Events]" section),
// MicroDVD ("{1}{25}" lines), MPL2 ("[1][25]" lines), SubViewer ("[INFORMATION]", or
// "00:00:01.00,00:00:02.00" lines) and SAMI ("<SAMI" at the start). The marks are ASCII, so text
// in any ASCII-compatible encoding (UTF-8, GBK, Big5) passes; UTF-16 and UTF-32 are read through
// their byte order mark, or without one by where their zero bytes lie. One pass over the lines, no recursion: any input is judged in linear time. Pure;
// any thread.
#pragma once

#include <string_view>

namespace ovidra::subtitles {

bool is_subtitle_text(std::string_view bytes);

}  // namespace ovidra::subtitles
