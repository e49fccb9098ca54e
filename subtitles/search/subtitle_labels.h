// The display labels and messages of subtitle search results: language labels, ASSRT file kinds,
// format labels, ratings, the ASSRT language filter and the messages of rejected answers.
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/http/response.h"
#include "common/json/value.h"

namespace ovidra::subtitles {

std::string language_label(std::string_view code);

// "ass", "ssa", "sub" or "srt" for an ASSRT subtype.
std::string assrt_extension(std::string_view subtype);

// The upper-cased extension of the name's final component; "SRT" without one.
std::string subtitle_format(std::string_view file_name);

// One digit after the decimal point, rounded to nearest.
std::string rating_text(double rating);

// The message of an ASSRT answer whose status is not 0: a text `error`, or the `message` (else
// `msg`) text of an object; `fallback` when there is none or it is blank.
std::string assrt_error_message(const json::Value& error, std::string_view fallback);

// Whether an ASSRT subtitle with this language description passes the filter `wanted`.
bool assrt_language_matches(std::string_view description, std::string_view wanted);

// The message of an answer whose status lies outside 200..299: its JSON `message` (or `error`,
// or `error.message`) text; else "{fallback}（HTTP {status} {reason}）".
std::string rejected_answer_message(const http::Response& answer, std::string_view fallback);

// "401 Unauthorized"; "<unknown status code>" in place of an unknown phrase.
std::string status_line_text(int status);

// The body decoded to UTF-8 by the charset its Content-Type names (UTF-8 when none); undecodable
// bytes become U+FFFD.
std::string body_text(const http::Response& answer);

}  // namespace ovidra::subtitles
