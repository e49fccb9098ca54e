// The text encoding of an external subtitle file.
//
// Subtitle files come in whatever encoding their author's system used: GBK/GB18030 and Big5 for
// Chinese, Shift-JIS, the ISO-8859 and Windows code pages, UTF-16 and UTF-32 with or without a
// byte order mark. FFmpeg's text subtitle demuxers and decoders read UTF-8 only, so a file in
// another encoding is turned into UTF-8 before FFmpeg sees it.
//
// The decision, in order: a byte order mark names the encoding (UTF-8 passes as it is); a
// pattern of zero bytes that only UTF-16 or UTF-32 text makes names that; any other file with
// zero bytes is binary (PGS, VobSub, a container) and passes as it is; valid UTF-8 passes as it
// is; anything else is named by uchardet and converted with iconv (UTF-8 with stray bytes too).
// A conversion may replace at
// most 1% of its characters (a stray byte in a downloaded file); more, or an encoding nobody can
// name, makes the file undecodable.
//
// Pure functions over memory apart from read_subtitle_bytes; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ovra::engine {

enum class SubtitleTextForm {
    kAsIs,        // UTF-8 text or a binary format: FFmpeg reads the file itself
    kConverted,   // `utf8` holds the text, without a byte order mark
    kUndecodable  // text in an encoding that cannot be read
};

struct SubtitleText {
    SubtitleTextForm form = SubtitleTextForm::kAsIs;
    std::string utf8;
    std::string encoding;  // the encoding converted from
};

// The largest file that is read for its encoding; a larger one is left to FFmpeg as it is.
inline constexpr std::size_t kMaxSubtitleTextBytes = 64u << 20;

SubtitleText decode_subtitle_text(std::string_view bytes);

// The bytes of a regular local file (a "file:" prefix is dropped) of at most
// kMaxSubtitleTextBytes, or none (no such file, not a regular file, too large, unreadable, or a
// binary format by its first 64 KiB, which is not read further).
std::optional<std::string> read_subtitle_bytes(const char* source);

}  // namespace ovra::engine
