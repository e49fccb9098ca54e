// Storing a downloaded subtitle file in the data folder's `subtitles` folder.
//
// The stored name is "{milliseconds}-{stem}.{extension}": the offered name's final component, its
// stem reduced to ASCII letters, digits, space, "-", "." and "_" (anything else becomes "_") and
// trimmed of white space and then dots, its extension lower-cased when it is a direct subtitle
// extension (srt, ass, ssa, vtt, sub), else the caller's fallback. A file is never replaced: when
// the name is taken (two downloads in one millisecond that sanitise alike), "-2", "-3", ... follow
// the stem. A name or extension holding a NUL byte is refused. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "common/error/command_error.h"

namespace ovidra::subtitles {

inline constexpr std::uint64_t kSubtitleFileLimit = 12'582'912;

bool is_direct_subtitle_file(std::string_view name);

// The stored name without its leading "{milliseconds}-", for `offered` and `fallback_extension`.
std::string stored_name_tail(std::string_view offered, std::string_view fallback_extension);

// Writes `bytes` below `data_folder`/subtitles, stamped with `now_ms`; the full path of the file.
std::variant<std::filesystem::path, CommandError> persist_subtitle_bytes(const std::filesystem::path& data_folder,
                                                                         std::string_view bytes,
                                                                         std::string_view offered,
                                                                         std::string_view fallback_extension,
                                                                         std::uint64_t now_ms);

}  // namespace ovidra::subtitles
